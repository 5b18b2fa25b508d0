// The option table, the type filter and the mount-table reader of mount and umount.
#include "mount/mount_table.h"

#include "runtime/runtime.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <strings.h>
#include <unistd.h>
#include <sys/mount.h>

namespace {

struct mount_option {
    const char *name;
    unsigned long flags;
    bool clears;   // the option clears its flags instead of setting them
};

// Searched in this order; names compared without regard to case.
constexpr mount_option mount_options[] = {
    {"defaults", 0, false},
    {"noauto", MOUNT_NOAUTO, false},
    {"sw", MOUNT_SWAP, false},
    {"swap", MOUNT_SWAP, false},
    {"nosuid", MS_NOSUID, false},
    {"suid", MS_NOSUID, true},
    {"dev", MS_NODEV, true},
    {"nodev", MS_NODEV, false},
    {"exec", MS_NOEXEC, true},
    {"noexec", MS_NOEXEC, false},
    {"sync", MS_SYNCHRONOUS, false},
    {"async", MS_SYNCHRONOUS, true},
    {"atime", MS_NOATIME, true},
    {"noatime", MS_NOATIME, false},
    {"diratime", MS_NODIRATIME, true},
    {"nodiratime", MS_NODIRATIME, false},
    {"loud", MS_SILENT, true},
    {"bind", MS_BIND, false},
    {"move", MS_MOVE, false},
    {"shared", MS_SHARED, false},
    {"slave", MS_SLAVE, false},
    {"private", MS_PRIVATE, false},
    {"unbindable", MS_UNBINDABLE, false},
    {"rshared", MS_SHARED | MS_REC, false},
    {"rslave", MS_SLAVE | MS_REC, false},
    {"rprivate", MS_PRIVATE | MS_REC, false},
    {"runbindable", MS_UNBINDABLE | MS_REC, false},
    {"ro", MS_RDONLY, false},
    {"rw", MS_RDONLY, true},
    {"remount", MS_REMOUNT, false},
};
static_assert(std::size(mount_options) == 30);

// The internal flags sit above every kernel flag the table uses.
constexpr bool internal_flags_are_free()
{
    // Once the internal bits are masked off, what is left of each row must be numerically below
    // MOUNT_NOAUTO, so no kernel flag there can reach that bit or a higher one.
    for (const mount_option &option : mount_options)
        if ((option.flags & ~mount_internal_flags) >= MOUNT_NOAUTO)
            return false;
    return true;
}
static_assert(internal_flags_are_free());

// Calls each(item) for every non-empty comma-separated item of the text.
template <typename F>
void for_each_item(std::string_view text, F each)
{
    while (!text.empty()) {
        // The items are views into the text, so the callback must not change it. With no comma
        // left, substr with npos takes the whole rest.
        size_t comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        if (!item.empty())
            each(item);
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
}

bool same_letters(std::string_view a, const char *b)
{
    // The view has no NUL of its own, so lengths are compared first; this also stops "no" from
    // matching "noauto".
    return a.size() == strlen(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_octal(char c)
{
    return c >= '0' && c <= '7';
}

}  // namespace

unsigned long parse_mount_options(std::string_view text, std::string *unrecognised)
{
    // Silent unless "loud" clears it. Items apply left to right, so the later of two opposites
    // wins: "ro,rw" leaves MS_RDONLY clear.
    unsigned long flags = MS_SILENT;
    for_each_item(text, [&](std::string_view item) {
        for (const mount_option &option : mount_options) {
            if (same_letters(item, option.name)) {
                flags = option.clears ? flags & ~option.flags : flags | option.flags;
                return;
            }
        }
        // Names missing from the table become the data string for the mount call: "ro,size=4m"
        // sets MS_RDONLY and yields "size=4m". A null pointer drops them.
        if (unrecognised) {
            if (!unrecognised->empty())
                *unrecognised += ',';
            *unrecognised += item;
        }
    });
    return flags;
}

// Keeps the spelling and order of the items the table knows: "rw,relatime,noatime" becomes
// "rw,noatime".
std::string table_options_only(std::string_view text)
{
    std::string known;
    for_each_item(text, [&](std::string_view item) {
        for (const mount_option &option : mount_options) {
            if (same_letters(item, option.name)) {
                if (!known.empty())
                    known += ',';
                known += item;
                return;
            }
        }
    });
    return known;
}

void append_mount_options(std::string &holder, std::string_view options)
{
    // The first text is taken whole, so repeats inside it stay; only later additions are filtered.
    if (holder.empty()) {
        holder = options;
        return;
    }
    for_each_item(options, [&](std::string_view item) {
        bool present = false;
        for_each_item(holder, [&](std::string_view held) { present = present || held == item; });
        // The scan of holder has ended by now, so growing the string leaves no view of it in use.
        if (!present) {
            holder += ',';
            holder += item;
        }
    });
}

// Returns 0 for a match and -1 otherwise. A leading "no" negates the whole list, not just its
// first item: "nonfs,vfat" rejects both nfs and vfat and accepts ext4.
int match_fstype(std::string_view type, const char *list)
{
    if (!list)
        return 0;
    std::string_view items = list;
    bool negated = items.substr(0, 2) == "no";
    if (negated)
        items.remove_prefix(2);
    bool found = false;
    for_each_item(items, [&](std::string_view item) { found = found || item == type; });
    return found != negated ? 0 : -1;
}

std::string decode_mount_field(std::string_view field)
{
    std::string decoded;
    decoded.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        // Needs the backslash and three octal digits within the field; \040 gives 0 * 64 + 4 * 8 +
        // 0 = 32, a space.
        if (field[i] == '\\' && field.size() - i > 3 && is_octal(field[i + 1]) && is_octal(field[i + 2]) &&
            is_octal(field[i + 3])) {
            int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
            // A NUL would cut the string short in C calls, and values above 255 do not fit a byte;
            // both stay as written.
            if (value > 0 && value < 256) {
                decoded += static_cast<char>(value);
                i += 3;
                continue;
            }
        }
        decoded += field[i];
    }
    return decoded;
}

bool parse_mount_line(std::string_view line, mount_entry &entry)
{
    std::string_view fields[4];
    size_t count = 0;
    size_t pos = 0;
    while (count < 4) {
        while (pos < line.size() && is_blank(line[pos]))
            ++pos;
        if (pos == line.size())
            break;
        // A # starts a comment only at the first field; later it is ordinary text.
        if (count == 0 && line[pos] == '#')
            return false;
        size_t start = pos;
        while (pos < line.size() && !is_blank(line[pos]))
            ++pos;
        fields[count++] = line.substr(start, pos - start);
    }
    if (count < 2)
        return false;
    // Decoding waits until the line is split, so an escaped space cannot divide a field.
    entry.device = decode_mount_field(fields[0]);
    entry.directory = decode_mount_field(fields[1]);
    entry.type = count > 2 ? decode_mount_field(fields[2]) : "auto";
    entry.options = count > 3 ? decode_mount_field(fields[3]) : "defaults";
    return true;
}

// Skips comments and lines with fewer than two fields. The entry holds its own copies, so the line
// can be freed at once; false means no further line could be read.
bool read_mount_entry(FILE *table, mount_entry &entry)
{
    size_t length = 0;
    while (char *line = read_line_alloc(table, &length)) {
        bool good = parse_mount_line(std::string_view(line, length), entry);
        free(line);
        if (good)
            return true;
    }
    return false;
}

void read_filesystem_types(const char *path, std::vector<std::string> &types)
{
    FILE *list = fopen(path, "r");
    if (!list)
        return;
    while (char *line = read_line_alloc_stripped(list)) {
        char *name = skip_spaces(line);
        // The blank after "nodev" is required, so a type whose name merely begins that way is
        // kept.
        bool nodev = strncmp(name, "nodev", 5) == 0 && (name[5] == ' ' || name[5] == '\t');
        if (!nodev && *name && *name != '#' && *name != '*') {
            *skip_non_spaces(name) = '\0';
            types.push_back(name);
        }
        free(line);
    }
    fclose(list);
}

// Works on the text alone and resolves no symbolic links: "/mnt/./a/../b/" becomes "/mnt/b". A
// relative path is first joined to the working directory.
std::string simplify_path(const char *path)
{
    std::string full = path;
    if (*path != '/') {
        char *cwd = getcwd_alloc(nullptr);
        if (!cwd)
            return full;
        char *joined = concat_path(cwd, path);
        full = joined;
        free(joined);
        free(cwd);
    }
    // These views point into full, which must stay unchanged until the result is built.
    std::vector<std::string_view> parts;
    std::string_view rest = full;
    while (!rest.empty()) {
        size_t slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        // At the root there is nothing to drop, so "/.." stays "/".
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        if (slash == std::string_view::npos)
            break;
        rest.remove_prefix(slash + 1);
    }
    std::string simplified;
    for (std::string_view part : parts) {
        simplified += '/';
        simplified += part;
    }
    return simplified.empty() ? "/" : simplified;
}
