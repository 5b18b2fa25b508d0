// End-to-end tests of test, [ and [[: expressions, file tests on every file type, and access
// checks for root and for other users.
#include "run.h"
#include "text_support.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace testing_support;
using namespace text_tests;

namespace {

// There is no column for standard output because the test body requires it to be empty for every
// row.
struct ExprCase {
    std::vector<std::string> argv;   // argv[0] is the name the applet runs under
    int status;
    // Compared as a whole with standard error. In the table, status 2 comes with a message and 0
    // or 1 with none.
    std::string err;
};

// gtest prints a failing row through this operator. Words are quoted so that empty ones and blanks
// stay visible.
std::ostream &operator<<(std::ostream &os, const ExprCase &c)
{
    os << "[";
    // The limit matters for the row built by open_groups, which has 100002 words.
    for (size_t i = 0; i < c.argv.size() && i < 12; ++i)
        os << (i ? " " : "") << "'" << c.argv[i] << "'";
    // The number is that of all words, not of those left out.
    if (c.argv.size() > 12)
        os << " ... (" << c.argv.size() << " words)";
    return os << "]";
}

// test followed by COUNT opening parentheses and one operand.
std::vector<std::string> open_groups(size_t count)
{
    std::vector<std::string> words{"test"};
    // The groups are never closed, so the parser must go down COUNT levels before it could notice.
    // Each parenthesis also takes two bytes and a pointer of the space exec has for arguments, so
    // a far larger count could keep the program from starting.
    words.insert(words.end(), count, "(");
    words.push_back("a");
    return words;
}

class ListTextTestExpr : public ::testing::TestWithParam<ExprCase> {};

TEST_P(ListTextTestExpr, StatusAndMessage)
{
    const ExprCase &c = GetParam();
    // argv[0] goes through unchanged, which lets one table cover test, [, [[ and a name with a
    // path.
    RunResult r = run_quillon(c.argv);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
}

// Three words are compared at once only around a comparison operator: "( = )" compares two
// parentheses and gives 1, but in "-z -a -z" the first -z takes "-a" as its operand and the last
// word is left over. Precedence shows in "a -o b -a ''": read as a or (b and '') it gives 0, while
// strict left to right would give 1. In "a -o 1 -eq x" the left side is already true, yet the bad
// number still gives 2. In "[ ] ]" only the last word closes, so the first is a non-empty operand.
const ExprCase expression_cases[] = {
    // No expression, one word, and the "!" in front.
    {{"test"}, 1, ""},
    {{"test", ""}, 1, ""},
    {{"test", "a"}, 0, ""},
    {{"test", "!"}, 0, ""},
    {{"test", "!", ""}, 0, ""},
    {{"test", "!", "a"}, 1, ""},
    {{"test", "-n"}, 0, ""},
    {{"test", "-a"}, 0, ""},
    {{"test", "("}, 0, ""},
    {{"test", "!", "="}, 1, ""},
    // Three words with a binary operator in the middle are compared at once.
    {{"test", "a", "=", "a"}, 0, ""},
    {{"test", "a", "==", "b"}, 1, ""},
    {{"test", "!", "a", "=", "b"}, 0, ""},
    {{"test", "=", "=", "="}, 0, ""},
    {{"test", "(", "=", ")"}, 1, ""},
    {{"test", "-n", "=", "x"}, 1, ""},
    {{"test", "a", "!=", "b"}, 0, ""},
    {{"test", "a", "<", "b"}, 0, ""},
    {{"test", "b", "<", "a"}, 1, ""},
    {{"test", "b", ">", "a"}, 0, ""},
    {{"test", "-eq", "-eq", "-eq"}, 2, "test: -eq: bad number\n"},
    // Integers.
    {{"test", "1", "-eq", "01"}, 0, ""},
    {{"test", "1", "-eq", "x"}, 2, "test: x: bad number\n"},
    {{"test", "1x", "-eq", "1"}, 2, "test: 1x: bad number\n"},
    {{"test", " 12 ", "-eq", "12"}, 0, ""},
    {{"test", "", "-eq", "0"}, 0, ""},
    {{"test", "-1", "-lt", "0"}, 0, ""},
    {{"test", "2", "-ge", "2"}, 0, ""},
    {{"test", "3", "-le", "2"}, 1, ""},
    {{"test", "3", "-ne", "3"}, 1, ""},
    {{"test", "3", "-gt", "2"}, 0, ""},
    {{"test", "9223372036854775808", "-gt", "1"}, 2, "test: 9223372036854775808: out of range\n"},
    // Unary string operators take the next word, whatever it is.
    {{"test", "-z", ""}, 0, ""},
    {{"test", "-n", ""}, 1, ""},
    {{"test", "-z", "-z"}, 1, ""},
    {{"test", "-z", "-a", "-z"}, 2, "test: -z: unknown operand\n"},
    {{"test", "-t", "x"}, 2, "test: x: bad number\n"},
    {{"test", "-t", "4294967296"}, 1, ""},
    // Integers are 64-bit on every CPU, the 32-bit gateway's too.
    {{"test", "4294967296", "-gt", "4294967295"}, 0, ""},
    {{"test", "-9223372036854775808", "-lt", "9223372036854775807"}, 0, ""},
    {{"test", "9223372036854775808", "-eq", "0"}, 2, "test: 9223372036854775808: out of range\n"},
    // -a binds tighter than -o, ! tighter than -a; both sides are always read.
    {{"test", "a", "-a", "b"}, 0, ""},
    {{"test", "a", "-a", ""}, 1, ""},
    {{"test", "", "-o", "b"}, 0, ""},
    {{"test", "", "-o", ""}, 1, ""},
    {{"test", "a", "-o", "b", "-a", ""}, 0, ""},
    {{"test", "", "-a", "b", "-o", "c"}, 0, ""},
    {{"test", "!", "a", "-a", "b"}, 1, ""},
    {{"test", "!", "!", "a"}, 0, ""},
    {{"test", "!", "-n", "a"}, 1, ""},
    {{"test", "a", "-o", "1", "-eq", "x"}, 2, "test: x: bad number\n"},
    {{"test", "1", "-eq", "1", "-a", "b", "-lt", "2"}, 2, "test: b: bad number\n"},
    // Parentheses.
    {{"test", "(", "a", ")"}, 0, ""},
    {{"test", "(", "", ")"}, 1, ""},
    {{"test", "(", "", "-o", "b", ")", "-a", ""}, 1, ""},
    {{"test", "!", "(", "a", "=", "b", ")"}, 0, ""},
    {{"test", "(", "(", "a", ")", ")"}, 0, ""},
    {{"test", "(", "a"}, 2, "test: closing paren expected\n"},
    {{"test", "(", ")"}, 2, "test: closing paren expected\n"},
    // Nesting deep enough to overflow the stack of a recursive parser.
    {open_groups(100000), 2, "test: nesting too deep\n"},
    // Syntax errors.
    {{"test", "a", "b"}, 2, "test: b: unknown operand\n"},
    {{"test", "a", "=", "b", "c"}, 2, "test: c: unknown operand\n"},
    {{"test", "!", "-a", "b"}, 2, "test: b: unknown operand\n"},
    {{"test", "x", "-f"}, 2, "test: -f: unknown operand\n"},
    {{"test", "a", "-a"}, 2, "test: argument expected\n"},
    {{"test", "a", "-a", "!"}, 2, "test: argument expected\n"},
    {{"test", "a", "="}, 2, "test: =: argument expected\n"},
    {{"test", "a", "-o", "-z"}, 2, "test: -z: argument expected\n"},
    {{"test", "-z", "a", "-o", "-n"}, 2, "test: -n: argument expected\n"},
    {{"test", "(", "-f", ")"}, 2, "test: closing paren expected\n"},
    // [ and [[ need their closing word, which is not part of the expression.
    {{"[", "]"}, 1, ""},
    {{"[", "a", "]"}, 0, ""},
    {{"[", "1", "-lt", "2", "]"}, 0, ""},
    {{"[", "1", "-lt", "2"}, 2, "[: missing ]\n"},
    {{"["}, 2, "[: missing ]\n"},
    {{"[", "a", "]]"}, 2, "[: missing ]\n"},
    {{"[", "]", "]"}, 0, ""},
    {{"/usr/bin/[", "a", "=", "a", "]"}, 0, ""},
    {{"[[", "a", "]]"}, 0, ""},
    {{"[[", "]]"}, 1, ""},
    {{"[[", "a", "]"}, 2, "[[: missing ]]\n"},
    {{"test", "a", "]"}, 2, "test: ]: unknown operand\n"},
};

// Test names end in the row's index, as in Table/ListTextTestExpr.StatusAndMessage/0, so a row
// inserted in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Table, ListTextTestExpr, ::testing::ValuesIn(expression_cases));

// File tests, comparisons and access checks on a fixture of every file type, as root.
struct FileCase {
    std::vector<std::string> words;   // file names are relative to the fixture
    // Only 0 or 1 makes sense here, because the test also requires that no message appears.
    int status;
};

std::ostream &operator<<(std::ostream &os, const FileCase &c)
{
    for (const auto &w : c.words)
        os << w << " ";
    return os;
}

class ListTextTestFiles : public ::testing::TestWithParam<FileCase> {};

TEST_P(ListTextTestFiles, AsRoot)
{
    // The table expects root's rights, for example that -r succeeds on a file of mode 0000.
    // Another user would fail such rows for no fault of the program.
    ASSERT_EQ(geteuid(), 0u) << "these cases are written for root";
    SKIP_IF_EMULATED_AND_NAMES_A_DEVICE(GetParam().words);
    PrivateTmpfs fs;
    make_file_types(fs.path());
    make_file(fs / "readonly", "x", 0444);
    make_file(fs / "noperm", "x", 0000);
    make_file(fs / "noexec", "x", 0644);
    make_file(fs / "ownerexec", "x", 0100);
    // Root owns this file, and the owner bits grant nothing. That -x still gives 0 shows that one
    // execute bit in any class is enough for root.
    make_file(fs / "otherexec", "x", 0001);
    // Two files whose times differ only in nanoseconds.
    make_file(fs / "old", "", 0644);
    make_file(fs / "new", "", 0644);
    // The first element is the access time and the second the modification time. Both files share
    // second 1000 and differ by 100 ns, so a comparison of whole seconds would call them equal and
    // "new -nt old" would wrongly give 1.
    const timespec old_times[2] = {{1000, 100}, {1000, 100}};
    const timespec new_times[2] = {{1000, 200}, {1000, 200}};
    // The times are set after the files are made, since creating or writing a file sets them to
    // the current time.
    ASSERT_EQ(utimensat(AT_FDCWD, (fs / "old").c_str(), old_times, 0), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, (fs / "new").c_str(), new_times, 0), 0);

