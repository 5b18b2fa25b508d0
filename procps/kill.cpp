// kill and killall: send a signal to processes given by number or by name. One entry serves both;
// it is also called in-process by the shell's kill builtin, so it never exits on its own and
// frees what it allocates.
#include "runtime/applets.h"
#include "runtime/procscan.h"
#include "runtime/runtime.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

int list_signals(char **arg);
int kill_pids(char **targets, int signo);
int kill_names(char **targets, int signo, bool quiet);

// The exit status is the number of failures; past 255 it would wrap to success.
int failure_status(int failures)
{
    return failures > 255 ? 255 : failures;
}

}  // namespace

int kill_main(int, char **argv)
{
    // killall is told apart by the third character from the end of the name as invoked.
    const char *invoked = argv[0] ? argv[0] : "";
    size_t invoked_length = strlen(invoked);
    const bool killall = invoked_length >= 3 && invoked[invoked_length - 3] == 'a';

    char **arg = argv[0] ? argv + 1 : argv;
    if (!*arg) {
        warn_msg("you need to specify whom to kill");
        return 1;
    }
    if (strcmp(*arg, "-l") == 0)
        return list_signals(arg + 1);

    bool quiet = false;
    if (killall && strcmp(*arg, "-q") == 0) {
        quiet = true;
        if (!*++arg)
            show_usage_and_exit();
    }
    int signo = SIGTERM;
    if ((*arg)[0] == '-') {
        signo = signal_number(*arg + 1);
        if (signo < 0) {
            warn_msg("bad signal name '%s'", *arg + 1);
            return 1;
        }
        if (!*++arg) {
            warn_msg("you need to specify whom to kill");
            return 1;
        }
    }
    return killall ? kill_names(arg, signo, quiet) : kill_pids(arg, signo);
}

namespace {

// -l: all names, or each argument translated (a number to its name, a name to its number).
int list_signals(char **arg)
{
    if (!*arg) {
        print_signal_names();
        return 0;
    }
    for (; *arg; ++arg) {
        if (**arg >= '0' && **arg <= '9') {
            unsigned long n = strict_strtou(*arg, nullptr, 10);
            if (errno) {
                warn_msg("unknown signal '%s'", *arg);
                return 1;
            }
            // An exit status such as 137 names the signal that ended a process.
            std::printf("%s\n", signal_name(static_cast<int>(n % 128)));
        } else {
            int signo = signal_number(*arg);
            if (signo < 0) {
                warn_msg("unknown signal '%s'", *arg);
                return 1;
            }
            std::printf("%d\n", signo);
        }
    }
    return 0;
}

int kill_pids(char **targets, int signo)
{
    int failures = 0;
    for (char **target = targets; *target; ++target) {
        const char *text = *target;
        if (*text == ' ')
            ++text;
        long pid = strict_strtol(text, nullptr, 10);
        // Outside the range of pids a number would wrap to some other process.
        if (errno || pid < INT_MIN + 1 || pid > INT_MAX) {
            warn_msg("bad pid '%s'", *target);
            ++failures;
            continue;
        }
        if (kill(static_cast<pid_t>(pid), signo) != 0) {
            warn_errno("cannot kill pid %d", static_cast<int>(pid));
            ++failures;
        }
    }
    return failure_status(failures);
}

int kill_names(char **targets, int signo, bool quiet)
{
    const unsigned self = static_cast<unsigned>(getpid());
    int failures = 0;
    for (char **target = targets; *target; ++target) {
        unsigned *pids = find_pids_by_name(*target);
        if (!pids[0]) {
            ++failures;
            if (!quiet)
                warn_msg("%s: no process killed", *target);
        }
        for (unsigned *pid = pids; *pid; ++pid) {
            if (*pid == self)
                continue;
            if (kill(static_cast<pid_t>(*pid), signo) != 0) {
                ++failures;
                if (!quiet)
                    warn_errno("cannot kill pid %u", *pid);
            }
        }
        free(pids);
    }
    return failure_status(failures);
}

}  // namespace
