// Command lookup and running programs: the hash table of earlier results (31 buckets), the PATH
// search with its %builtin and %func entries, and exec with the fallback for scripts without an
// executable header.
#include "shell/exec.h"

#include "shell/builtins.h"
#include "shell/core.h"
#include "shell/eval.h"
#include "shell/input.h"
#include "shell/redir.h"
#include "shell/vars.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace shell {

// Turns a command name into a function, builtin or program and runs programs. find_command asks
// the hash table first, then the builtins, then walks PATH with path_advance, and remembers the
// index of the entry that matched; exec_command resumes the walk at that index. Cached indexes fit
// one value of PATH, so forget_hashed_commands must run while the variable still holds the old
// one. path_option is shared: path_advance resets it with each candidate, so it has to be read
// before the next call.
const char *path_option = nullptr;

namespace {

constexpr int HASH_BUCKETS = 31;

struct HashEntry {
    HashEntry *next;
    CommandEntry entry;
    // Set after a cd: the result needs checking again, but its index still tells find_command
    // which entries it may skip.
    bool stale;
    char name[1];   // allocated to its length
};
HashEntry *hash_table[HASH_BUCKETS];
int builtin_position = -1;   // index of the %builtin entry of PATH, -1 when none

// Adds the bytes to the first one times 16. For "ls" that is 108*16 + 108 + 115 = 1951, and 1951 %
// 31 gives bucket 29.
HashEntry **hash_bucket(const char *name)
{
    const auto *p = reinterpret_cast<const unsigned char *>(name);
    unsigned h = static_cast<unsigned>(*p) << 4;
    while (*p)
        h += *p++;
    return &hash_table[(h & 0x7FFF) % HASH_BUCKETS];
}

// The entry for name, or the link where it would go; *link is set either way.
HashEntry *hash_lookup(const char *name, HashEntry ***link)
{
    HashEntry **pp = hash_bucket(name);
    while (*pp && strcmp((*pp)->name, name) != 0)
        pp = &(*pp)->next;
    *link = pp;
    return *pp;
}

// Needs the link that hash_lookup set for the same name. An existing entry comes back unchanged,
// so callers fill in kind and value themselves.
HashEntry *hash_create(const char *name, HashEntry **link)
{
    if (*link)
        return *link;
    size_t n = strlen(name);
    auto *e = static_cast<HashEntry *>(sh_malloc(sizeof(HashEntry) + n));
    e->next = nullptr;
    e->entry.kind = CMD_UNKNOWN;
    e->stale = false;
    memcpy(e->name, name, n + 1);
    *link = e;
    return e;
}

// Enters (or refreshes) the result of a lookup.
void remember(const char *name, HashEntry **link, const CommandEntry &entry)
{
    hold_interrupts();
    HashEntry *h = hash_create(name, link);
    h->entry = entry;
    h->stale = false;
    release_interrupts();
}

// After the call *link is the following entry, so a loop must not advance as well. Callers hold
// interrupts, and a function's reference is given back here.
void hash_delete(HashEntry **link)
{
    HashEntry *e = *link;
    *link = e->next;
    if (e->entry.kind == CMD_FUNCTION)
        release_function(e->entry.u.function);
    free(e);
}

bool has_builtin_option(const char *path)
{
    return strstr(path, "%builtin") != nullptr;
}

// Index of the first %builtin entry of a path list, -1 when none.
int builtin_index(const char *path)
{
    // For "/bin:%builtin:/usr/bin" the result is 1.
    int idx = 0;
    const char *p = path;
    for (;;) {
        const char *end = strchrnul(p, ':');
        const char *pct = static_cast<const char *>(memchr(p, '%', static_cast<size_t>(end - p)));
        if (pct && strncmp(pct + 1, "builtin", 7) == 0)
            return idx;
        if (!*end)
            return -1;
        p = end + 1;
        idx++;
    }
}

void read_function_file(const char *path)
{
    if (input_from_file(path, INPUT_PUSH) < 0)
        return;
    try {
        run_command_loop(false);
    } catch (...) {
        // The pushed input must come off on an error too, or the shell would go on reading the
        // function file.
        pop_input();
        throw;
    }
    pop_input();
}

}  // namespace