    std::vector<std::string> argv = {"test"};
    argv.insert(argv.end(), GetParam().words.begin(), GetParam().words.end());
    RunOptions options;
    // Makes the bare names in the rows refer to the fixture.
    options.cwd = fs.path();
    RunResult r = run_quillon(argv, options);
    EXPECT_EQ(r.status, GetParam().status);
    // A missing file is a plain false, status 1, and not an error with a message.
    EXPECT_EQ(r.err, "");
}

// Most operators follow symbolic links, -h and -L look at the link itself: for dangling, -e gives
// 1 but -h gives 0. For the same reason link and file count as the same file under -ef. In the
// last row -c is false for a block device and -b true, so the group gives 0.
const FileCase file_cases[] = {
    {{"-e", "file"}, 0}, {{"-e", "missing"}, 1}, {{"-e", "dangling"}, 1}, {{"-e", "dir"}, 0},
    {{"-f", "file"}, 0}, {{"-f", "dir"}, 1}, {{"-f", "link"}, 0}, {{"-f", "missing"}, 1},
    {{"-d", "dir"}, 0}, {{"-d", "file"}, 1},
    {{"-c", "chr"}, 0}, {{"-c", "blk"}, 1}, {{"-b", "blk"}, 0}, {{"-b", "chr"}, 1},
    {{"-p", "fifo"}, 0}, {{"-p", "file"}, 1}, {{"-S", "sock"}, 0}, {{"-S", "fifo"}, 1},
    {{"-h", "link"}, 0}, {{"-L", "link"}, 0}, {{"-h", "dangling"}, 0}, {{"-L", "dangling"}, 0},
    {{"-h", "file"}, 1}, {{"-L", "missing"}, 1},
    {{"-s", "file"}, 0}, {{"-s", "empty"}, 1}, {{"-s", "missing"}, 1},
    {{"-u", "setuid"}, 0}, {{"-u", "file"}, 1}, {{"-g", "setgid"}, 0}, {{"-g", "setuid"}, 1},
    {{"-k", "sticky"}, 0}, {{"-k", "dir"}, 1},
    {{"-O", "file"}, 0}, {{"-G", "file"}, 0}, {{"-O", "missing"}, 1},
    // Root reads and writes anything, and executes what has any execute bit.
    {{"-w", "readonly"}, 0}, {{"-r", "noperm"}, 0}, {{"-w", "noperm"}, 0},
    {{"-x", "noexec"}, 1}, {{"-x", "ownerexec"}, 0}, {{"-x", "otherexec"}, 0},
    {{"-x", "dir"}, 0}, {{"-r", "missing"}, 1},
    // Modification times to the nanosecond; a missing file compares false.
    {{"new", "-nt", "old"}, 0}, {{"old", "-nt", "new"}, 1}, {{"old", "-ot", "new"}, 0},
    {{"new", "-ot", "old"}, 1}, {{"old", "-nt", "old"}, 1}, {{"new", "-nt", "missing"}, 1},
    {{"missing", "-ot", "new"}, 1},
    {{"link", "-ef", "file"}, 0}, {{"file", "-ef", "empty"}, 1}, {{"file", "-ef", "missing"}, 1},
    // File tests inside longer expressions.
    {{"-f", "file", "-a", "-d", "dir"}, 0}, {{"!", "-e", "missing", "-a", "-p", "fifo"}, 0},
    {{"(", "-c", "blk", "-o", "-b", "blk", ")"}, 0},
};

