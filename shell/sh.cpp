// The sh/ash applet: start-up, start-up files, the command loop, error recovery and exit.
#include "shell/shell.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

// Starts the shell, runs its start-up files in a fixed order, then reads and evaluates commands
// until the input ends. sh_main repeats run_stages: an exception that reaches it is kept as a
// code, and the next pass hands that code to recover_at_top, which either exits or resets the
// shared state so that run_stages resumes. The variable stage moves on before each file is read,
// so a file that failed is not read twice. Normal ends and fatal errors alike leave through
// exit_shell, which runs the EXIT trap first.
extern char **environ;

namespace shell {
namespace {

// Stages of the start-up; the top-level handler resumes after the one an error stopped.
enum Stage { STAGE_STARTING, STAGE_PROFILE, STAGE_HOME_PROFILE, STAGE_ENV, STAGE_RUNNING };

Stage stage = STAGE_STARTING;
ArenaMark top_mark;
// Counts ends of input that were refused; evaluating a command resets it, an empty line does not.
int end_of_input_count = 0;

void init_working_directory()
{
    const char *pwd = lookup_variable("PWD");
    struct stat a, b;
    char *dir = nullptr;
    // PWD is kept only if it is absolute and names the same device and inode as ".", so a path
    // through a symbolic link survives. If getcwd fails as well, state.cwd keeps the empty string
    // from sh_main.
    if (pwd && pwd[0] == '/' && stat(pwd, &a) == 0 && stat(".", &b) == 0 && a.st_dev == b.st_dev &&
        a.st_ino == b.st_ino) {
        dir = sh_strdup(pwd);
    } else {
        char *cwd = getcwd(nullptr, 0);
        if (cwd) {
            dir = sh_strdup(cwd);
            free(cwd);
        }
    }
    if (dir) {
        free(state.cwd);
        state.cwd = dir;
        set_variable("PWD", dir, VAR_EXPORT);
    }
}

void read_profile(const char *path)
{
    if (input_from_file(path, INPUT_PUSH | INPUT_MISSING_OK) < 0)
        return;
    // The result is nonzero only for SKIP_ERREXIT, so a "return" in a profile ends just that file,
    // while a failure under -e ends the shell.
    int skip = run_command_loop(false);
    pop_input();
    if (skip)
        exit_shell();
}

// Mail check before an interactive prompt: up to 10 paths from MAILPATH (or MAIL), each
// optionally "path%message".
constexpr int MAIL_SLOTS = 10;
// The modification time last seen for each position in the path list, 0 for a file that could not
// be examined.
time_t mail_times[MAIL_SLOTS];

void check_mail()
{
    const char *paths = lookup_variable("MAILPATH");
    if (!paths)
        paths = lookup_variable("MAIL");
    bool changed = mail_paths_changed();
    if (!paths)
        return;
    ArenaScope scope;
    char *copy = arena_copy_string(paths);
    char *p = copy;
    // The split writes terminators into the arena copy, never into the variable's text.
    // "/a%new:/b" gives /a with the message "new", then /b with the default one.
    for (int slot = 0; slot < MAIL_SLOTS && p; slot++) {
        char *entry = p;
        char *colon = strchr(p, ':');
        if (colon) {
            *colon = '\0';
            p = colon + 1;
        } else {
            p = nullptr;
        }
        const char *message = "you have mail";
        if (char *pct = strchr(entry, '%')) {
            *pct = '\0';
            message = pct + 1;
        }
        struct stat st;
        if (stat(entry, &st) != 0) {
            mail_times[slot] = 0;
            continue;
        }
        // After a change of the paths the slots hold times of other files, so that pass only
        // records. A file that was missing has 0 here and is reported once it appears.
        if (!changed && st.st_mtime != mail_times[slot]) {
            err_text(message);
            err_text("\n");
        }
        mail_times[slot] = st.st_mtime;
    }
}

// What happens when an exception reaches the top.
void recover_at_top(int code)
{
    // The code that would have put these counters back was abandoned by the exception, so they
    // return to their top-level values here.
    ev.skip = 0;
    ev.loop_depth = 0;
    ev.function_depth = 0;
    ev.eval_depth = 0;
    clear_redirections(false);
    discard_input_line();
    pop_all_inputs();
    parser_reset_after_error();
    if (code == EXC_ERROR)
        state.exit_status = 2;
    // Only an interactive main shell past its option parsing goes on. A forked child must end
    // here, or it would carry on with its parent's command loop.
    if (code == EXC_EXIT || stage == STAGE_STARTING || !option_on(OPT_INTERACTIVE) ||
        state.level != 0)
        exit_shell();
    if (code == EXC_INTERRUPT)
        err_text("\n");
    arena_release(&top_mark);
    arena_mark(&top_mark);
    force_release_interrupts();
}

// Steps 4 to 9 of the start-up: options, operands, the script or command string.
void start_up(char **argv, int argc)
{
    arg_cursor = argc > 0 ? argv + 1 : argv;
    state.arg0 = argc > 0 && argv[0] ? argv[0] : "sh";
    // 2 means "not given on the command line", which lets the steps below tell an explicit +i from
    // a missing -i.
    for (unsigned char &o : option_values)
        o = 2;
    bool command = apply_options(true) != 0;
    // With no operand left, commands come from standard input; after -c it means that the command
    // text is missing.
    if (!*arg_cursor) {
        option_values[OPT_STDIN] = 1;
        if (command)
            raise_error("%s requires an argument", "-c");
    }
    if (option_values[OPT_INTERACTIVE] == 2)
        option_values[OPT_INTERACTIVE] =
            option_values[OPT_STDIN] == 1 && isatty(0) && isatty(1) ? 1 : 0;
    // Monitor follows interactive, so interactive must be settled first; whatever is still 2 after
    // this becomes 0.
    if (option_values[OPT_MONITOR] == 2)
        option_values[OPT_MONITOR] = option_values[OPT_INTERACTIVE];
    for (unsigned char &o : option_values)
        if (o == 2)
            o = 0;
    if (!command) {
        if (!option_on(OPT_STDIN)) {
            const char *script = *arg_cursor++;
            input_from_file(script, 0);
            state.arg0 = script;
            state.command_name = script;
        }
    } else {
        // In sh -c 'echo $1' name x, the first operand is the text, "name" becomes $0 and "x"
        // becomes $1.
        state.command_string = *arg_cursor++;
        if (*arg_cursor) {
            state.arg0 = *arg_cursor++;
            state.command_name = state.arg0;
        }
    }
    // The parameters are the tail of argv itself, hence heap is false.
    positional.params = arg_cursor;
    while (positional.params[positional.count])
        positional.count++;
    positional.heap = false;
    positional.optind = 1;
    positional.optoff = -1;
    options_changed();
    if (argc > 0 && argv[0] && argv[0][0] == '-')
        state.login = true;
}

void run_stages(char **argv, int argc)
{
    // The cases fall through, so a resumed start-up still runs the later stages: an error in
    // /etc/profile leaves STAGE_PROFILE, and an interactive shell continues with .profile.
    switch (stage) {
    case STAGE_STARTING:
        start_up(argv, argc);
        if (state.login) {
            stage = STAGE_PROFILE;
            read_profile("/etc/profile");
        }
        [[fallthrough]];
    case STAGE_PROFILE:
        if (state.login) {
            stage = STAGE_HOME_PROFILE;
            read_profile(".profile");
        }
        [[fallthrough]];
    case STAGE_HOME_PROFILE:
        stage = STAGE_ENV;
        if (option_on(OPT_INTERACTIVE)) {
            const char *env = lookup_variable("ENV");
            if (env && *env)
                read_profile(env);
        }
        [[fallthrough]];
    case STAGE_ENV:
        // Set before the command string runs, so that an error in it leads to the command loop and
        // not to a second run.
        stage = STAGE_RUNNING;
        if (state.command_string)
            run_command_string(state.command_string, 0);
        // A -c shell without -s skips the loop and returns to sh_main, which exits.
        if (option_on(OPT_STDIN) || !state.command_string)
            run_command_loop(true);
        break;
    case STAGE_RUNNING:
        run_command_loop(true);
        break;
    }
}

}  // namespace

// Returns SKIP_ERREXIT when a failure under -e stopped the loop, otherwise 0. Each pass has its
// own arena scope, so a command's tree is gone before the next one is parsed.
int run_command_loop(bool top)
{
    for (;;) {
        ArenaScope scope;
        bool interactive = top && option_on(OPT_INTERACTIVE);
        if (job_control_on())
            show_changed_jobs();
        if (interactive)
            check_mail();
        Node *n = parse_command(interactive);
        // PARSE_EOF differs from a null tree, which stands for an empty line. After 50 refusals in
        // a row the end of input is accepted, so a dead terminal cannot keep the loop spinning.
        if (n == PARSE_EOF) {
            // ignoreeof keeps only an interactive shell alive: a script just ends
            if (!top || end_of_input_count >= 50)
                return 0;
            if (stopped_jobs_warning()) {
                end_of_input_count++;
                input_clear_sticky_end();
                continue;
            }
            if (!option_on(OPT_IGNOREEOF) || !option_on(OPT_INTERACTIVE))
                return 0;
            err_text("\nUse \"exit\" to leave shell.\n");
            end_of_input_count++;
            input_clear_sticky_end();
            continue;
        }
        if (n && !option_on(OPT_NOEXEC)) {
            halve_stopped_jobs_counter();
            end_of_input_count = 0;
            evaluate_tree(n, 0);
        } else if (traps.pending_signal) {
            run_pending_traps();   // a signal that came with an empty line (Ctrl-C at the prompt)
        }
        // The skip state is consumed here; break, continue and return end this loop but are not
        // passed on.
        if (ev.skip) {
            int s = ev.skip;
            ev.skip = 0;
            return s & SKIP_ERREXIT;
        }
    }
}

void exit_shell()
{
    // The EXIT trap leaves the status alone unless it calls exit itself.
    int status = state.exit_status;
    // Taking the trap out of the table first keeps an exit inside its own text from running it
    // again. Exceptions other than EXC_EXIT are dropped and the earlier status stands.
    char *trap = take_exit_trap();
    if (trap) {
        try {
            run_command_string(trap, 0);
        } catch (const ShellException &e) {
            if (e.code == EXC_EXIT)
                status = state.exit_status;
        }
        free(trap);
    }
    flush_all();
    // Forked children leave job control alone, as it belongs to the main shell.
    if (state.level == 0)
        set_job_control(false);
    exit(status & 0xFF);
}

}  // namespace shell

