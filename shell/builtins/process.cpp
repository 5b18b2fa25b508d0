// Builtins about the shell process and its resources: times, ulimit, umask, plus help and let.
#include "shell/builtins.h"

#include "runtime/runtime.h"
#include "shell/core.h"
#include "shell/expand.h"
#include "shell/vars.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/times.h>
#include <unistd.h>

namespace shell {

namespace {

// Splits clock ticks into minutes, seconds and milliseconds. With hz 100, 12345 ticks are 123
// seconds and a rest of 45, which gives 450 ms and prints "2m3.450s". `hz` must not be zero.
void print_time(clock_t ticks, long hz, char end)
{
    long t = static_cast<long>(ticks);
    long seconds = t / hz;
    long ms = (t % hz) * 1000 / hz;
    out_format("%ldm%ld.%.3lds%c", seconds / 60, seconds % 60, ms, end);
}

// A shift of 0 leaves the value as it stands, which suits seconds and plain counts.
struct LimitInfo {
    char letter;
    int resource;
    int shift;   // the user's value is in units of 1 << shift bytes
    const char *name;
};
// The order here is that of the ulimit -a listing. Each letter must also be in the option string
// of ulimit_builtin, and each resource letter there must have a row here, because the search by
// letter has no end test.
constexpr LimitInfo limits[] = {
    {'t', RLIMIT_CPU, 0, "time(seconds)"},
    {'f', RLIMIT_FSIZE, 9, "file(blocks)"},
    {'d', RLIMIT_DATA, 10, "data(kb)"},
    {'s', RLIMIT_STACK, 10, "stack(kb)"},
    {'c', RLIMIT_CORE, 9, "coredump(blocks)"},
    {'m', RLIMIT_RSS, 10, "memory(kb)"},
    {'l', RLIMIT_MEMLOCK, 10, "locked memory(kb)"},
    {'p', RLIMIT_NPROC, 0, "process"},
    {'n', RLIMIT_NOFILE, 0, "nofiles"},
    {'v', RLIMIT_AS, 10, "vmemory(kb)"},
    {'w', RLIMIT_LOCKS, 0, "locks"},
};

// Bits, because setting without -H or -S changes both limits. For printing, the soft limit wins
// when both are set.
enum { LIMIT_SOFT = 1, LIMIT_HARD = 2 };

void print_limit(const LimitInfo &l, int how)
{
    struct rlimit rl {};
    getrlimit(l.resource, &rl);
    rlim_t v = (how & LIMIT_SOFT) ? rl.rlim_cur : rl.rlim_max;
    // Infinity is tested before the shift, which would turn it into an ordinary large number. A
    // finite stack limit of 8388608 bytes is shown as 8192.
    if (v == RLIM_INFINITY)
        out_text("unlimited\n");
    else
        out_format("%lld\n", static_cast<long long>(v >> l.shift));
}

// Turns the user's text into the value for setrlimit. With shift 10, "8192" becomes 8388608. Signs
// and blanks are refused along with every other character that is not a digit.
rlim_t parse_limit(const char *text, int shift)
{
    if (strncmp(text, "unlimited", 9) == 0)
        return RLIM_INFINITY;
    if (!*text)
        raise_error("bad number");
    uint64_t v = 0;
    for (const char *p = text; *p; p++) {
        if (*p < '0' || *p > '9')
            raise_error("bad number");
        // Tested before the multiplication, so that v * 10 plus any digit still fits in 64 bits.
        if (v > (UINT64_MAX - 9) / 10)
            raise_error("Illegal number: %s", text);
        v = v * 10 + static_cast<uint64_t>(*p - '0');
    }
    // Makes sure that the shift below can't push bits out of the value.
    if (shift && v > (static_cast<uint64_t>(RLIM_INFINITY) >> shift))
        raise_error("Illegal number: %s", text);
    rlim_t r = static_cast<rlim_t>(v << shift);
    // A number that happens to equal the marker for "no limit" is refused, so that only the word
    // can ask for it.
    if (r == RLIM_INFINITY)
        raise_error("Illegal number: %s", text);
    return r;
}

}  // namespace

int times_builtin(int, char **)
{
    struct tms t {};
    times(&t);
    long hz = sysconf(_SC_CLK_TCK);
    // sysconf can return -1; the fallback also keeps print_time from dividing by zero.
    if (hz <= 0)
        hz = 100;
    // The first line is the user and system time of the shell itself, the second that of the
    // children it has waited for.
    print_time(t.tms_utime, hz, ' ');
    print_time(t.tms_stime, hz, '\n');
    print_time(t.tms_cutime, hz, ' ');
    print_time(t.tms_cstime, hz, '\n');
    return 0;
}

// Prints or sets one limit, or prints all of them with -a. Of several resource letters the last
// counts, and so does the last of -H and -S.
int ulimit_builtin(int, char **)
{
    int how = LIMIT_SOFT | LIMIT_HARD;
    bool all = false;
    int what = 'f';
    while (int c = parse_builtin_option("HSatfdscmlpnvw")) {
        if (c == 'H')
            how = LIMIT_HARD;
        else if (c == 'S')
            how = LIMIT_SOFT;
        else if (c == 'a')
            all = true;
        else
            what = c;
    }
    char **args = builtin_remaining_args();
    if (args[0] && (all || args[1]))
        raise_error("too many arguments");
    if (all) {
        for (const LimitInfo &l : limits) {
            out_format("%-20s ", l.name);
            print_limit(l, how);
        }
        return 0;
    }
    // The search ends without a bound because `what` is either 'f' or a letter accepted by the
    // option string, each of which has a row.
    const LimitInfo *l = limits;
    while (l->letter != what)
        l++;
    if (!args[0]) {
        print_limit(*l, how);
        return 0;
    }
    rlim_t value = parse_limit(args[0], l->shift);
    struct rlimit rl {};
    // setrlimit takes both limits together, so the present pair is read first and the one not
    // asked for is handed back unchanged. With -H alone, a value below the soft limit is therefore
    // refused by the system.
    getrlimit(l->resource, &rl);
    if (how & LIMIT_HARD)
        rl.rlim_max = value;
    if (how & LIMIT_SOFT)
        rl.rlim_cur = value;
    if (setrlimit(l->resource, &rl) != 0)
        raise_error("error setting limit (%m)");
    return 0;
}

int umask_builtin(int, char **)
{
    bool symbolic = false;
    while (parse_builtin_option("S"))
        symbolic = true;
    char **args = builtin_remaining_args();
    // umask can only be read by setting it, so it is cleared for a moment and put back at once.
    mode_t mask = umask(0);
    umask(mask);
    if (!args[0]) {
        if (!symbolic) {
            out_format("%.4o\n", static_cast<unsigned>(mask));
            return 0;
        }
        std::string text;
        const char *who = "ugo";
        for (int i = 0; i < 3; i++) {
            if (i)
                text += ',';
            text += who[i];
            text += '=';
            // The mask holds what is denied, so it is inverted, and the shift picks user, group
            // and other in turn (6, 3, 0). A mask of 022 gives 7, 5 and 5, printed as
            // u=rwx,g=rx,o=rx.
            unsigned bits = (~mask >> (6 - 3 * i)) & 7;
            if (bits & 4)
                text += 'r';
            if (bits & 2)
                text += 'w';
            if (bits & 1)
                text += 'x';
        }
        out_format("%s\n", text.c_str());
        return 0;
    }
    const char *m = args[0];
    if (m[0] >= '0' && m[0] <= '9') {
        unsigned v = 0;
        for (const char *p = m; *p; p++) {
            // The bound is checked before each step, so a long run of digits can't overflow v. The
            // digits are octal, and an 8 or 9 is an error.
            if (*p < '0' || *p > '7' || v > 07777)
                raise_error("Illegal number: %s", m);
            v = v * 8 + static_cast<unsigned>(*p - '0');
        }
        umask(static_cast<mode_t>(v & 0777));
        return 0;
    }
    // A symbolic mode works on the permissions that are allowed, the complement of the mask. A
    // mask of 022 is presented as 0755, and the outcome is inverted again before it is set.
    mode_t perms = ~mask & 0777;
    if (!parse_mode_spec(m, &perms))
        raise_error("illegal mode: %s", m);
    umask(~perms & 0777);
    return 0;
}

int help_builtin(int, char **)
{
    out_text("\nBuilt-in commands:\n-------------------\n");
    int col = 0;
    for (const Builtin &b : builtin_table) {
        out_format("%c%.*s", col == 0 ? '\t' : ' ', static_cast<int>(b.name.size()), b.name.data());
        // Counts the separator and the name. The line is broken after the name that takes it past
        // 60 columns.
        col += 1 + static_cast<int>(b.name.size());
        if (col > 60) {
            out_text("\n");
            col = 0;
        }
    }
    out_text("\n\n");
    return 0;
}

int let_builtin(int argc, char **argv)
{
    if (argc < 2)
        raise_error("expression expected");
    // Every expression is evaluated for its effects, but only the last decides the status, which
    // is turned round: a value of 0 gives 1, any other gives 0.
    int32_t value = 0;
    for (int i = 1; i < argc; i++)
        value = arith_evaluate(argv[i]);
    return value == 0 ? 1 : 0;
}

}  // namespace shell