INSTANTIATE_TEST_SUITE_P(Table, ListTextTestFiles, ::testing::ValuesIn(file_cases));

// Access checks for users other than root, decided by the mode bits: owner bits for the owner,
// group bits for the real, effective or a supplementary group, other bits for the rest.
struct AccessCase {
    // Only a label for failure output; it has no effect on the check.
    const char *what;
    Credentials who;
    // Words that begin with '-' are passed as they are, and the others become paths in the
    // fixture.
    std::vector<std::string> words;
    int status;
};

std::ostream &operator<<(std::ostream &os, const AccessCase &c)
{
    return os << c.what;
}

class ListTextTestAccess : public ::testing::TestWithParam<AccessCase> {};

TEST_P(ListTextTestAccess, AsOtherUser)
{
    PrivateTmpfs fs;
    // ASSERT_EQ in a lambda returns from the lambda only: a failed step is recorded, but the test
    // continues with the next file.
    auto owned = [&](const char *name, uid_t uid, gid_t gid, mode_t mode) {
        make_file(fs / name, "", mode);
        ASSERT_EQ(chown((fs / name).c_str(), uid, gid), 0);
        // The mode is set again after chown because Linux clears the set-user-ID bit of an
        // executable file when its owner is changed. Without this, setuid_root would end up as
        // 0755.
        ASSERT_EQ(chmod((fs / name).c_str(), mode), 0);
    };
    owned("mine_r", 1000, 3000, 0400);
    // The owner, 1000, gets no rights although group and others get all. Since the first matching
    // class decides, the owner must be refused.
    owned("mine_none_others_all", 1000, 1000, 0077);
    owned("group_r", 0, 2000, 0040);
    owned("group_x", 0, 2000, 0010);
    // The counterpart for groups: a member of 2000 is refused by the empty group bits, even though
    // others may read.
    owned("group_none_others_r", 0, 2000, 0004);
    owned("others_r", 0, 0, 0004);
    owned("others_w", 0, 0, 0002);
    owned("setuid_root", 0, 0, 04755);

    std::vector<std::string> argv = {"test"};
    for (const auto &w : GetParam().words)
        argv.push_back(w[0] == '-' ? w : fs / w);
    RunResult r = run_as(GetParam().who, argv);
    EXPECT_EQ(r.status, GetParam().status) << r.err;
    EXPECT_EQ(r.err, "");
}

