// Traps and signal dispositions. The handler only records a signal; the evaluator runs the traps
// after a command, and an interrupt turns into an exception where interrupts are allowed.
#include "shell/traps.h"

#include "runtime/runtime.h"
#include "shell/builtins.h"
#include "shell/core.h"
#include "shell/eval.h"
#include "shell/vars.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace shell {

// Turns signals into flags and flags into trap runs. The handler calls record_signal, which only
// marks the table; run_pending_traps later scans the marks and runs the texts in normal context.
// In the other direction, a changed trap or option leads to set_signal, which asks wanted_mode for
// the disposition and calls the system only when it differs from the recorded mode.
TrapTable traps;

namespace {

void shell_signal_handler(int signo)
{
    // The handler may run between a failed system call and the test of errno, so the value must
    // survive it.
    int saved = errno;
    record_signal(signo);
    errno = saved;
}

// The disposition a signal should have now.
int wanted_mode(int signo)
{
    // The order decides: a trap text wins over everything, then a forked child gets the default,
    // and only the main shell looks at its options.
    const char *t = traps.action[signo];
    if (t)
        return *t ? SIGMODE_CAUGHT : SIGMODE_IGNORED;
    if (state.level != 0)
        return SIGMODE_DEFAULT;
    switch (signo) {
    case SIGINT:
        // SIGINT keeps its default only in a non-interactive shell that reads commands from
        // standard input.
        if (option_on(OPT_INTERACTIVE) || state.command_string || !option_on(OPT_STDIN))
            return SIGMODE_CAUGHT;
        break;
    case SIGQUIT:
    case SIGTERM:
        if (option_on(OPT_INTERACTIVE))
            return SIGMODE_IGNORED;
        break;
    case SIGTSTP:
    case SIGTTOU:
        if (option_on(OPT_MONITOR))
            return SIGMODE_IGNORED;
        break;
    }
    return SIGMODE_DEFAULT;
}

bool job_control_signal(int signo)
{
    return signo == SIGTSTP || signo == SIGTTIN || signo == SIGTTOU;
}

}  // namespace

void record_signal(int signo)
{
    if (signo <= 0 || signo >= SIGNAL_COUNT)
        return;
    traps.received[signo] = 1;
    traps.pending_signal = signo;
    // An untrapped SIGINT becomes an interrupt at once; a trapped signal does so only while
    // signals_raise_count is above 0, and otherwise waits for run_pending_traps.
    if (traps.signals_raise_count > 0 || (signo == SIGINT && !traps.action[SIGINT]))
        state.interrupt_pending = 1;
}

void set_signal(int signo)
{
    if (signo <= 0 || signo >= SIGNAL_COUNT || signo == SIGKILL || signo == SIGSTOP)
        return;
    int want = wanted_mode(signo);
    unsigned char &mode = traps.mode[signo];
    // The first change of a signal asks the system what was inherited. A signal ignored from the
    // start stays so and no trap can revive it, except the job control signals under -m.
    if (mode == SIGMODE_UNKNOWN) {
        struct sigaction old {};
        if (sigaction(signo, nullptr, &old) != 0)
            return;   // not a signal of this system
        if (old.sa_handler == SIG_IGN)
            mode = option_on(OPT_MONITOR) && job_control_signal(signo) ? SIGMODE_IGNORED
                                                                       : SIGMODE_IGNORED_FOREVER;
        else
            mode = SIGMODE_DEFAULT;
    }
    if (mode == SIGMODE_IGNORED_FOREVER || mode == want)
        return;
    struct sigaction sa {};
    sa.sa_handler = want == SIGMODE_CAUGHT ? shell_signal_handler
                  : want == SIGMODE_IGNORED ? SIG_IGN : SIG_DFL;
    // All signals are blocked while the handler runs, so one recording is not interrupted by
    // another.
    sigfillset(&sa.sa_mask);
    sa.sa_flags = 0;   // no SA_RESTART: a blocking read or wait returns so the signal is seen
    mode = SIGMODE_RESETTING;
    sigaction(signo, &sa, nullptr);
    mode = static_cast<unsigned char>(want);
}

