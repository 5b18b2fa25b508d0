// Signal names. The table is built from this platform's own signal numbers: on the gateway (MIPS)
// that is its familiar numbering, and on any other host every name still means the host's signal.
#include "runtime/runtime.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <strings.h>

namespace {

struct named_signal {
    const char *name;
    int number;
};

// Entries may stand in any order, because make_names places each one by its number. Two checks
// below guard that step at compile time.
constexpr named_signal named_signals[] = {
    {"EXIT", 0},         {"HUP", SIGHUP},       {"INT", SIGINT},     {"QUIT", SIGQUIT},
    {"ILL", SIGILL},     {"TRAP", SIGTRAP},     {"ABRT", SIGABRT},   {"FPE", SIGFPE},
    {"KILL", SIGKILL},   {"BUS", SIGBUS},       {"SEGV", SIGSEGV},   {"SYS", SIGSYS},
    {"PIPE", SIGPIPE},   {"ALRM", SIGALRM},     {"TERM", SIGTERM},   {"USR1", SIGUSR1},
    {"USR2", SIGUSR2},   {"CHLD", SIGCHLD},     {"PWR", SIGPWR},     {"WINCH", SIGWINCH},
    {"URG", SIGURG},     {"POLL", SIGPOLL},     {"STOP", SIGSTOP},   {"TSTP", SIGTSTP},
    {"CONT", SIGCONT},   {"TTIN", SIGTTIN},     {"TTOU", SIGTTOU},   {"VTALRM", SIGVTALRM},
    {"PROF", SIGPROF},   {"XCPU", SIGXCPU},     {"XFSZ", SIGXFSZ},
};

// Establishes that every number is a valid index before make_names uses it as one.
constexpr bool numbers_fit()
{
    for (const named_signal &s : named_signals)
        if (s.number < 0 || s.number >= signal_name_count)
            return false;
    return true;
}
static_assert(numbers_fit(), "every named signal has a number below 32 on this platform");

constexpr std::array<const char *, signal_name_count> make_names()
{
    // Value-initialised, so a number without a name keeps a null pointer, which every reader of
    // the table has to test for.
    std::array<const char *, signal_name_count> names{};
    for (const named_signal &s : named_signals)
        names[s.number] = s.name;
    return names;
}

// A duplicate number would overwrite an earlier name and leave fewer filled slots than the 31
// entries, so comparing the two counts detects it.
constexpr bool numbers_distinct()
{
    int count = 0;
    for (const char *name : make_names())
        count += name != nullptr;
    return count == static_cast<int>(std::size(named_signals));
}
static_assert(numbers_distinct(), "no two names share a number");

}  // namespace

constexpr std::array<const char *, signal_name_count> signal_names = make_names();

// A number without a name comes back as decimal text in itoa_static's shared buffer, so that
// result lasts only until the next itoa_static call.
const char *signal_name(int number)
{
    if (number >= 0 && number < signal_name_count && signal_names[number])
        return signal_names[number];
    return itoa_static(number);
}

// Accepts a decimal number or a name in any letter case, with or without SIG: "15", "term" and
// "SIGTERM" all give 15 on Linux. Returns -1 when nothing matches.
int signal_number(const char *text)
{
    // The conversion reports through errno, so the caller's value is put back once the outcome is
    // known.
    int saved = errno;
    unsigned long n = strict_strtou(text, nullptr, 10);
    bool clean = errno == 0;
    errno = saved;
    // A number is not checked against the table: "64" returns 64 although it has no name. Only
    // values too large for an int are refused.
    if (clean)
        return n <= 0x7fffffffUL ? static_cast<int>(n) : -1;
    if (strncasecmp(text, "SIG", 3) == 0)
        text += 3;
    for (int i = 0; i < signal_name_count; ++i)
        if (signal_names[i] && strcasecmp(text, signal_names[i]) == 0)
            return i;
    return -1;
}

void print_signal_names()
{
    // Starts at 1 because slot 0 holds "EXIT", which is not a signal.
    for (int i = 1; i < signal_name_count; ++i)
        if (signal_names[i])
            printf("%s\n", signal_names[i]);
}
