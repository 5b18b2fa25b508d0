// The evaluator: walks a tree and runs it (lists, and-or, pipelines, compound commands, functions,
// simple commands), with the exit-status rules, -e, -x, loops and the skip state.
#pragma once

#include "shell/tree.h"

#include <sys/types.h>

namespace shell {

enum EvalFlags { EVAL_EXIT = 1, EVAL_TESTED = 2 };
enum SkipBits { SKIP_BREAK = 1, SKIP_CONTINUE = 2, SKIP_RETURN = 4, SKIP_FILE = 8, SKIP_ERREXIT = 0x10 };

struct EvalState {
    int skip;            // SkipBits
    int skip_count;      // loops left to break out of / continue
    int loop_depth;
    int function_depth;
    int eval_depth;      // nested eval, ., traps and command strings
};
extern EvalState ev;
// The skip state under its old name (the command loop and the parser's callers use it).
extern int &skip_state;

// How deep functions, eval and . may nest before the shell refuses instead of overflowing its stack.
constexpr int MAX_NESTING = 1000;

void evaluate_tree(Node *node, int flags);
int run_command_string(const char *text, int skip_mask);
// Runs a command substitution's tree in a child and returns the read end of its output pipe.
int start_command_substitution(Node *tree, pid_t *child);
int wait_command_substitution(pid_t child);

// Functions.
struct StoredFunction {
    int use_count;
    Node *body;
};
void define_function(const char *name, Node *body);
void release_function(StoredFunction *f);
// local name[=value]...
int local_builtin(int argc, char **argv);
bool in_function();

// The assignments given to the running builtin, searched by lookup_variable_for_builtin.
const char *builtin_assignment_value(const char *name, bool *found);

}  // namespace shell