// With "/bin:/usr/bin" and "ls" the calls give "/bin/ls", "/usr/bin/ls" and nullptr. A trailing
// colon adds one more, empty entry, because the cursor then points at an empty string instead of
// being null.
char *path_advance(const char **cursor, const char *name)
{
    const char *start = *cursor;
    if (!start)
        return nullptr;
    const char *p = start;
    while (*p && *p != ':' && *p != '%')
        p++;
    size_t dir_len = static_cast<size_t>(p - start);
    size_t name_len = strlen(name);
    auto *out = static_cast<char *>(arena_alloc(dir_len + name_len + 2));
    memcpy(out, start, dir_len);
    char *q = out + dir_len;
    if (dir_len)
        *q++ = '/';
    memcpy(q, name, name_len + 1);
    path_option = nullptr;
    if (*p == '%') {
        // Points into the list and runs on past the entry's end, so it has to be compared by
        // prefix.
        path_option = ++p;
        while (*p && *p != ':')
            p++;
    }
    *cursor = *p == ':' ? p + 1 : nullptr;
    return out;
}

void find_command(const char *name, CommandEntry *entry, int flags, const char *path)
{
    if (strchr(name, '/')) {
        entry->kind = CMD_PROGRAM;
        entry->u.index = -1;
        struct stat st;
        if ((flags & LOOKUP_ABSOLUTE) && stat(name, &st) != 0)
            entry->kind = CMD_UNKNOWN;
        return;
    }
    const char *current = lookup_variable("PATH");
    if (!current)
        current = "";
    if (!path)
        path = current;
    // Another path numbers its entries differently, so cached indexes do not apply to it and its
    // results must not be stored.
    if (path != current && strcmp(path, current) != 0) {
        flags |= LOOKUP_ALT_PATH;
        if (has_builtin_option(path))
            flags |= LOOKUP_ALT_BUILTIN;
    }
    bool update = true;
    HashEntry **link;
    HashEntry *e = hash_lookup(name, &link);
    if (e) {
        // The flag that rules a cached entry out, by its kind. Such an entry stays in the table
        // and the lookup goes on without it.
        int excluded = e->entry.kind == CMD_FUNCTION ? LOOKUP_NO_FUNCTIONS
                     : e->entry.kind == CMD_BUILTIN  ? LOOKUP_ALT_BUILTIN
                                                     : LOOKUP_ALT_PATH;
        if (flags & excluded) {
            update = false;
            e = nullptr;
        } else if (!e->stale) {
            *entry = e->entry;
            return;
        }
    }
    if (flags & LOOKUP_ALT_PATH)
        update = false;
    const Builtin *b = find_builtin(name);
    // A builtin wins before any directory when it is regular or the list has no %builtin entry.
    // For PATH itself, %builtin in first place (position 0) has the same effect.
    if (b && ((b->flags & BUILTIN_REGULAR) ||
              ((flags & LOOKUP_ALT_PATH) ? !(flags & LOOKUP_ALT_BUILTIN) : builtin_position <= 0)))
        goto builtin_found;
    {
        int previous = -1;   // refreshing a stale entry: absolute entries before it stay valid
        if (e && e->stale)
            previous = e->entry.kind == CMD_BUILTIN ? builtin_position : e->entry.u.index;
        int err = ENOENT;
        int idx = -1;
        const char *cursor = path;
        char *full;
        while ((full = path_advance(&cursor, name)) != nullptr) {
            idx++;
            if (path_option) {
                if (strncmp(path_option, "builtin", 7) == 0) {
                    if (b)
                        goto builtin_found;
                    continue;
                }
                if ((flags & LOOKUP_NO_FUNCTIONS) || strncmp(path_option, "func", 4) != 0)
                    continue;
            }
            // Say a stale program had index 2: absolute entries 0 and 1 did not have it and cd
            // cannot change them, so they are skipped without a stat, and an absolute entry 2
            // confirms the old result. Relative entries are looked at afresh.
            if (full[0] == '/' && idx <= previous) {
                if (idx < previous)
                    continue;
                e->stale = false;
                *entry = e->entry;
                return;
            }
            struct stat st;
            if (stat(full, &st) != 0) {
                if (errno != ENOENT && errno != ENOTDIR)
                    err = errno;
                continue;
            }
            err = EACCES;
            if (!S_ISREG(st.st_mode))
                continue;
            if (path_option) {
                read_function_file(full);
                // The file's commands may have changed the table, so entry and link are looked up
                // again.
                HashEntry *f = hash_lookup(name, &link);
                if (!f || f->entry.kind != CMD_FUNCTION)
                    raise_error("%s not defined in %s", name, full);
                f->stale = false;
                *entry = f->entry;
                return;
            }
            // The first regular file settles the index, whatever its mode; exec_command goes on to
            // later entries when this one cannot be run.
            entry->kind = CMD_PROGRAM;
            entry->u.index = idx;
            if (update)
                remember(name, link, *entry);
            return;
        }
        if (e && update) {
            hold_interrupts();
            hash_delete(link);
            release_interrupts();
        }
        if (flags & LOOKUP_REPORT)
            report_warning("%s: %s", name, error_text(err, "not found"));
        entry->kind = CMD_UNKNOWN;
        return;
    }
builtin_found:
    entry->kind = CMD_BUILTIN;
    entry->u.builtin = b;
    if (update)
        remember(name, link, *entry);
}

