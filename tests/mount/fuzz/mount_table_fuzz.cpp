// libFuzzer target: hostile mount tables (/etc/fstab, /proc/mounts) through the table reader, and
// each entry's fields through what mount and umount do with them next: the option parser, the
// type filter and the path simplifier.
// What must hold: an entry written back in the table's format (its blanks, backslashes and a
// leading '#' as octal escapes) reads back as the same entry; the options the table knows parse
// to the same flags as the whole option text and leave nothing unrecognised; appending options
// keeps every item; a simplified path is absolute, has no empty, "." or ".." component, and
// simplifies to itself.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>

#include "mount/mount_table.h"

namespace {

std::string encode_field(const std::string &field)
{
    std::string out;
    for (char c : field) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\\' || c == '#') {
            char escape[5];
            snprintf(escape, sizeof escape, "\\%03o", static_cast<unsigned char>(c));
            out += escape;
        } else {
            out += c;
        }
    }
    return out;
}

bool same_entry(const mount_entry &a, const mount_entry &b)
{
    return a.device == b.device && a.directory == b.directory && a.type == b.type &&
           a.options == b.options;
}

template <typename F>
void each_item(std::string_view text, F f)
{
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string_view::npos)
            comma = text.size();
        if (comma > start)
            f(text.substr(start, comma - start));
        start = comma + 1;
    }
}

void check_path(const std::string &directory)
{
    if (directory.find('\0') != std::string::npos)
        return;
    std::string simple = simplify_path(directory.c_str());
    if (simple.empty() || simple[0] != '/')
        return;   // a relative path when the working directory is unknown stays as it was
    if (simple != "/" && simple.back() == '/')
        abort();
    for (std::string_view bad : {"//", "/./", "/../"})
        if (simple.find(bad) != std::string::npos)
            abort();
    for (std::string_view end : {"/.", "/.."})
        if (simple.size() >= end.size() && simple.compare(simple.size() - end.size(), end.size(), end) == 0)
            abort();
    if (simplify_path(simple.c_str()) != simple)
        abort();
}

void check_entry(const mount_entry &entry)
{
    if (entry.device.empty() || entry.directory.empty() || entry.type.empty() || entry.options.empty())
        abort();
    std::string line = encode_field(entry.device) + " " + encode_field(entry.directory) + "\t" +
                       encode_field(entry.type) + " " + encode_field(entry.options) + " 0 0";
    mount_entry back;
    if (!parse_mount_line(line, back) || !same_entry(back, entry))
        abort();

    std::string unrecognised;
    unsigned long flags = parse_mount_options(entry.options, &unrecognised);
    std::string known = table_options_only(entry.options);
    std::string rest;
    if (parse_mount_options(known, &rest) != flags || !rest.empty())
        abort();

    std::string holder = entry.type;
    append_mount_options(holder, entry.options);
    std::unordered_set<std::string_view> held;
    each_item(holder, [&](std::string_view item) { held.insert(item); });
    each_item(entry.options, [&](std::string_view item) {
        if (!held.count(item))
            abort();
    });
    match_fstype(entry.type, entry.options.c_str());
    check_path(entry.directory);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    FILE *table = fmemopen(text.data(), text.size() + (size == 0), "r");
    if (!table)
        abort();
    mount_entry entry;
    size_t entries = 0;
    while (read_mount_entry(table, entry)) {
        if (++entries > size)
            abort();   // every entry takes at least one byte of the table
        check_entry(entry);
    }
    fclose(table);
    return 0;
}
