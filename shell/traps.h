// Traps and signal dispositions: the trap text and mode of every signal, the received flags, the
// handler (which only records) and the running of traps at the points where the evaluator allows it.
#pragma once

#include <csignal>

namespace shell {

constexpr int SIGNAL_COUNT = 65;   // signal numbers 0 (EXIT) .. 64

// How a signal is handled at the moment.
enum SignalMode : unsigned char {
    SIGMODE_UNKNOWN = 0,
    SIGMODE_DEFAULT = 1,
    SIGMODE_CAUGHT = 2,
    SIGMODE_IGNORED = 3,
    SIGMODE_IGNORED_FOREVER = 4,   // ignored when the shell started, or by ignore_signal
    SIGMODE_RESETTING = 5,
};

struct TrapTable {
    char *action[SIGNAL_COUNT];   // none: default, "": ignore; entry 0 is the EXIT trap
    unsigned char mode[SIGNAL_COUNT];
    volatile sig_atomic_t received[SIGNAL_COUNT];
    volatile sig_atomic_t pending_signal;   // the last signal recorded, 0 when none
    int signals_raise_count;                // > 0 while a wait may be interrupted by a trapped signal
};
extern TrapTable traps;

inline const char *trap_action(int signo) { return traps.action[signo]; }
// Sets or clears (nullptr) the action of a signal and recomputes its disposition.
void set_trap(int signo, const char *action);
// Recomputes the disposition of a signal from its trap and the shell's options.
void set_signal(int signo);
void ignore_signal(int signo);
// In a forked child: traps with an action are forgotten (those that ignore stay).
void clear_traps();
// Runs the trap of every signal received since the last call; a trap that leaves a skip state
// (exit, or a failure under -e) makes the shell exit.
void run_pending_traps();
// The EXIT trap, taken out of the table so that it runs once.
char *take_exit_trap();
// Records a signal as the shell's handler does; never raises.
void record_signal(int signo);
// The dispositions of SIGINT, SIGQUIT and SIGTERM (interactive), SIGTSTP/SIGTTOU/SIGTTIN (-m).
void recompute_interactive_signals();
void recompute_job_control_signals();

// trap [action signal...]
int trap_builtin(int argc, char **argv);

}  // namespace shell
