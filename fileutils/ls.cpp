// ls: lists files and directory contents in columns, one per line or in a long format. There is
// no sorting, no time stamps and no user-name lookup: entries come out in the reverse of the order
// they were collected in, and owners are numbers.
#include "runtime/runtime.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace {

// The format word: what each entry shows and how the entries are laid out.
enum : uint32_t {
    LS_INODE = 1u << 0,
    LS_BLOCKS = 1u << 1,
    LS_MODE = 1u << 2,
    LS_LINKS = 1u << 3,
    LS_OWNER = 1u << 4,
    LS_OWNER_NUMERIC = 1u << 5,
    LS_SIZE = 1u << 7,
    LS_DATE = 1u << 9,   // no output in this build
    LS_BIT10 = 1u << 10,
    LS_FILENAME = 1u << 11,
    LS_LINK_TARGET = 1u << 12,
    LS_LABEL_DIRS = 1u << 15,
    LS_SHOW_HIDDEN = 1u << 16,
    LS_SHOW_DOTS = 1u << 17,
    LS_NO_DESCEND = 1u << 18,
    LS_ACROSS = 1u << 20,
    LS_STYLE_COLUMNS = 1u << 21,
    LS_STYLE_LONG = 1u << 22,
    LS_STYLE_ONE = LS_STYLE_COLUMNS | LS_STYLE_LONG,
    LS_STYLE_MASK = LS_STYLE_ONE,
    LS_FOLLOW = 1u << 25,
};

// Bits 15 to 20, which -x clears before adding its own.
constexpr uint32_t LS_DISPLAY_BITS = LS_LABEL_DIRS | LS_SHOW_HIDDEN | LS_SHOW_DOTS | LS_NO_DESCEND
                                     | (1u << 19) | LS_ACROSS;

struct option_bits {
    char letter;
    uint32_t bits;
};

// In the order of the option string "Cadil1gnsxAkL": options are applied in this order.
constexpr option_bits ls_options[] = {
    {'C', LS_STYLE_COLUMNS | LS_FILENAME},
    {'a', LS_SHOW_HIDDEN | LS_SHOW_DOTS},
    {'d', LS_NO_DESCEND},
    {'i', LS_INODE},
    {'l', LS_STYLE_LONG | LS_MODE | LS_LINKS | LS_OWNER | LS_SIZE | LS_DATE | LS_FILENAME
              | LS_LINK_TARGET},
    {'1', LS_STYLE_ONE | LS_FILENAME},
    {'g', 0},
    {'n', LS_OWNER_NUMERIC},
    {'s', LS_BLOCKS},
    {'x', LS_ACROSS},
    {'A', LS_SHOW_HIDDEN},
    {'k', 0},
    {'L', LS_FOLLOW},
};
constexpr const char ls_option_string[] = "Cadil1gnsxAkL";
static_assert(sizeof ls_options / sizeof ls_options[0] == sizeof ls_option_string - 1);

constexpr bool options_follow_string()
{
    for (size_t i = 0; i < sizeof ls_options / sizeof ls_options[0]; ++i)
        if (ls_options[i].letter != ls_option_string[i])
            return false;
    return true;
}
static_assert(options_follow_string(), "ls_options must follow the option string");

struct ls_entry {
    std::string name;   // as displayed
    std::string path;   // as examined
    struct stat st;
};

class lister {
public:
    lister(uint32_t format, bool on_terminal, unsigned width)
        : format_(format), on_terminal_(on_terminal), width_(width) {}

    bool examine(const char *name, std::string path, bool operand, std::vector<ls_entry> &into);
    void show_files(const std::vector<ls_entry> &entries);
    void list_directory(const ls_entry &dir);
    int status() const { return status_; }
    void mark_printed() { printed_anything_ = true; }

private:
    size_t print_entry(const ls_entry &e);
    size_t print_name(const char *name);
    void pad(size_t from, size_t to);

    uint32_t format_;
    bool on_terminal_;
    unsigned width_;
    int status_ = 0;
    bool printed_anything_ = false;   // decides the blank line before a directory's header
};

uint32_t format_from_options(uint32_t opts);
const char *mode_string(mode_t mode);

}  // namespace

