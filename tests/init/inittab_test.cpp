// The inittab reader and the action table: files in, records and reported lines out.
#include "init/inittab.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run.h"

using testing_support::TempDir;

namespace {

// Feeds inittab texts to read_inittab and compares the resulting action list, and the lines it
// reports as bad, with expected values. Each row of the case table is written to a file in a
// temporary directory, read into an init_table, and flattened by records_of into Record values
// that can be compared and printed. Rejected lines arrive through the collect callback in one
// shared vector, which therefore has to be cleared before a read whose reports are checked. The
// plain tests after the table cover a missing file, the default actions, and changing and removing
// single records.
struct Record {
    uint8_t type;
    std::string terminal;
    std::string command;
    bool operator==(const Record &) const = default;
};

// The type goes through int because a uint8_t would be streamed as a character, often an
// unprintable one.
std::ostream &operator<<(std::ostream &os, const Record &r)
{
    return os << "{" << int(r.type) << ", '" << r.terminal << "', '" << r.command << "'}";
}

std::vector<std::string> reported;

void collect(const char *line)
{
    reported.emplace_back(line);
}

// Follows the next pointers from first, so the result keeps the list's order and a comparison with
// it also checks that order.
std::vector<Record> records_of(const init_table &table)
{
    std::vector<Record> out;
    for (const init_action *a = table.first; a; a = a->next)
        out.push_back({a->action, a->terminal, a->command});
    return out;
}

struct InittabCase {
    const char *name;
    std::string file;
    std::vector<Record> records;
    std::vector<std::string> bad;
};

// A failing row shows its short name instead of the file text, which may hold long lines or raw
// bytes.
void PrintTo(const InittabCase &c, std::ostream *os)
{
    *os << c.name;
}

const std::string long_command(248, 'x');   // "::once:" + 248 = 255, one full piece
// A NUL byte hides the rest of its line.
constexpr char garbage[] = "\x01\x02\xff:::\n\0::once:/bin/hidden\n::once:/bin/x\n";

// Both expected lists are ordered. In the long id row "/dev/" takes 5 of the 31 characters, which
// leaves exactly the 26 letters and drops the digits. In the long line row the first 255
// characters form a valid record, and the rest is then read as a line of its own and reported. The
// garbage row passes an explicit length, since building the string from the pointer alone would
// stop at the embedded NUL.
const InittabCase inittab_cases[] = {
    {"each_action",
     "::sysinit:/etc/init.d/rcS\n::respawn:/bin/a\n::askfirst:-/bin/sh\n::wait:/bin/b\n"
     "::once:/bin/c\n::ctrlaltdel:/sbin/reboot\n::shutdown:/bin/umount -a -r\n::restart:/sbin/init\n",
     {{ACTION_SYSINIT, "", "/etc/init.d/rcS"},
      {ACTION_RESPAWN, "", "/bin/a"},
      {ACTION_ASKFIRST, "", "-/bin/sh"},
      {ACTION_WAIT, "", "/bin/b"},
      {ACTION_ONCE, "", "/bin/c"},
      {ACTION_CTRLALTDEL, "", "/sbin/reboot"},
      {ACTION_SHUTDOWN, "", "/bin/umount -a -r"},
      {ACTION_RESTART, "", "/sbin/init"}},
     {}},
    {"ids_with_and_without_dev",
     "tty2::respawn:/bin/getty 2\n/dev/tty3::respawn:/bin/getty 3\nttyS0:12345:once:/bin/x\n",
     {{ACTION_RESPAWN, "/dev/tty2", "/bin/getty 2"},
      {ACTION_RESPAWN, "/dev/tty3", "/bin/getty 3"},
      {ACTION_ONCE, "/dev/ttyS0", "/bin/x"}},
     {}},
    {"same_command_and_terminal_is_one_record_later_type_wins",
     "tty2::respawn:/bin/sh\n/dev/tty2::askfirst:/bin/sh\n::askfirst:/bin/sh\n",
     {{ACTION_ASKFIRST, "/dev/tty2", "/bin/sh"}, {ACTION_ASKFIRST, "", "/bin/sh"}},
     {}},
    {"comments_and_blank_lines",
     "# a comment\n   # indented\n\n \t \n\t::once:/bin/x\n",
     {{ACTION_ONCE, "", "/bin/x"}},
     {}},
    {"missing_fields_and_unknown_actions",
     "::sysinit\n::sysinit:\nonly-an-id\ntty1:\n:::/bin/x\n::Sysinit:/bin/x\n::bogus:/bin/x\n"
     "  ::respawn\n::once :/bin/x\n",
     {},
     {"::sysinit", "::sysinit:", "only-an-id", "tty1:", ":::/bin/x", "::Sysinit:/bin/x",
      "::bogus:/bin/x", "  ::respawn", "::once :/bin/x"}},
    {"process_field_keeps_colons_and_blanks",
     "::once:/bin/echo a:b  c \n",
     {{ACTION_ONCE, "", "/bin/echo a:b  c "}},
     {}},
    {"askfirst_on_dev_null_is_dropped",
     "null::askfirst:/bin/sh\n/dev/null::respawn:/bin/sh\n",
     {{ACTION_RESPAWN, "/dev/null", "/bin/sh"}},
     {}},
    {"long_id_is_cut_to_31_characters",
     "abcdefghijklmnopqrstuvwxyz0123456789::once:/bin/x\n",
     {{ACTION_ONCE, "/dev/abcdefghijklmnopqrstuvwxyz", "/bin/x"}},
     {}},
    {"long_line_is_read_in_pieces",
     "::once:" + long_command + "tail of the line\n::once:/bin/next\n",
     {{ACTION_ONCE, "", long_command}, {ACTION_ONCE, "", "/bin/next"}},
     {"tail of the line"}},
    {"last_line_without_newline_and_carriage_return_kept",
     "::once:/bin/x\r\n::once:/bin/y",
     {{ACTION_ONCE, "", "/bin/x\r"}, {ACTION_ONCE, "", "/bin/y"}},
     {}},
    {"garbage_bytes",
     std::string(garbage, sizeof garbage - 1),
     {{ACTION_ONCE, "", "/bin/x"}},
     {"\x01\x02\xff:::"}},
};

class InittabFile : public ::testing::TestWithParam<InittabCase> {};

TEST_P(InittabFile, GivesRecordsAndReportsBadLines)
{
    const InittabCase &c = GetParam();
    TempDir dir;
    dir.write("inittab", c.file);
    init_table table;
    reported.clear();
    ASSERT_TRUE(read_inittab(table, (dir / "inittab").c_str(), collect));
    EXPECT_EQ(records_of(table), c.records);
    EXPECT_EQ(reported, c.bad);
    clear_init_table(table);
}

INSTANTIATE_TEST_SUITE_P(Init, InittabFile, ::testing::ValuesIn(inittab_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(InitTable, MissingFileChangesNothing)
{
    TempDir dir;
    init_table table;
    reported.clear();
    EXPECT_FALSE(read_inittab(table, (dir / "absent").c_str(), collect));
    EXPECT_EQ(table.first, nullptr);
}

TEST(InitTable, DefaultsInOrder)
{
    init_table table;
    add_default_actions(table);
    // add_default_actions appends in this order, with sysinit last although it has the lowest
    // place in no other sense than the list.
    std::vector<Record> expected = {
        {ACTION_CTRLALTDEL, "", "reboot"},          {ACTION_SHUTDOWN, "", "umount -a -r"},
        {ACTION_RESTART, "", "init"},               {ACTION_ASKFIRST, "", "-/bin/sh"},
        {ACTION_ASKFIRST, "/dev/tty2", "-/bin/sh"}, {ACTION_ASKFIRST, "/dev/tty3", "-/bin/sh"},
        {ACTION_ASKFIRST, "/dev/tty4", "-/bin/sh"}, {ACTION_SYSINIT, "", "/etc/init.d/rcS"},
    };
    EXPECT_EQ(records_of(table), expected);
    clear_init_table(table);
}

TEST(InitTable, ReplacingTheTypeKeepsThePidAndRemovingUnlinks)
{
    init_table table;
    add_init_action(table, ACTION_RESPAWN, "/bin/a", "");
    add_init_action(table, ACTION_RESPAWN, "/bin/b", "");
    add_init_action(table, ACTION_RESPAWN, "/bin/c", "");
    // Marks the middle record, so the check below can tell an update in place from a new record,
    // which would not carry this pid.
    table.first->next->pid = 42;
    add_init_action(table, ACTION_ONCE, "/bin/b", "");
    init_action *b = table.first->next;
    EXPECT_EQ(b->pid, 42);
    EXPECT_EQ(b->action, ACTION_ONCE);
    // Taking out the middle record makes the list link /bin/a directly to /bin/c, the case where a
    // neighbour's next pointer has to change.
    remove_init_action(table, b);
    EXPECT_EQ(records_of(table),
              (std::vector<Record>{{ACTION_RESPAWN, "", "/bin/a"}, {ACTION_RESPAWN, "", "/bin/c"}}));
    clear_init_table(table);
    EXPECT_EQ(table.first, nullptr);
}

}  // namespace
