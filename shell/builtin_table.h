// Names of the shell's builtin commands with their flag digits (bit 0 special, bit 1 regular,
// bit 2 takes assignments), sorted by name for a bisection search.
#pragma once

#include <array>
#include <cstring>
#include <string_view>

namespace shell {

// Finds the flags of a builtin from its name in a table fixed at compile time. find_builtin_name
// bisects the table and returns a pointer into it, or null for an unknown name. The bisection
// needs ascending names, which a static_assert checks in every build.
struct BuiltinName {
    std::string_view name;
    unsigned flags;
};
enum : unsigned { BUILTIN_SPECIAL = 1, BUILTIN_REGULAR = 2, BUILTIN_ASSIGNS = 4 };

// The size must change with the rows: too many do not compile, and too few leave empty names at
// the end that fail the order check.
inline constexpr std::array<BuiltinName, 38> builtin_names{{
    {".", 3}, {":", 3}, {"alias", 6}, {"bg", 2}, {"break", 3}, {"cd", 2}, {"chdir", 0},
    {"command", 2}, {"continue", 3}, {"eval", 3}, {"exec", 3}, {"exit", 3}, {"export", 7},
    {"false", 2}, {"fg", 2}, {"getopts", 2}, {"hash", 0}, {"help", 0}, {"jobs", 2}, {"kill", 2},
    {"let", 0}, {"local", 4}, {"pwd", 0}, {"read", 2}, {"readonly", 7}, {"return", 3},
    {"set", 3}, {"shift", 3}, {"source", 3}, {"times", 3}, {"trap", 3}, {"true", 2},
    {"type", 0}, {"ulimit", 0}, {"umask", 2}, {"unalias", 2}, {"unset", 3}, {"wait", 2},
}};

// The strict comparison also rejects duplicates.
constexpr bool builtin_names_sorted()
{
    for (size_t i = 1; i < builtin_names.size(); i++)
        if (!(builtin_names[i - 1].name < builtin_names[i].name))
            return false;
    return true;
}
static_assert(builtin_names_sorted(), "the builtin table is searched by bisection");

inline const BuiltinName *find_builtin_name(const char *name)
{
    std::string_view key(name);
    // A match, if there is one, lies in [lo, hi); the range shrinks on each round until it is
    // empty.
    size_t lo = 0, hi = builtin_names.size();
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (builtin_names[mid].name == key)
            return &builtin_names[mid];
        if (builtin_names[mid].name < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return nullptr;
}

}  // namespace shell
