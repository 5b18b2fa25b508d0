// End-to-end tests of echo, cat and sleep.
#include "run.h"
#include "text_support.h"

#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

using namespace testing_support;
using namespace text_tests;

namespace {

using namespace std::string_literals;

// Each row of a table becomes one test: gtest hands the row to the TEST_P body through GetParam(),
// and INSTANTIATE_TEST_SUITE_P binds the table to the class. The class itself holds no state, so
// rows cannot influence each other.
class ListTextEcho : public ::testing::TestWithParam<Case> {};

TEST_P(ListTextEcho, PrintsExactly)
{
    const Case &c = GetParam();
    // Only argv is passed on. A row that fills the input column would change nothing here.
    RunResult r = run_quillon(c.argv);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
}

// The columns are argv, standard input, expected output, expected errors and status. C++ halves
// the backslashes first, so "\\0101" reaches echo as \0101. In \0777 the digits 77 give 63, '?'; a
// third 7 would make 63 * 8 + 7 = 511, so it stays a plain character. In \0400 the value stops at
// 32, a blank, because the next step would be exactly 256. Expected texts with a zero byte need
// the s suffix: as a plain literal, "\0\n" would turn into an empty string.
const Case echo_cases[] = {
    {{"echo"}, "", "\n", "", 0},
    {{"echo", "a", "b"}, "", "a b\n", "", 0},
    {{"echo", "", ""}, "", " \n", "", 0},
    {{"echo", "-n", "hi"}, "", "-n hi\n", "", 0},
    {{"echo", "-e", "-E"}, "", "-e -E\n", "", 0},
    {{"echo", "a\\tb"}, "", "a\tb\n", "", 0},
    {{"echo", "\\a\\b\\f\\n\\r\\t\\v\\\\"}, "", "\a\b\f\n\r\t\v\\\n", "", 0},
    // \c ends all output at once: no newline, nothing of the later arguments.
    {{"echo", "a\\cb", "c"}, "", "a", "", 0},
    {{"echo", "x", "\\c"}, "", "x ", "", 0},
    // Octal: a digit 1 to 7 right after the backslash starts no escape; \0 followed by an octal
    // digit skips the 0 and reads up to three digits while the value stays below 256.
    {{"echo", "\\0101"}, "", "A\n", "", 0},
    {{"echo", "\\101"}, "", "\\101\n", "", 0},
    {{"echo", "\\7"}, "", "\\7\n", "", 0},
    {{"echo", "\\0377"}, "", "\xff\n", "", 0},
    {{"echo", "\\0777"}, "", "?7\n", "", 0},
    {{"echo", "\\0400"}, "", " 0\n", "", 0},
    {{"echo", "\\01017"}, "", "A7\n", "", 0},
    {{"echo", "\\0"}, "", "\0\n"s, "", 0},
    {{"echo", "\\08"}, "", "\0" "8\n"s, "", 0},
    {{"echo", "a\\0b"}, "", "a\0b\n"s, "", 0},
    // Hexadecimal: up to two digits, either case; no digit leaves the backslash and the x.
    {{"echo", "\\x41"}, "", "A\n", "", 0},
    {{"echo", "\\x4a\\x4A"}, "", "JJ\n", "", 0},
    {{"echo", "\\x414"}, "", "A4\n", "", 0},
    {{"echo", "\\xf"}, "", "\x0f\n", "", 0},
    {{"echo", "\\xg"}, "", "\\xg\n", "", 0},
    // Anything else is a backslash followed by the character itself.
    {{"echo", "\\q"}, "", "\\q\n", "", 0},
    {{"echo", "\\8"}, "", "\\8\n", "", 0},
    {{"echo", "\\e"}, "", "\\e\n", "", 0},
    {{"echo", "a\\"}, "", "a\\\n", "", 0},
    {{"echo", "\\", "b"}, "", "\\ b\n", "", 0},
};

INSTANTIATE_TEST_SUITE_P(Table, ListTextEcho, ::testing::ValuesIn(echo_cases));

TEST(ListTextEchoOutput, ClosedOrFullOutputGives255)
{
    // exec replaces the shell, so the status is the program's own. With >&- descriptor 1 is closed
    // and a write fails at once; /dev/full below accepts the open but fails each write for lack of
    // space. Both give 255 without a message, while cat reports a failed write in words.
    RunResult closed = run_shell("exec \"$Q\" echo hi >&-");
    EXPECT_EQ(closed.status, 255);
    EXPECT_EQ(closed.err, "");
    RunResult full = run_shell("exec \"$Q\" echo hi > /dev/full");
    EXPECT_EQ(full.status, 255);
    EXPECT_EQ(full.err, "");
}

TEST(ListTextEchoOutput, LongArgumentsArriveWhole)
{
    // The size exceeds the usual 64 KiB pipe buffer, so the output cannot leave in one piece, yet
    // stays below the 128 KiB that Linux allows for a single argument. The expected output has
    // 100000 + 2 + 100000 + 1 = 200003 bytes.
    std::string big(100000, 'z');
    RunResult r = run_quillon({"echo", big, "\\x41" + big});
    EXPECT_EQ(r.out, big + " A" + big + "\n");
    EXPECT_EQ(r.status, 0);
}

// cat: each case runs in a fresh tmpfs with the files a ("one\n"), b ("two\n"), loop -> loop,
// and the fixture's other file types.
class ListTextCat : public ::testing::TestWithParam<Case> {};

TEST_P(ListTextCat, CopiesFiles)
{
    const Case &c = GetParam();
    std::vector<std::string> texts = c.argv;
    // A device can be named in the arguments or in the expected texts, so all of them are gathered
    // for the check.
    texts.insert(texts.end(), {c.out, c.err});
    SKIP_IF_EMULATED_AND_NAMES_A_DEVICE(texts);
    PrivateTmpfs fs;
    // Supplies names the table uses but this body does not create, such as link, dangling, empty
    // and dir.
    make_file_types(fs.path());
    make_file(fs / "a", "one\n", 0644);
    make_file(fs / "b", "two\n", 0644);
    // The link points to itself, so opening it can only fail with ELOOP.
    ASSERT_EQ(symlink("loop", (fs / "loop").c_str()), 0);
    RunOptions options;
    // Running inside the fixture lets the rows use bare names, which the error messages then
    // repeat unchanged.
    options.cwd = fs.path();
    options.input = c.input;
    RunResult r = run_quillon(c.argv, options);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
}

// A bad operand does not stop the copy: "a missing b" still prints one and two, and the failure
// survives in status 1. A directory can be opened and fails only when read, hence its different
// message. After "--" the word -u is a file name.
const Case cat_cases[] = {
    {{"cat"}, "from stdin\n", "from stdin\n", "", 0},
    {{"cat", "-"}, "x", "x", "", 0},
    {{"cat", "a", "b"}, "", "one\ntwo\n", "", 0},
    {{"cat", "-u", "a"}, "", "one\n", "", 0},
    {{"cat", "a", "-", "b"}, "in\n", "one\nin\ntwo\n", "", 0},
    {{"cat", "empty", "a"}, "", "one\n", "", 0},
    {{"cat", "link"}, "", "hello\n", "", 0},
    {{"cat", "a", "missing", "b"}, "", "one\ntwo\n",
     "cat: can't open 'missing': No such file or directory\n", 1},
    {{"cat", "dangling"}, "", "", "cat: can't open 'dangling': No such file or directory\n", 1},
    {{"cat", "loop", "a"}, "", "one\n", "cat: can't open 'loop': Too many levels of symbolic links\n", 1},
    {{"cat", "dir", "a"}, "", "one\n", "cat: read error: Is a directory\n", 1},
    {{"cat", "--", "-u"}, "", "", "cat: can't open '-u': No such file or directory\n", 1},
};

INSTANTIATE_TEST_SUITE_P(Table, ListTextCat, ::testing::ValuesIn(cat_cases));

TEST(ListTextCatFiles, BinaryAndLargeContentUnchanged)
{
    PrivateTmpfs fs;
    std::string data;
    // The 7 extra bytes keep the size from being a multiple of any usual buffer size, so the last
    // read is a short one. The product may wrap, which is well defined for unsigned values, and
    // the pattern includes zero bytes.
    for (unsigned i = 0; i < 3 * 1024 * 1024 + 7; ++i)
        data += static_cast<char>((i * 7919u) >> 3);
    make_file(fs / "big", data, 0644);
    RunResult r = run_quillon({"cat", fs / "big", fs / "big"});
    EXPECT_EQ(r.status, 0);
    // EXPECT_TRUE instead of EXPECT_EQ keeps a failure from printing megabytes of binary data.
    EXPECT_TRUE(r.out == data + data) << "output of " << r.out.size() << " bytes differs";
    // Into a file, and from a pipe as standard input.
    RunResult to_file = run_shell("\"$Q\" cat < big > copy && cmp big copy && "
                                 "cat big | \"$Q\" cat - > copy2 && cmp big copy2 && "
                                 "\"$Q\" cat big >> copy2 && cat big big | cmp - copy2 && echo same",
                                 fs.path());
    // cmp is silent on equal files and && stops at the first failure, so "same" alone means that
    // all three comparisons held, the last one over the doubled content made by appending.
    EXPECT_EQ(to_file.out, "same\n");
    EXPECT_EQ(to_file.status, 0);
}

TEST(ListTextCatFiles, KernelFilesOfSizeZero)
{
    // Files in /proc report a size of 0 but have content, so a copy guided by the reported size
    // would print nothing.
    RunResult r = run_quillon({"cat", "/proc/version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, read_file("/proc/version"));
    // Without this, two empty strings would pass the comparison above.
    EXPECT_FALSE(r.out.empty());
}

TEST(ListTextCatFiles, UnreadableFileAsOtherUser)
{
    PrivateTmpfs fs;
    make_file(fs / "secret", "s", 0600);
    make_file(fs / "open", "o", 0644);
    // Mode 0600 leaves nothing for user 65534, who does not own the file. The second operand shows
    // that copying goes on afterwards.
    RunResult r = run_as({65534, 65534, 65534, 65534, {}}, {"cat", fs / "secret", fs / "open"});
    EXPECT_EQ(r.out, "o");
    EXPECT_EQ(r.err, "cat: can't open '" + (fs / "secret") + "': Permission denied\n");
    EXPECT_EQ(r.status, 1);
}

TEST(ListTextCatFiles, WriteErrorFails)
{
    PrivateTmpfs fs;
    make_file(fs / "a", "some text\n", 0644);
    RunResult r = run_shell("\"$Q\" cat a > /dev/full", fs.path());
    EXPECT_EQ(r.err, "cat: write error: No space left on device\n");
    EXPECT_EQ(r.status, 1);
}

TEST(ListTextCatFiles, FullFileSystemFails)
{
    PrivateTmpfs fs;
    std::string small = fs / "small";
    ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
    // The inner tmpfs holds 64 KiB and the source, four times as large, lies outside it. Unlike
    // with /dev/full, the first part fits and the error comes in the middle of the copy.
    ASSERT_EQ(run_shell("mount -t tmpfs -o size=64k small-fs '" + small + "'").status, 0);
    make_file(fs / "big", std::string(256 * 1024, 'b'), 0644);
    RunResult r = run_shell("\"$Q\" cat big > small/copy", fs.path());
    EXPECT_EQ(r.err, "cat: write error: No space left on device\n");
    EXPECT_EQ(r.status, 1);
    // The EXPECT checks above do not leave the test when they fail, so this line is still reached
    // and the inner mount is gone before fs ends.
    run_shell("umount '" + small + "'");
}

class ListTextSleep : public ::testing::TestWithParam<Case> {};

TEST_P(ListTextSleep, Operands)
{
    const Case &c = GetParam();
    RunResult r = run_quillon(c.argv);
    EXPECT_EQ(r.out, c.out);
    // "usage" in a row is a marker, not the expected text: the message only has to contain the
    // usage line.
    if (c.err == "usage")
        EXPECT_NE(r.err.find("Usage: sleep"), std::string::npos) << r.err;
    else
        EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
}

// The only accepted operand is 0, so the suite never waits. The upper limit is 2^32 - 1 =
// 4294967295, and the last row is the first value above it. No operand and two operands both lead
// to the usage message.
const Case sleep_cases[] = {
    {{"sleep", "0"}, "", "", "", 0},
    {{"sleep"}, "", "", "usage", 1},
    {{"sleep", "1", "x"}, "", "", "usage", 1},
    {{"sleep", "x"}, "", "", "sleep: invalid number 'x'\n", 1},
    {{"sleep", "-1"}, "", "", "sleep: invalid number '-1'\n", 1},
    {{"sleep", "1s"}, "", "", "sleep: invalid number '1s'\n", 1},
    {{"sleep", ""}, "", "", "sleep: invalid number ''\n", 1},
    {{"sleep", "4294967296"}, "", "", "sleep: number 4294967296 is not in 0..4294967295 range\n", 1},
};

INSTANTIATE_TEST_SUITE_P(Table, ListTextSleep, ::testing::ValuesIn(sleep_cases));

}  // namespace