// The final mode makes set_signal return early from now on, so later traps and option changes have
// no effect. signo must be a valid index of the table.
void ignore_signal(int signo)
{
    if (traps.mode[signo] != SIGMODE_IGNORED && traps.mode[signo] != SIGMODE_IGNORED_FOREVER)
        signal(signo, SIG_IGN);
    traps.mode[signo] = SIGMODE_IGNORED_FOREVER;
}

void set_trap(int signo, const char *action)
{
    // Copied before anything is freed: the copy may raise, which leaves the old trap intact.
    // Interrupts are then held so that none strikes between the free and the new pointer.
    char *copy = action ? sh_strdup(action) : nullptr;
    hold_interrupts();
    free(traps.action[signo]);
    traps.action[signo] = copy;
    if (signo != 0)
        set_signal(signo);
    release_interrupts();
}

// Empty texts stay, since ignored signals remain ignored in a child. state.level must already be
// raised, or wanted_mode would still choose by the main shell's options.
void clear_traps()
{
    hold_interrupts();
    for (int i = 0; i < SIGNAL_COUNT; i++) {
        if (traps.action[i] && *traps.action[i]) {
            free(traps.action[i]);
            traps.action[i] = nullptr;
            if (i != 0)
                set_signal(i);
        }
    }
    release_interrupts();
}

// The caller owns the returned text and frees it; null means that no EXIT trap was set.
char *take_exit_trap()
{
    char *t = traps.action[0];
    traps.action[0] = nullptr;
    return t;
}

// Needed after the interactive option changes, because wanted_mode reads it; signals whose mode is
// already right cost no system call.
void recompute_interactive_signals()
{
    set_signal(SIGINT);
    set_signal(SIGQUIT);
    set_signal(SIGTERM);
}

void recompute_job_control_signals()
{
    set_signal(SIGTSTP);
    set_signal(SIGTTOU);
    set_signal(SIGTTIN);
}

void run_pending_traps()
{
    // Cleared before the scan, so a signal that arrives during it sets the mark again for a later
    // call.
    traps.pending_signal = 0;
    int saved_status = state.exit_status;
    // Traps run in order of signal number, not of arrival: SIGHUP (1) comes before SIGTERM (15).
    // Several arrivals of one signal before the scan give a single run.
    for (int i = 1; i < SIGNAL_COUNT; i++) {
        if (!traps.received[i])
            continue;
        // Cleared before the action runs, so the same signal arriving meanwhile is not lost.
        traps.received[i] = 0;
        if (!traps.action[i] || !*traps.action[i])
            continue;
        // The action may replace its own trap text while it runs.
        std::string action = traps.action[i];
        int skip = run_command_string(action.c_str(), SKIP_ERREXIT);
        // A command of the action that failed under -e ends the shell with its own status.
        if (skip)
            raise_exception(EXC_EXIT);
        // A trap must not change the $? that the interrupted commands see.
        state.exit_status = saved_status;
    }
}

// ---------------------------------------------------------------------------------------------

namespace {

void list_traps()
{
    for (int i = 0; i < SIGNAL_COUNT; i++) {
        if (!traps.action[i])
            continue;
        out_format("trap -- %s %s\n", single_quoted_text(traps.action[i]).c_str(),
                   i == 0 ? "EXIT" : signal_name(i));
    }
}

int trap_signal_number(const char *text)
{
    if (strcmp(text, "EXIT") == 0)
        return 0;
    int n = signal_number(text);
    if (n < 0 || n >= SIGNAL_COUNT)
        raise_error("%s: bad trap", text);
    return n;
}

}  // namespace

int trap_builtin(int, char **argv)
{
    char **ap = argv + 1;
    if (*ap && strcmp(*ap, "--") == 0)
        ap++;
    if (!*ap) {
        list_traps();
        return 0;
    }
    const char *action = nullptr;
    // A lone operand is a signal to reset, so "trap INT" acts like "trap - INT". With two or more,
    // the first is the action, and an empty one ignores the signals.
    if (ap[1]) {
        action = *ap++;
        if (strcmp(action, "-") == 0)
            action = nullptr;
    }
    // Signals are handled from left to right; in "trap '' INT FOO" INT is already ignored when the
    // bad name FOO raises the error.
    for (; *ap; ap++)
        set_trap(trap_signal_number(*ap), action);
    return 0;
}

}  // namespace shell
