// ps: one line per process with its pid, owner, virtual size, state and command line, no line
// longer than 79 characters. Takes no options; arguments are ignored.
#include "runtime/applets.h"
#include "runtime/procscan.h"
#include "runtime/runtime.h"

#include <cstdio>

namespace {

constexpr int line_width = 79;
constexpr unsigned ps_fields = PSCAN_PID | PSCAN_UIDGID | PSCAN_COMM | PSCAN_STATE | PSCAN_VSZ;
static_assert(ps_fields == 0x0631);

}  // namespace

int ps_main(int, char **)
{
    std::fputs("  PID  Uid        VSZ Stat Command\n", stdout);
    // The prefix, the command line (room for its terminator) and the newline.
    char line[line_width + 2];
    proc_entry *p = nullptr;
    while ((p = proc_scan_next(p, ps_fields))) {
        const char *user = cached_user_name(p->uid);
        int length;
        if (p->vsz)
            length = std::snprintf(line, sizeof line, "%5u %-8s %6lu %s ", p->pid, user, p->vsz, p->state);
        else    // kernel threads: blanks where the size would be
            length = std::snprintf(line, sizeof line, "%5u %-8s        %s ", p->pid, user, p->state);
        if (length < 0)
            continue;
        if (length > line_width)
            length = line_width;
        read_proc_cmdline(line + length, line_width - length, p->pid, p->comm);
        std::fputs(line, stdout);
        std::fputc('\n', stdout);
    }
    // A listing that could not be written is not a success.
    flush_stdout_and_exit(0);
}