namespace {

void try_exec(const char *path, char **argv, char **envp)
{
    exec_own_applet_hook(path, argv, envp);
    execve(path, argv, envp);
    if (errno == ENOEXEC) {
        // A file without an executable header is a script for the shell.
        int n = 0;
        while (argv[n])
            n++;
        // With argv {"foo", "a"} n is 2, and the four slots hold "/bin/sh", the path, "a" and the
        // null, which the loop copies too.
        auto **args = static_cast<char **>(arena_alloc(sizeof(char *) * (static_cast<size_t>(n) + 2)));
        args[0] = const_cast<char *>("/bin/sh");
        args[1] = const_cast<char *>(path);
        for (int i = 1; i <= n; i++)
            args[i + 1] = argv[i];
        exec_own_applet_hook("/bin/sh", args, envp);
        execve("/bin/sh", args, envp);
    }
}

}  // namespace

void exec_command(char **argv, const char *path, int index)
{
    clear_redirections(true);
    char **envp = list_variables(VAR_EXPORT, VAR_UNSET, nullptr);
    int err = ENOENT;
    if (strchr(argv[0], '/')) {
        try_exec(argv[0], argv, envp);
        err = errno;
    } else {
        const char *cursor = path;
        char *full;
        while ((full = path_advance(&cursor, argv[0])) != nullptr) {
            // Index 2 passes over entries 0 and 1 and tries from the third on. Entries with an
            // option are counted, to agree with find_command's numbering, but not run.
            if (--index < 0 && !path_option) {
                try_exec(full, argv, envp);
                if (errno != ENOENT && errno != ENOTDIR)
                    err = errno;
            }
        }
    }
    state.exit_status = err == EACCES ? 126 : err == ENOENT || err == ENOTDIR ? 127 : 2;
    raise_error_with_code(EXC_EXEC, "%s: %s", argv[0], error_text(err, "not found"));
}

void forget_hashed_commands(const char *new_path)
{
    // Results from entries before the first difference keep their index and stay. From
    // "/bin:/usr/bin" to "/bin:/sbin" the difference lies in entry 1, so programs found in /bin
    // are kept.
    const char *old = lookup_variable("PATH");
    if (!old)
        old = "";
    if (!new_path)
        new_path = "";
    // The index of the first entry that differs.
    int first_diff = 0;
    const char *o = old, *n = new_path;
    for (;;) {
        if (*o != *n) {
            if (*o == '\0' && *n == ':')
                first_diff++;   // only entries were added
            break;
        }
        if (*o == '\0')
            break;
        if (*o == ':')
            first_diff++;
        o++;
        n++;
    }
    if (*o == '\0' && *n == '\0')
        first_diff = 1 << 30;   // the same path
    int new_builtin = builtin_index(new_path);
    // Builtin results are judged by where %builtin stood or, if it is new, by where it stands now.
    // With none in either list compare is -1 and they stay.
    int compare = builtin_position;
    if (builtin_position < 0 && new_builtin >= 0)
        compare = new_builtin;
    // Without %builtin the builtins go ahead of the directories, so earlier results no longer
    // hold.
    if (builtin_position >= 0 && new_builtin < 0)
        first_diff = 0;
    hold_interrupts();
    for (HashEntry *&head : hash_table) {
        HashEntry **pp = &head;
        while (*pp) {
            HashEntry *e = *pp;
            if ((e->entry.kind == CMD_PROGRAM && e->entry.u.index >= first_diff) ||
                (e->entry.kind == CMD_BUILTIN && compare >= first_diff)) {
                hash_delete(pp);
                continue;
            }
            pp = &e->next;
        }
    }
    builtin_position = new_builtin;
    release_interrupts();
}