int ls_main(int, char **argv)
{
    const uint32_t opts = parse_options(argv, ls_option_string, "");
    uint32_t format = format_from_options(opts);
    const bool on_terminal = isatty(STDOUT_FILENO);
    if (!(format & LS_STYLE_MASK))
        format |= on_terminal ? LS_STYLE_COLUMNS : LS_STYLE_ONE;
    unsigned width = 80;
    terminal_size(STDOUT_FILENO, &width, nullptr);

    static char dot[] = ".";
    static char *no_operands[] = {dot, nullptr};
    char **operands = argv + optind;
    if (!*operands)
        operands = no_operands;
    else if (operands[1])
        format |= LS_LABEL_DIRS;

    static char listing_buffer[1 << 16];
    setvbuf(stdout, listing_buffer, _IOFBF, sizeof listing_buffer);

    lister ls(format, on_terminal, width);
    std::vector<ls_entry> examined;
    for (char **op = operands; *op; ++op)
        ls.examine(*op, *op, true, examined);
    std::vector<ls_entry> &listed = examined;
    std::reverse(listed.begin(), listed.end());   // the reverse of the order given

    if (format & LS_NO_DESCEND) {
        ls.show_files(listed);
    } else {
        std::vector<ls_entry> files;
        for (const ls_entry &e : listed)
            if (!S_ISDIR(e.st.st_mode))
                files.push_back(e);
        if (!files.empty()) {
            ls.show_files(files);
            ls.mark_printed();
        }
        for (const ls_entry &e : listed)
            if (S_ISDIR(e.st.st_mode))
                ls.list_directory(e);
    }

    // A listing that could not be written is a failure, not a success with less output.
    errno = 0;
    const bool flush_failed = fflush(stdout) != 0;
    if (flush_failed || ferror(stdout)) {
        if (!flush_failed)
            errno = EIO;   // an earlier write failed and its error is gone
        fatal_errno("standard output");
    }
    return ls.status();
}

