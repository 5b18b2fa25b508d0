// Builtins that look commands up or name them: command, type, hash, alias and unalias.
#include "shell/builtins.h"

#include "shell/core.h"
#include "shell/exec.h"
#include "shell/input.h"
#include "shell/parser.h"
#include "shell/vars.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace shell {

namespace {

// The value is quoted, so the line can be given back to the shell as an alias definition.
void print_alias(AliasEntry *a)
{
    out_format("%s=%s\n", a->name, single_quoted_text(a->value).c_str());
}

// Buffered standard output goes first, so that the message appears after the lines that preceded
// it. The message itself is written straight to descriptor 2.
void not_found_line(const char *what, const char *name)
{
    fflush(stdout);
    std::string msg = std::string(what) + ": " + name + " not found\n";
    write_all(2, msg.data(), msg.size());
}

// The description of type and command -v/-V; returns 0, or 127 when nothing is found.
int describe_command(const char *name, bool verbose, const char *path)
{
    // Releases what the lookup takes from the arena on each of the returns below.
    ArenaScope scope;
    // The order of the tests decides which meaning is reported: a reserved word hides an alias,
    // and an alias hides a function, builtin or program of the same name.
    if (is_reserved_word(name)) {
        out_format(verbose ? "%s is a shell keyword\n" : "%s\n", name);
        return 0;
    }
    if (AliasEntry *a = alias_lookup(name)) {
        if (verbose)
            out_format("%s is an alias for %s\n", name, a->value);
        else {
            // The brief form is a whole command, such as alias ll='ls -l', which can be run again.
            out_text("alias ");
            print_alias(a);
        }
        return 0;
    }
    // An entry of the table is described as it stands, even a stale one.
    CommandEntry e;
    // An explicit path, as from command -p, bypasses the table, whose entries were not found along
    // that path.
    bool tracked = !path && hash_peek(name, &e);
    if (!tracked)
        find_command(name, &e, LOOKUP_ABSOLUTE, path);
    switch (e.kind) {
    // The entry holds an index and not a file name; program_path builds the full name from it. A
    // tracked program reads "ls is a tracked alias for /bin/ls", an untracked one "ls is /bin/ls".
    case CMD_PROGRAM: {
        char *full = program_path(name, e.u.index, path);
        if (verbose)
            out_format("%s is%s %s\n", name, tracked ? " a tracked alias for" : "", full);
        else
            out_format("%s\n", full);
        return 0;
    }
    case CMD_FUNCTION:
        out_format(verbose ? "%s is a shell function\n" : "%s\n", name);
        return 0;
    case CMD_BUILTIN:
        if (verbose)
            out_format("%s is a %sshell builtin\n", name,
                       (e.u.builtin->flags & BUILTIN_SPECIAL) ? "special " : "");
        else
            out_format("%s\n", name);
        return 0;
    // The brief form prints nothing for an unknown name, so a script has only the status 127 to go
    // by.
    default:
        if (verbose)
            out_format("%s: not found\n", name);
        return 127;
    }
}

}  // namespace

// Acts only for -v and -V, and describes just the first name. With both options the verbose form
// wins. Without either, or without a name, it returns 0 and does nothing.
int command_builtin(int, char **)
{
    bool verbose = false, brief = false;
    const char *path = nullptr;
    while (int c = parse_builtin_option("pvV")) {
        if (c == 'p')
            path = DEFAULT_PATH;
        else if (c == 'v')
            brief = true;
        else
            verbose = true;
    }
    char **args = builtin_remaining_args();
    if ((verbose || brief) && *args)
        return describe_command(*args, verbose, path);
    return 0;
}

int type_builtin(int, char **argv)
{
    char **args = argv + 1;
    bool verbose = true;
    // A first word that starts with a dash selects the brief form whatever letters follow, and is
    // not itself looked up.
    if (*args && (*args)[0] == '-') {
        verbose = false;
        args++;
    }
    int status = 0;
    // Each result is 0 or 127, so the combined status is 127 as soon as one name is missing, and
    // the remaining names are still described.
    for (; *args; args++)
        status |= describe_command(*args, verbose, nullptr);
    return status;
}

int hash_builtin(int, char **)
{
    while (int c = parse_builtin_option("r")) {
        if (c == 'r') {
            // -r ends the builtin at once; names after it are not looked at.
            hash_forget_programs();
            return 0;
        }
    }
    char **args = builtin_remaining_args();
    if (!*args) {
        hash_print_programs();
        return 0;
    }
    int status = 0;
    for (; *args; args++) {
        ArenaScope scope;
        // The old entry is removed first, so that the lookup can't be answered by it and has to
        // search again.
        hash_remove_program(*args);
        CommandEntry e;
        find_command(*args, &e, LOOKUP_REPORT, nullptr);
        if (e.kind == CMD_UNKNOWN)
            status = 1;
    }
    return status;
}

int alias_builtin(int argc, char **argv)
{
    if (argc == 1) {
        alias_for_each(print_alias);
        return 0;
    }
    int status = 0;
    for (char **a = argv + 1; *a; a++) {
        const char *eq = strchr(*a, '=');
        // The first equals sign ends the name: "ll=ls --color=auto" defines ll as "ls
        // --color=auto". A word that starts with the sign has no name, so it goes to the lookup
        // below.
        if (eq && eq != *a) {
            std::string name(*a, static_cast<size_t>(eq - *a));
            alias_set(name.c_str(), eq + 1);
        } else if (AliasEntry *e = alias_lookup(*a)) {
            print_alias(e);
        } else {
            not_found_line("alias", *a);
            status = 1;
        }
    }
    return status;
}

int unalias_builtin(int, char **argv)
{
    // Only a first argument of exactly -a clears the table. Otherwise each word is taken as a
    // name, and a missing one sets the status without stopping the rest.
    if (argv[1] && strcmp(argv[1], "-a") == 0) {
        alias_remove_all();
        return 0;
    }
    int status = 0;
    for (char **a = argv + 1; *a; a++) {
        if (alias_remove(*a) != 0) {
            not_found_line("unalias", *a);
            status = 1;
        }
    }
    return status;
}

}  // namespace shell
