// What mount and umount share: the option table with its parser, the file-system type filter, and
// the reader of mount tables in the fstab format (/etc/fstab, /proc/mounts).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// Two flags above every kernel flag of the option table: they only steer `mount -a` and are never
// passed to the kernel.
constexpr unsigned long MOUNT_NOAUTO = 1ul << 29;
constexpr unsigned long MOUNT_SWAP = 1ul << 30;
constexpr unsigned long mount_internal_flags = MOUNT_NOAUTO | MOUNT_SWAP;

// The flag word of a comma-separated option text (MS_SILENT unless "loud" clears it). Options not
// in the table are appended to *unrecognised, comma-separated and in order, when it is given: they
// become the data of the mount call.
unsigned long parse_mount_options(std::string_view text, std::string *unrecognised);

// The items of an option text that the option table knows, in order.
std::string table_options_only(std::string_view text);

// Adds each new option that the holder does not already have as one of its items.
void append_mount_options(std::string &holder, std::string_view options);

// 0 when the type passes the list ("a,b": one of them; "noa,b": none of them; no list: all), else -1.
int match_fstype(std::string_view type, const char *list);

// One line of a mount table: the first four fields of an fstab line.
struct mount_entry {
    std::string device;
    std::string directory;
    std::string type;
    std::string options;
};

// The fields of one table line, with the octal escapes of the format (\040 for a space) decoded.
// False for comments, blank lines and lines without a directory; a missing type reads "auto",
// missing options "defaults".
bool parse_mount_line(std::string_view line, mount_entry &entry);

// The next entry of a table, skipping lines parse_mount_line refuses; false at the end.
bool read_mount_entry(FILE *table, mount_entry &entry);

// Field text with every backslash and three octal digits (\040, \011, \012, \134) replaced by the
// byte they name.
std::string decode_mount_field(std::string_view field);

// Appends the types of a list in the format of /etc/filesystems and /proc/filesystems: one per
// line after leading blanks; comments ("#"), "*" lines, empty lines and types that need no device
// ("nodev" and a blank before the name) are skipped. A file that cannot be opened adds nothing.
void read_filesystem_types(const char *path, std::vector<std::string> &types);

// An absolute path (relative ones start from the working directory) without repeated "/", "."
// components, ".." components (never above "/") or a trailing "/".
std::string simplify_path(const char *path);