// The order is real user, effective user, real group, effective group, then the supplementary
// groups.
const Credentials user = {1000, 1000, 1000, 1000, {}};
const Credentials user_in_2000 = {1000, 1000, 1000, 1000, {2000}};
const Credentials user_gid_2000 = {1000, 1000, 2000, 2000, {}};
// This and the next differ only in which of the two group IDs is 2000, so each kind of membership
// is tested alone.
const Credentials user_rgid_2000 = {1000, 1000, 2000, 1000, {}};
const Credentials user_egid_2000 = {1000, 1000, 1000, 2000, {}};
// Real root with an ordinary effective user. Writing mine_r, mode 0400, must be refused; a check
// of the real user would let root through.
const Credentials euid_user = {0, 1000, 0, 0, {}};
// The reverse: the effective root may write mine_r, but -O is false because the file belongs to
// 1000, which is only the real user.
const Credentials ruid_user = {1000, 0, 0, 0, {}};

// Permission checks and ownership checks treat groups differently. With 2000 as the real group
// only, -r on group_r gives 0 because any membership counts, while -G on the same file gives 1
// because it looks at the effective group alone.
const AccessCase access_cases[] = {
    {"owner may read", user, {"-r", "mine_r"}, 0},
    {"owner may not write", user, {"-w", "mine_r"}, 1},
    {"owner bits win over group and other bits", user, {"-r", "mine_none_others_all"}, 1},
    {"stranger to the group", user, {"-r", "group_r"}, 1},
    {"supplementary group", user_in_2000, {"-r", "group_r"}, 0},
    {"supplementary group, execute", user_in_2000, {"-x", "group_x"}, 0},
    {"primary group", user_gid_2000, {"-r", "group_r"}, 0},
    {"real group only", user_rgid_2000, {"-r", "group_r"}, 0},
    {"effective group only", user_egid_2000, {"-r", "group_r"}, 0},
    {"group bits, not other bits", user_in_2000, {"-r", "group_none_others_r"}, 1},
    {"other bits read", user, {"-r", "others_r"}, 0},
    {"other bits no write", user, {"-w", "others_r"}, 1},
    {"other bits write", user, {"-w", "others_w"}, 0},
    {"execute for others", user, {"-x", "setuid_root"}, 0},
    {"write denied to others", user, {"-w", "setuid_root"}, 1},
    {"effective user is checked", euid_user, {"-w", "mine_r"}, 1},
    {"effective root writes anything", ruid_user, {"-w", "mine_r"}, 0},
    {"-O uses the effective user", euid_user, {"-O", "mine_r"}, 0},
    {"-O not for the real user", ruid_user, {"-O", "mine_r"}, 1},
    {"-G uses the effective group", user_egid_2000, {"-G", "group_r"}, 0},
    {"-G not for the real group", user_rgid_2000, {"-G", "group_r"}, 1},
};

INSTANTIATE_TEST_SUITE_P(Table, ListTextTestAccess, ::testing::ValuesIn(access_cases));

TEST(ListTextTestTerminal, DescriptorOnTerminal)
{
    EXPECT_EQ(run_on_terminal({"test", "-t", "1"}, 80).status, 0);
    // Covers standard input and standard error in one run: -a gives 0 only if both are terminals.
    EXPECT_EQ(run_on_terminal({"test", "-t", "0", "-a", "-t", "2"}, 80).status, 0);
    // Descriptor 7 is not expected to be a terminal; that is a false result, status 1, and not an
    // error with status 2.
    EXPECT_EQ(run_on_terminal({"test", "-t", "7"}, 80).status, 1);
    EXPECT_EQ(run_quillon({"test", "-t", "1"}).status, 1);   // a pipe
}

}  // namespace
