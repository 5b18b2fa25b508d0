// Options, variables, positional parameters and the builtins' option parser.
#pragma once

#include "shell/core.h"

#include <string>

namespace shell {

enum Option : int {
#define OPTION(id, letter, name) id,
#include "shell/options.def"
#undef OPTION
    OPTION_COUNT
};
extern unsigned char option_values[OPTION_COUNT];
inline bool option_on(Option o) { return option_values[o] == 1; }
struct OptionInfo {
    char letter;   // 0 when it has none
    const char *name;
};
extern const OptionInfo option_table[OPTION_COUNT];

enum VarFlags : unsigned {
    VAR_EXPORT = 0x001, VAR_READONLY = 0x002, VAR_FIXED = 0x004, VAR_TEXT_FIXED = 0x008,
    VAR_TEXT_ARENA = 0x010, VAR_UNSET = 0x020, VAR_NO_HOOK = 0x040, VAR_NO_SET = 0x080,
    VAR_TEXT_OWNED = 0x100,
};
struct Var {
    Var *next;
    unsigned flags;
    const char *text;   // name=value, or the bare name
    void (*hook)(const char *value);
};

const char *lookup_variable(const char *name);
const char *lookup_variable_for_builtin(const char *name);
// The assignments given to the running builtin (kept by the evaluator).
const char *builtin_assignment_value(const char *name, bool *found);
void set_variable(const char *name, const char *value, unsigned flags);
Var *set_variable_text(const char *text, unsigned flags);
int set_variable_safely(const char *name, const char *value, unsigned flags);
int unset_variable(const char *name);
char **list_variables(unsigned on, unsigned off, char ***end);
void show_variables(const char *prefix, unsigned on, unsigned off);
Var *find_variable(const char *name);
void init_variables(char **environ_list);
const char *ifs_value();   // IFS, or space-tab-newline when unset

struct Positional {
    int count;
    int optind;
    int optoff;
    bool heap;
    char **params;   // NULL-terminated
};
extern Positional positional;
void set_positional(char **argv);
void free_positional();

extern char **arg_cursor;   // option parsing position
int apply_options(bool command_line);   // returns 1 when -c was seen (command line only)
void options_changed();
int parse_builtin_option(const char *letters);
extern char *builtin_option_arg;
char **builtin_remaining_args();   // the operands after the options
// A text in single quotes as the listings show it (runs of ' in double quotes).
std::string single_quoted_text(const char *s);
void reset_builtin_options(char **argv);
[[noreturn]] void exit_shell();
int run_command_loop(bool top);
bool mail_paths_changed();
void print_option_settings();

}  // namespace shell
