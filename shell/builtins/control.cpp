// Builtins that steer execution: . and source, :, true, false, break, continue, eval, exec, exit
// and return.
#include "shell/builtins.h"

#include "shell/core.h"
#include "shell/eval.h"
#include "shell/exec.h"
#include "shell/input.h"
#include "shell/jobs.h"
#include "shell/vars.h"

#include <cstring>
#include <string>
#include <sys/stat.h>

namespace shell {

namespace {

// A . operand without a slash is looked for in PATH (regular files only).
const char *find_dot_file(const char *name)
{
    if (strchr(name, '/'))
        return name;
    const char *path = lookup_variable("PATH");
    const char *cursor = path ? path : "";
    // Each call moves cursor on to the next PATH entry, so the first regular file in PATH order
    // wins.
    while (char *full = path_advance(&cursor, name)) {
        if (path_option)
            continue;
        struct stat st;
        if (stat(full, &st) == 0 && S_ISREG(st.st_mode))
            return full;
    }
    raise_error("%s: not found", name);
}

}  // namespace

int true_builtin(int, char **)
{
    return 0;
}

int false_builtin(int, char **)
{
    return 1;
}

int dot_builtin(int argc, char **argv)
{
    char **args = argv + 1;
    if (*args && strcmp(*args, "--") == 0)
        args++;
    if (!*args)
        return 0;
    (void)argc;
    // Done before any state is changed, because a file that is not found raises an error from
    // here.
    const char *file = find_dot_file(*args);
    Positional saved = positional;
    bool replaced = args[1] != nullptr;
    // Extra operands become the positional parameters while the file runs. Without them the list
    // is shared, so changes the file makes to it remain.
    if (replaced) {
        positional.params = args + 1;
        positional.count = 0;
        while (positional.params[positional.count])
            positional.count++;
        // The array is part of argv, not a heap copy owned by positional.
        positional.heap = false;
        positional.optind = 1;
        positional.optoff = -1;
    }
    const char *saved_name = state.command_name;
    ev.eval_depth++;
    // Runs on both the normal and the error path, to undo what was changed for the file.
    auto restore = [&]() {
        ev.eval_depth--;
        state.command_name = saved_name;
        if (replaced) {
            free_positional();
            positional = saved;
        }
    };
    int skip;
    try {
        // Checked inside the try, so that the increment above is undone by restore.
        if (ev.eval_depth >= MAX_NESTING)
            raise_error("nesting too deep");
        input_from_file(file, INPUT_PUSH);
        state.command_name = file;
        // A separate try, because the input may be popped only after input_from_file has pushed
        // it.
        try {
            skip = run_command_loop(false);
        } catch (...) {
            pop_input();
            throw;
        }
        pop_input();
    } catch (...) {
        restore();
        throw;
    }
    restore();
    if (skip)
        ev.skip |= skip;
    return state.exit_status;
}

int break_builtin(int argc, char **argv)
{
    int n = argc > 1 ? builtin_number(argv[1]) : 1;
    if (n < 1)
        raise_error("Illegal number: %s", argv[1]);
    // break 5 inside two loops acts as break 2. Outside a loop n becomes 0 and nothing happens.
    if (n > ev.loop_depth)
        n = ev.loop_depth;
    if (n > 0) {
        // One entry serves both commands, told apart by the first letter of the name.
        ev.skip = argv[0][0] == 'c' ? SKIP_CONTINUE : SKIP_BREAK;
        ev.skip_count = n;
    }
    return 0;
}

int eval_builtin(int argc, char **argv)
{
    if (argc < 2)
        return 0;
    // The arguments are joined with single blanks and parsed again as one command text.
    std::string text = argv[1];
    for (int i = 2; i < argc; i++) {
        text += ' ';
        text += argv[i];
    }
    run_command_string(text.c_str(), ~SKIP_ERREXIT);
    return state.exit_status;
}

int exec_builtin(int argc, char **argv)
{
    char **args = argv + 1;
    if (*args && strcmp(*args, "--") == 0) {
        args++;
        argc--;
    }
    if (!*args)
        return 0;
    // Both options are cleared before options_changed, so that it sees the new values.
    option_values[OPT_INTERACTIVE] = 0;
    option_values[OPT_MONITOR] = 0;
    options_changed();
    const char *path = lookup_variable("PATH");
    exec_command(args, path ? path : "", 0);
}

int exit_builtin(int argc, char **argv)
{
    // When stopped_jobs_warning returns true, this exit is dropped and the shell goes on.
    if (stopped_jobs_warning())
        return 0;
    // Without an operand the status of the last command stands.
    if (argc > 1)
        state.exit_status = builtin_number(argv[1]);
    raise_exception(EXC_EXIT);
}

int return_builtin(int argc, char **argv)
{
    int status = argc > 1 ? builtin_number(argv[1]) : state.exit_status;
    // Nothing is unwound here; ev.skip records the request, and the flag depends on whether a
    // function or a file is being left.
    ev.skip = in_function() ? SKIP_RETURN : SKIP_FILE;
    return status;
}

}  // namespace shell
