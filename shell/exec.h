// Command lookup (the hash table, PATH and its %builtin and %func entries) and running programs.
#pragma once

#include <sys/types.h>

namespace shell {

struct Builtin;
struct StoredFunction;

enum CommandKind { CMD_UNKNOWN = -1, CMD_PROGRAM = 0, CMD_FUNCTION = 1, CMD_BUILTIN = 2 };
struct CommandEntry {
    int kind;
    union {
        int index;                 // program: index of the PATH entry it was found in (-1: a path)
        StoredFunction *function;
        const Builtin *builtin;
    } u;
};

enum LookupFlags {
    LOOKUP_REPORT = 1, LOOKUP_ABSOLUTE = 2, LOOKUP_NO_FUNCTIONS = 4, LOOKUP_ALT_PATH = 8,
    LOOKUP_ALT_BUILTIN = 0x20,
};

void find_command(const char *name, CommandEntry *entry, int flags, const char *path);
// Replaces the process with the program; raises EXC_EXEC when it cannot.
[[noreturn]] void exec_command(char **argv, const char *path, int index);
// The next candidate of a path list: "dir/name" (just the name for an empty entry) in the arena,
// or nullptr at the end. An entry "dir%option" leaves the option in path_option.
char *path_advance(const char **cursor, const char *name);
extern const char *path_option;
// The default path of command -p.
inline constexpr const char *DEFAULT_PATH = "/bin:/usr/bin";

// The PATH change hook.
void forget_hashed_commands(const char *new_path);
// cd changed the directory: programs found through relative entries need a new look.
void mark_hash_stale_after_cd();
// Hash table maintenance for define_function / unset -f / hash.
void hash_set_function(const char *name, StoredFunction *f);
StoredFunction *hash_function(const char *name);
bool hash_remove_function(const char *name);
void hash_forget_programs();                 // hash -r
bool hash_remove_program(const char *name);  // hash name: forget its entry first
void hash_print_programs();
// The full path of a program entry (arena), for type, command -v and hash.
char *program_path(const char *name, int index, const char *path = nullptr);
// The entry as the table holds it, stale or not, without a new lookup; false when there is none.
bool hash_peek(const char *name, CommandEntry *entry);

struct StringList;
// Before the shell forks for a program it found: true when the program ran in this process
// instead (its status in *status). argv[0] is the name, index and path as the lookup found them.
bool run_program_here(char **argv, const char *path, int index, StringList *assigns, int *status);
// Where a found program is replaced by the shell's own applet without an exec; returns only when
// the program is not one of the shell's own applets.
void exec_own_applet_hook(const char *path, char **argv, char **envp);

}  // namespace shell