int sh_main(int argc, char **argv)
{
    using namespace shell;
    state.empty_string = "";
    // Heap copies, because init_working_directory frees the old value when it stores a new one.
    state.cwd = sh_strdup("");
    state.physical_cwd = sh_strdup("");
    state.arg0 = argc > 0 && argv[0] ? argv[0] : "sh";
    arena_init();
    state.main_pid = getpid();
    // An inherited "ignore" would let the system discard the status of ended children, and waiting
    // for them would fail.
    signal(SIGCHLD, SIG_DFL);
    traps.mode[SIGCHLD] = SIGMODE_DEFAULT;
    try {
        init_variables(environ);
        init_working_directory();
    } catch (const ShellException &) {
        exit(2);
    }
    arena_mark(&top_mark);
    // Recovery runs inside the same try: an interrupt that arrives while it releases the held
    // ones is one more exception for the top, not an escape from the catch block.
    int caught = -1;
    // EXC_INTERRUPT is 0, so -1 stands for "nothing caught". A further pass happens only after an
    // exception, since exit_shell does not return.
    for (;;) {
        try {
            if (caught >= 0) {
                int code = caught;
                caught = -1;
                recover_at_top(code);
            }
            run_stages(argv, argc);
            exit_shell();
        } catch (const ShellException &e) {
            caught = e.code;
        }
    }
}