void mark_hash_stale_after_cd()
{
    // A program in a relative entry can overtake a builtin just when %builtin comes after other
    // entries. Regular builtins are found before the walk and are not affected.
    bool builtin_later = builtin_position > 0;
    for (HashEntry *head : hash_table) {
        for (HashEntry *e = head; e; e = e->next) {
            if (e->entry.kind == CMD_PROGRAM ||
                (e->entry.kind == CMD_BUILTIN && builtin_later &&
                 !(e->entry.u.builtin->flags & BUILTIN_REGULAR)))
                e->stale = true;
        }
    }
}

// The table takes over the reference to f and gives back that of a function it replaces; a cached
// program or builtin of that name is overwritten in place.
void hash_set_function(const char *name, StoredFunction *f)
{
    hold_interrupts();
    HashEntry **link;
    HashEntry *e = hash_lookup(name, &link);
    if (e && e->entry.kind == CMD_FUNCTION)
        release_function(e->entry.u.function);
    e = hash_create(name, link);
    e->entry.kind = CMD_FUNCTION;
    e->entry.u.function = f;
    e->stale = false;
    release_interrupts();
}

StoredFunction *hash_function(const char *name)
{
    HashEntry **link;
    HashEntry *e = hash_lookup(name, &link);
    return e && e->entry.kind == CMD_FUNCTION ? e->entry.u.function : nullptr;
}

bool hash_remove_function(const char *name)
{
    HashEntry **link;
    HashEntry *e = hash_lookup(name, &link);
    if (!e || e->entry.kind != CMD_FUNCTION)
        return false;
    hold_interrupts();
    hash_delete(link);
    release_interrupts();
    return true;
}

void hash_forget_programs()
{
    hold_interrupts();
    for (HashEntry *&head : hash_table) {
        HashEntry **pp = &head;
        while (*pp) {
            if ((*pp)->entry.kind != CMD_FUNCTION)
                hash_delete(pp);
            else
                pp = &(*pp)->next;
        }
    }
    release_interrupts();
}

bool hash_remove_program(const char *name)
{
    HashEntry **link;
    HashEntry *e = hash_lookup(name, &link);
    if (!e)
        return false;
    // A cached builtin depends on PATH just when there is a %builtin entry; without one it stays
    // and the result is false.
    if (e->entry.kind == CMD_PROGRAM || (e->entry.kind == CMD_BUILTIN && builtin_position >= 0)) {
        hold_interrupts();
        hash_delete(link);
        release_interrupts();
        return true;
    }
    return false;
}

bool hash_peek(const char *name, CommandEntry *entry)
{
    HashEntry **link;
    HashEntry *e = hash_lookup(name, &link);
    if (!e || e->entry.kind == CMD_UNKNOWN)
        return false;
    *entry = e->entry;
    return true;
}

char *program_path(const char *name, int index, const char *path)
{
    if (index < 0)
        return arena_copy_string(name);
    if (!path)
        path = lookup_variable("PATH");
    const char *cursor = path ? path : "";
    char *full;
    // Index 0 stops at the first candidate, index 1 at the second. If the list is too short, the
    // bare name is returned.
    do {
        full = path_advance(&cursor, name);
    } while (full && index-- > 0);
    return full ? full : arena_copy_string(name);
}

void hash_print_programs()
{
    for (HashEntry *head : hash_table) {
        for (HashEntry *e = head; e; e = e->next) {
            if (e->entry.kind != CMD_PROGRAM)
                continue;
            ArenaScope scope;
            out_format("%s%s\n", program_path(e->name, e->entry.u.index), e->stale ? "*" : "");
        }
    }
}

}  // namespace shell