namespace {

uint32_t format_from_options(uint32_t opts)
{
    uint32_t format = LS_FILENAME;
    for (size_t i = 0; i < sizeof ls_options / sizeof ls_options[0]; ++i) {
        if (!(opts & (1u << i)))
            continue;
        const option_bits &o = ls_options[i];
        if (o.bits & LS_STYLE_MASK)
            format &= ~LS_STYLE_MASK;
        if (o.letter == 'x')
            format &= ~LS_DISPLAY_BITS;
        format |= o.bits;
    }
    // Owners belong to the long fields: they stay with -l -1, but not in columns.
    if (!(format & LS_STYLE_LONG))
        format &= ~(LS_OWNER | LS_OWNER_NUMERIC | LS_BIT10);
    return format;
}

// Adds the entry for path to the list (collected in order; shown in reverse). Operands are looked
// at with stat, or lstat in the long style; directory entries with lstat; -L always follows.
bool lister::examine(const char *name, std::string path, bool operand, std::vector<ls_entry> &into)
{
    ls_entry e;
    bool use_lstat = !(format_ & LS_FOLLOW)
                     && (!operand || (format_ & LS_STYLE_MASK) == LS_STYLE_LONG);
    int r = use_lstat ? lstat(path.c_str(), &e.st) : stat(path.c_str(), &e.st);
    if (r != 0) {
        warn_errno("%s", operand ? name : path.c_str());
        status_ = 1;
        return false;
    }
    e.name = name;
    e.path = std::move(path);
    into.push_back(std::move(e));
    return true;
}

void lister::list_directory(const ls_entry &dir)
{
    if (format_ & LS_LABEL_DIRS) {
        if (printed_anything_)
            std::putchar('\n');
        print_name(dir.name.c_str());
        std::fputs(":\n", stdout);
    }
    printed_anything_ = true;

    DIR *d = opendir_or_warn(dir.path.c_str());
    if (!d) {
        status_ = 1;
        return;
    }
    const bool show_dots = (format_ & LS_SHOW_DOTS) && (format_ & LS_SHOW_HIDDEN);
    std::vector<ls_entry> entries;
    std::string base = dir.path;
    if (base.empty() || base.back() != '/')
        base += '/';
    while (struct dirent *de = readdir(d)) {
        const char *name = de->d_name;
        if (name[0] == '.') {
            const bool is_dot_or_dotdot = name[1] == '\0' || (name[1] == '.' && name[2] == '\0');
            if (is_dot_or_dotdot ? !show_dots : !(format_ & LS_SHOW_HIDDEN))
                continue;
        }
        examine(name, base + name, false, entries);
    }
    closedir(d);
    std::reverse(entries.begin(), entries.end());
    show_files(entries);
}

void lister::show_files(const std::vector<ls_entry> &entries)
{
    const size_t count = entries.size();
    size_t columns = 1, rows = count;
    size_t column_width = 0;
    if (!(format_ & LS_STYLE_LONG)) {
        size_t longest = 0;
        for (const ls_entry &e : entries)
            longest = std::max(longest, e.name.size());
        column_width = longest + 2;
        if (format_ & LS_INODE)
            column_width += 8;
        if (format_ & LS_BLOCKS)
            column_width += 5;
        columns = width_ / column_width;
        if (columns < 2)
            columns = 1;
        else
            rows = (count + columns - 1) / columns;
    }

    for (size_t row = 0; row < rows; ++row) {
        size_t printed = 0, column_start = 0;
        for (size_t column = 0; column < columns; ++column) {
            size_t i = (format_ & LS_ACROSS) ? row * columns + column : column * rows + row;
            if (i >= count)
                continue;
            if (column > 0) {
                column_start += column_width;
                pad(printed, column_start);
                printed = std::max(printed, column_start);
            }
            printed += print_entry(entries[i]);
        }
        std::putchar('\n');
    }
}

void lister::pad(size_t from, size_t to)
{
    for (; from < to; ++from)
        std::putchar(' ');
}

// Prints the enabled fields of one entry; returns the width printed. Numbers are printed as long
// long so that sizes and inodes beyond 32 bits stay whole on the gateway's 32-bit longs.
size_t lister::print_entry(const ls_entry &e)
{
    size_t width = 0;
    const struct stat &st = e.st;
    if (format_ & LS_INODE)
        width += static_cast<size_t>(std::printf("%7lld ", static_cast<long long>(st.st_ino)));
    if (format_ & LS_BLOCKS)
        width += static_cast<size_t>(std::printf("%4lld ", static_cast<long long>(st.st_blocks / 2)));
    if (format_ & LS_MODE)
        width += static_cast<size_t>(std::printf("%-10s ", mode_string(st.st_mode)));
    if (format_ & LS_LINKS)
        width += static_cast<size_t>(std::printf("%4lld ", static_cast<long long>(st.st_nlink)));
    if (format_ & (LS_OWNER | LS_OWNER_NUMERIC))
        width += static_cast<size_t>(std::printf("%-8d %-8d", static_cast<int>(st.st_uid),
                                                 static_cast<int>(st.st_gid)));
    if (format_ & LS_SIZE) {
        if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
            width += static_cast<size_t>(std::printf("%4d, %3d ", static_cast<int>(major(st.st_rdev)),
                                                     static_cast<int>(minor(st.st_rdev))));
        else
            width += static_cast<size_t>(std::printf("%9lld ", static_cast<long long>(st.st_size)));
    }
    if (format_ & LS_FILENAME)
        width += print_name(e.name.c_str());
    if ((format_ & LS_LINK_TARGET) && S_ISLNK(st.st_mode)) {
        if (char *target = read_link_or_warn(e.path.c_str())) {
            std::fputs(" -> ", stdout);
            width += 4 + print_name(target);
            std::free(target);
        }
    }
    return width;
}

// On a terminal, control characters in names (C0, DEL and the C1 range with its one-byte CSI) are
// shown as "?" so that a file name cannot drive the terminal; anywhere else names pass unchanged.
size_t lister::print_name(const char *name)
{
    size_t length = std::strlen(name);
    if (!on_terminal_) {
        fwrite_unlocked(name, 1, length, stdout);
        return length;
    }
    for (const char *p = name; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        putchar_unlocked(c < 0x20 || (c >= 0x7f && c <= 0x9f) ? '?' : c);
    }
    return length;
}

// Type letter and the nine permission characters, with the set-id and sticky bits folded into
// the execute positions.
const char *mode_string(mode_t mode)
{
    static char text[11];
    static constexpr char type_letters[] = "?pc?d?b?-?l?s???";
    static constexpr char rwx[] = "rwx";
    text[0] = type_letters[(mode >> 12) & 0xF];
    for (int i = 0; i < 9; ++i)
        text[1 + i] = (mode & (0400u >> i)) ? rwx[i % 3] : '-';
    struct special {
        mode_t bit;
        int position;
        mode_t execute;
        char set, unset;
    };
    static constexpr special specials[] = {
        {S_ISUID, 3, S_IXUSR, 's', 'S'},
        {S_ISGID, 6, S_IXGRP, 's', 'S'},
        {S_ISVTX, 9, S_IXOTH, 't', 'T'},
    };
    for (const special &s : specials)
        if (mode & s.bit)
            text[s.position] = (mode & s.execute) ? s.set : s.unset;
    text[10] = '\0';
    return text;
}

}  // namespace
