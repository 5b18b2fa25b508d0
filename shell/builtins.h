// The builtin commands: one table sorted by name with named flags, and the entry of each builtin
// (grouped by kind in shell/builtins/).
#pragma once

#include <array>
#include <string_view>

namespace shell {

enum BuiltinFlags : unsigned {
    BUILTIN_SPECIAL = 1,   // assignments before it stay, its errors abort a script, no function has its name
    BUILTIN_REGULAR = 2,   // found before the PATH search even when PATH has a %builtin entry
    BUILTIN_ASSIGNS = 4,   // arguments that look like assignments are expanded as assignments
};

struct Builtin {
    std::string_view name;
    unsigned flags;
    int (*entry)(int argc, char **argv);
};

constexpr int BUILTIN_COUNT = 38;
extern const std::array<Builtin, BUILTIN_COUNT> builtin_table;
const Builtin *find_builtin(const char *name);
bool is_special_builtin(const char *name);
bool is_builtin_name(const char *name);

// A decimal number argument of a builtin; "Illegal number: %s" otherwise (also on overflow).
int builtin_number(const char *text);

// Entries, by kind.
// control: . : break continue eval exec exit false return source true
int dot_builtin(int, char **);
int true_builtin(int, char **);
int false_builtin(int, char **);
int break_builtin(int, char **);   // also continue
int eval_builtin(int, char **);
int exec_builtin(int, char **);
int exit_builtin(int, char **);
int return_builtin(int, char **);
// variables: export readonly unset set shift getopts read local(eval.h)
int export_builtin(int, char **);   // also readonly
int unset_builtin(int, char **);
int set_builtin(int, char **);
int shift_builtin(int, char **);
int getopts_builtin(int, char **);
int read_builtin(int, char **);
// lookup: command type hash alias unalias
int command_builtin(int, char **);
int type_builtin(int, char **);
int hash_builtin(int, char **);
int alias_builtin(int, char **);
int unalias_builtin(int, char **);
// directories: cd chdir pwd
int cd_builtin(int, char **);
int pwd_builtin(int, char **);
void set_working_directory(const char *path, bool set_oldpwd);
// process: times ulimit umask help let
int times_builtin(int, char **);
int ulimit_builtin(int, char **);
int umask_builtin(int, char **);
int help_builtin(int, char **);
int let_builtin(int, char **);

}  // namespace shell
