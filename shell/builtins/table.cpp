// The builtin table: sorted by name for a bisection search, each with its flags and entry.
#include "shell/builtins.h"

#include "shell/core.h"
#include "shell/eval.h"
#include "shell/jobs.h"
#include "shell/traps.h"

#include <climits>

namespace shell {

namespace {
// A special builtin carries the regular flag too, so a test for BUILTIN_REGULAR finds both kinds.
constexpr unsigned SPECIAL = BUILTIN_SPECIAL | BUILTIN_REGULAR;
constexpr unsigned REGULAR = BUILTIN_REGULAR;
constexpr unsigned ASSIGNS = BUILTIN_ASSIGNS;
}  // namespace

// A new entry must go in its place in byte order, and BUILTIN_COUNT must grow with it. Some names
// share one function: fg_builtin and export_builtin read the first letter of argv[0] to tell which
// name was used, so renaming such an entry can change what it does.
constexpr std::array<Builtin, BUILTIN_COUNT> builtin_table{{
    {".", SPECIAL, dot_builtin},
    {":", SPECIAL, true_builtin},
    {"alias", REGULAR | ASSIGNS, alias_builtin},
    {"bg", REGULAR, fg_builtin},
    {"break", SPECIAL, break_builtin},
    {"cd", REGULAR, cd_builtin},
    {"chdir", 0, cd_builtin},
    {"command", REGULAR, command_builtin},
    {"continue", SPECIAL, break_builtin},
    {"eval", SPECIAL, eval_builtin},
    {"exec", SPECIAL, exec_builtin},
    {"exit", SPECIAL, exit_builtin},
    {"export", SPECIAL | ASSIGNS, export_builtin},
    {"false", REGULAR, false_builtin},
    {"fg", REGULAR, fg_builtin},
    {"getopts", REGULAR, getopts_builtin},
    {"hash", 0, hash_builtin},
    {"help", 0, help_builtin},
    {"jobs", REGULAR, jobs_builtin},
    {"kill", REGULAR, kill_builtin},
    {"let", 0, let_builtin},
    {"local", ASSIGNS, local_builtin},
    {"pwd", 0, pwd_builtin},
    {"read", REGULAR, read_builtin},
    {"readonly", SPECIAL | ASSIGNS, export_builtin},
    {"return", SPECIAL, return_builtin},
    {"set", SPECIAL, set_builtin},
    {"shift", SPECIAL, shift_builtin},
    {"source", SPECIAL, dot_builtin},
    {"times", SPECIAL, times_builtin},
    {"trap", SPECIAL, trap_builtin},
    {"true", REGULAR, true_builtin},
    {"type", 0, type_builtin},
    {"ulimit", 0, ulimit_builtin},
    {"umask", REGULAR, umask_builtin},
    {"unalias", REGULAR, unalias_builtin},
    {"unset", SPECIAL, unset_builtin},
    {"wait", REGULAR, wait_builtin},
}};

namespace {
// The comparison is strict, so a duplicate name fails as well. So does a table with fewer rows
// than BUILTIN_COUNT, since the empty names left at its end sort before "wait".
constexpr bool table_sorted()
{
    for (size_t i = 1; i < builtin_table.size(); i++)
        if (!(builtin_table[i - 1].name < builtin_table[i].name))
            return false;
    return true;
}
static_assert(table_sorted(), "the builtin table is searched by bisection");
}  // namespace

// Returns a pointer into the table, or null. The name, if present, lies in [lo, hi). For "cd"
// among the 38 entries the probes are kill, eval, break, command, chdir and cd.
const Builtin *find_builtin(const char *name)
{
    std::string_view key(name);
    size_t lo = 0, hi = builtin_table.size();
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (builtin_table[mid].name == key)
            return &builtin_table[mid];
        if (builtin_table[mid].name < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return nullptr;
}

bool is_special_builtin(const char *name)
{
    const Builtin *b = find_builtin(name);
    return b && (b->flags & BUILTIN_SPECIAL);
}

bool is_builtin_name(const char *name)
{
    return find_builtin(name) != nullptr;
}

// Accepts decimal digits only, so a negative number is an error and callers get a value from 0 to
// INT_MAX.
int builtin_number(const char *text)
{
    const char *p = text;
    int n = 0;
    // Without this test an empty text would pass the loop and count as 0.
    if (!*p)
        raise_error("Illegal number: %s", text);
    for (; *p; p++) {
        if (*p < '0' || *p > '9')
            raise_error("Illegal number: %s", text);
        // Checked before it is taken: long is no wider than int on the gateway's 32-bit CPU.
        int digit = *p - '0';
        // With INT_MAX 2147483647 and n 214748364, a digit 7 gives the bound 214748364 and is
        // taken, while an 8 gives 214748363 and is refused.
        if (n > (INT_MAX - digit) / 10)
            raise_error("Illegal number: %s", text);
        n = n * 10 + digit;
    }
    return n;
}

}  // namespace shell
