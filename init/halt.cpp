// halt, poweroff and reboot: ask init to end the system the chosen way, or with -f ask the
// kernel directly.
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/reboot.h>
#include <unistd.h>

#include "runtime/applets.h"
#include "runtime/procscan.h"
#include "runtime/runtime.h"

namespace {

// Bits of the option string "d:nf".
enum : uint32_t {
    OPT_d = 1 << 0,   // -d delay: wait this many seconds first
    OPT_n = 1 << 1,   // -n: no sync
    OPT_f = 1 << 2,   // -f: call the kernel, not init
};

struct end_mode {
    char letter;        // first letter of the applet's name
    int sig;            // what init's shutdown takes it for
    unsigned command;   // the kernel's reboot command for -f
};
constexpr end_mode end_modes[] = {
    {'h', SIGUSR1, RB_HALT_SYSTEM},
    {'p', SIGUSR2, RB_POWER_OFF},
    {'r', SIGTERM, RB_AUTOBOOT},
};

void sleep_whole(unsigned seconds)
{
    while (seconds)
        seconds = sleep(seconds);
}

}  // namespace

int halt_main(int, char **argv)
{
    const end_mode *mode = &end_modes[0];
    for (const end_mode &m : end_modes)
        if (m.letter == running_applet_name[0])
            mode = &m;

    char *delay = nullptr;
    uint32_t options = parse_options(argv, "d:nf", "", &delay);
    if (options & OPT_d)
        sleep_whole(parse_uint(delay));
    if (!(options & OPT_n))
        sync();

    int outcome;
    if (options & OPT_f) {
        outcome = reboot(static_cast<int>(mode->command));
    } else {
        // Under an initial RAM disk its own init, linuxrc, takes the request.
        unsigned *pids = find_pids_by_name("linuxrc");
        outcome = -1;
        if (pids[0] > 0)
            outcome = kill(static_cast<pid_t>(pids[0]), mode->sig);
        std::free(pids);
        if (outcome != 0)
            outcome = kill(1, mode->sig);
    }
    if (outcome != 0) {
        warn_msg("no");
        return outcome;
    }
    return 0;
}
