// The applet table: names, name offsets, entry functions and packed install directories, all
// generated from the one list in applet_list.def.
#include "runtime/applets.h"
#include "runtime/runtime.h"

#include <array>
#include <cstring>

namespace {

// Compile-time rows from which the offsets and packed directories are computed and checked.
// install_dir is an index into install_dir_paths in dispatch.cpp.
struct applet_row {
    const char *name;
    unsigned install_dir;
};

constexpr applet_row rows[] = {
#define APPLET(name, dir, entry) {name, dir},
#include "runtime/applet_list.def"
#undef APPLET
};
static_assert(std::size(rows) == applet_count, "the table has one row per applet");

// Compares as unsigned char, as strcmp does, so the order checked here is the order find_applet
// searches in.
constexpr int compare_names(const char *a, const char *b)
{
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}

constexpr bool names_sorted()
{
    // Equal neighbours fail too, so a name listed twice stops the build.
    for (int i = 1; i < applet_count; ++i)
        if (compare_names(rows[i - 1].name, rows[i].name) >= 0)
            return false;
    return true;
}
static_assert(names_sorted(), "find_applet bisects: names must be in strictly ascending strcmp order");

constexpr size_t name_length(const char *s)
{
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

// Each offset is the sum of the earlier names' lengths plus one NUL each: names "[", "[[" and "ab"
// would get 0, 2 and 5.
constexpr std::array<uint16_t, applet_count> make_offsets()
{
    std::array<uint16_t, applet_count> offsets{};
    size_t at = 0;
    for (int i = 0; i < applet_count; ++i) {
        // The cast cannot lose bits, because the size check on applet_names keeps the whole block
        // within 16 bits.
        offsets[i] = static_cast<uint16_t>(at);
        at += name_length(rows[i].name) + 1;
    }
    return offsets;
}

constexpr std::array<uint8_t, applet_install_dir_bytes> make_install_dirs()
{
    std::array<uint8_t, applet_install_dir_bytes> codes{};
    // Two codes share a byte, the even row in the low four bits and the odd row in the high four:
    // codes 1 and 3 for rows 0 and 1 give 0x31.
    for (int i = 0; i < applet_count; ++i)
        codes[i / 2] |= static_cast<uint8_t>(rows[i].install_dir << ((i & 1) * 4));
    return codes;
}

constexpr bool install_dirs_valid()
{
    // Four bits could hold up to 15, but install_dir_paths has only five entries.
    for (const applet_row &row : rows)
        if (row.install_dir > 4)
            return false;
    return true;
}
static_assert(install_dirs_valid(), "install directory codes are 0..4");

}  // namespace

// The names one after the other, each with its NUL, and the literal's own NUL as the empty name
// that ends the block.
constexpr char applet_names[] =
#define APPLET(name, dir, entry) name "\0"
#include "runtime/applet_list.def"
#undef APPLET
    ;
static_assert(sizeof applet_names <= 0xffff, "offsets are 16-bit");

constexpr std::array<uint16_t, applet_count> applet_name_offsets = make_offsets();
// The 2 counts the last name's NUL and the literal's own: for "[" and "[[" alone, 2 + 2 + 2 = 6
// bytes.
static_assert(applet_name_offsets[applet_count - 1] + name_length(rows[applet_count - 1].name) + 2 ==
                  sizeof applet_names,
              "the name block ends with one empty name");

constexpr bool offsets_name_rows()
{
    for (int i = 0; i < applet_count; ++i)
        if (compare_names(applet_names + applet_name_offsets[i], rows[i].name) != 0)
            return false;
    return true;
}
static_assert(offsets_name_rows(), "each offset leads to its own row's name");

constexpr std::array<uint8_t, applet_install_dir_bytes> applet_install_dirs = make_install_dirs();

// Expanded from the same list in the same order, so one index serves names, entries and
// directories.
const applet_entry applet_entries[applet_count] = {
#define APPLET(name, dir, entry) entry,
#include "runtime/applet_list.def"
#undef APPLET
};

const char version_banner[] = "Quillon vv1.9.1 (2014-08-20 12:30:05 CST)";
