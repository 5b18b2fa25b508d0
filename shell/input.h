// The input stack (files, strings, alias texts) and the alias table.
#pragma once

#include "shell/tree.h"

namespace shell {

constexpr int END_OF_ALIAS = -129;
constexpr int END_OF_INPUT = -130;
constexpr int INPUT_BUFFER_SIZE = 4097;
enum InputFlags { INPUT_PUSH = 1, INPUT_MISSING_OK = 2 };

struct AliasEntry {
    AliasEntry *next;
    char *name;
    char *value;
    int flags;   // ALIAS_IN_USE, ALIAS_DEAD
};
enum { ALIAS_IN_USE = 1, ALIAS_DEAD = 2 };

int next_char();
void unget_char();
bool skip_line_continuation();
void set_prompt(int which);
void push_input();
void pop_input();
void pop_all_inputs();
void input_from_string(const char *text);
int input_from_file(const char *path, int flags);
void push_alias_text(const char *text, AliasEntry *alias);
void push_plain_text(char *heap_text);   // freed once read
void discard_input_line();
void input_clear_sticky_end();   // a terminal may be asked again after end of input
bool input_is_base_fd0();
int input_depth();
// In a forked child: every pushed source goes, and a script's descriptor is closed.
void input_forget_for_child();

// Alias table (39 buckets).
AliasEntry *alias_lookup(const char *name);
void alias_set(const char *name, const char *value);
int alias_remove(const char *name);   // 0 removed, 1 missing
void alias_remove_all();
void alias_for_each(void (*fn)(AliasEntry *));

}  // namespace shell
