// End-to-end tests of ls on a fixture of every file type in a private tmpfs: collection order
// (reverse, never sorted), styles and columns, the long format, and its failures.
#include "run.h"
#include "text_support.h"

#include <cstdio>
#include <dirent.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace testing_support;
using namespace text_tests;

namespace {

// Names in the order the directory itself gives them.
std::vector<std::string> directory_order(const std::string &path)
{
    std::vector<std::string> names;
    DIR *d = opendir(path.c_str());
    while (struct dirent *de = readdir(d))
        names.push_back(de->d_name);
    closedir(d);
    return names;
}

// The fixture of every file type, plus: a .. e (empty files), dir1 holding inner, d2 holding b2,
// hid holding only .h, emptydir, dlink -> dir1, loop -> loop, and names with a control character
// and a blank.
void make_ls_fixture(const PrivateTmpfs &fs)
{
    make_file_types(fs.path());
    ASSERT_EQ(chmod((fs / "sock").c_str(), 0755), 0);
    for (const char *name : {"a", "b", "c", "d", "e", "alpha", "cc"})
        make_file(fs / name, "", 0644);
    for (const char *dir : {"dir1", "d2", "hid", "emptydir"})
        ASSERT_EQ(mkdir((fs / dir).c_str(), 0755), 0);
    make_file(fs / "dir1/inner", "", 0644);
    make_file(fs / "d2/b2", "", 0644);
    make_file(fs / "hid/.h", "", 0644);
    ASSERT_EQ(symlink("dir1", (fs / "dlink").c_str()), 0);
    ASSERT_EQ(symlink("loop", (fs / "loop").c_str()), 0);
    make_file(fs / "esc\033[2Jname", "", 0644);
    make_file(fs / "two words", "", 0644);
    make_file(fs / "huge", "", 0644);
    ASSERT_EQ(truncate((fs / "huge").c_str(), 5LL << 30), 0);   // sparse: no memory used
}

struct LsCase {
    std::vector<std::string> argv;
    std::string columns;   // COLUMNS in the environment, if not empty
    std::string out;
    std::string err;
    int status;
};

std::ostream &operator<<(std::ostream &os, const LsCase &c)
{
    for (const auto &a : c.argv)
        os << a << " ";
    return os << (c.columns.empty() ? "" : "COLUMNS=" + c.columns);
}

class ListTextLs : public ::testing::TestWithParam<LsCase> {};

TEST_P(ListTextLs, Lists)
{
    const LsCase &c = GetParam();
    std::vector<std::string> texts = c.argv;
    texts.insert(texts.end(), {c.out, c.err});
    SKIP_IF_EMULATED_AND_NAMES_A_DEVICE(texts);
    PrivateTmpfs fs;
    make_ls_fixture(fs);
    RunOptions options;
    options.cwd = fs.path();
    options.env = {"PATH=/usr/bin:/bin", "LANG=C"};
    if (!c.columns.empty())
        options.env.push_back("COLUMNS=" + c.columns);
    RunResult r = run_quillon(c.argv, options);
    EXPECT_EQ(r.out, c.out);
    if (c.err == "usage")
        EXPECT_NE(r.err.find("Usage: ls"), std::string::npos) << r.err;
    else
        EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
}

// Long lines: mode, links, owner and group, size (or major, minor), name; no date.
const LsCase ls_cases[] = {
    // Operands come out in the reverse of the order given; not a terminal: one per line.
    {{"ls", "a", "b", "c"}, "", "c\nb\na\n", "", 0},
    {{"ls", "file", "empty", "fifo"}, "", "fifo\nempty\nfile\n", "", 0},
    {{"ls", "-d", "dir1", "file"}, "", "file\ndir1\n", "", 0},
    {{"ls", "-d"}, "", ".\n", "", 0},
    {{"ls", "-gk", "file"}, "", "file\n", "", 0},
    {{"ls", "-n", "file"}, "", "file\n", "", 0},
    {{"ls", "two words", "esc\033[2Jname"}, "", "esc\033[2Jname\ntwo words\n", "", 0},
    // Files first as one group, then each directory with its header.
    {{"ls", "dir1"}, "", "inner\n", "", 0},
    {{"ls", "dir1/"}, "", "inner\n", "", 0},
    {{"ls", "dir1", "file"}, "", "file\n\ndir1:\ninner\n", "", 0},
    {{"ls", "dir1", "d2"}, "", "d2:\nb2\n\ndir1:\ninner\n", "", 0},
    {{"ls", "emptydir", "file"}, "", "file\n\nemptydir:\n", "", 0},
    {{"ls", "emptydir"}, "", "", "", 0},
    {{"ls", "missing", "dir1"}, "", "dir1:\ninner\n", "ls: missing: No such file or directory\n", 1},
    {{"ls", "a", "missing", "b"}, "", "b\na\n", "ls: missing: No such file or directory\n", 1},
    // Hidden names: -a shows them with . and .., -A without; -x clears -a but not -A, which the
    // option string places after it.
    {{"ls", "hid"}, "", "", "", 0},
    {{"ls", "-A", "hid"}, "", ".h\n", "", 0},
    {{"ls", "-a", "-x", "hid"}, "", "", "", 0},
    {{"ls", "-x", "-a", "hid"}, "", "", "", 0},
    {{"ls", "-A", "-x", "hid"}, "", ".h\n", "", 0},
    {{"ls", "-d", "-x", "dir1"}, "", "inner\n", "", 0},
    // Symbolic links: followed as operands except in the long style and always with -L.
    {{"ls", "dlink"}, "", "inner\n", "", 0},
    {{"ls", "-l", "dlink"}, "", "lrwxrwxrwx    1 0        0               4 dlink -> dir1\n", "", 0},
    {{"ls", "-l", "dangling"}, "", "lrwxrwxrwx    1 0        0               7 dangling -> nowhere\n", "", 0},
    {{"ls", "-lL", "link"}, "", "-rw-r--r--    1 0        0               6 link\n", "", 0},
    {{"ls", "-L", "dangling"}, "", "", "ls: dangling: No such file or directory\n", 1},
    {{"ls", "dangling"}, "", "", "ls: dangling: No such file or directory\n", 1},
    {{"ls", "loop"}, "", "", "ls: loop: Too many levels of symbolic links\n", 1},
    {{"ls", "-l", "loop"}, "", "lrwxrwxrwx    1 0        0               4 loop -> loop\n", "", 0},
    // The long format.
    {{"ls", "-l", "file", "link", "chr"}, "",
     "crw-r--r--    1 0        0          1,   3 chr\n"
     "lrwxrwxrwx    1 0        0               4 link -> file\n"
     "-rw-r--r--    1 0        0               6 file\n", "", 0},
    {{"ls", "-l", "bigdev", "blk", "fifo", "sock"}, "",
     "srwxr-xr-x    1 0        0               0 sock\n"
     "prw-r--r--    1 0        0               0 fifo\n"
     "brw-r--r--    1 0        0          7,   0 blk\n"
     "brw-r--r--    1 0        0        300, 70000 bigdev\n", "", 0},
    {{"ls", "-l", "huge"}, "", "-rw-r--r--    1 0        0       5368709120 huge\n", "", 0},
    {{"ls", "-ln", "file"}, "", "-rw-r--r--    1 0        0               6 file\n", "", 0},
    {{"ls", "-l", "-1", "file"}, "", "-rw-r--r--    1 0        0               6 file\n", "", 0},
    {{"ls", "-1", "-l", "file"}, "", "-rw-r--r--    1 0        0               6 file\n", "", 0},
    {{"ls", "-l", "-C", "file"}, "", "-rw-r--r--    1 0        0               6 file\n", "", 0},
    {{"ls", "-l", "setuid", "setuid_rw", "setgid", "setgid_rw"}, "",
     "-rw-r-Sr--    1 0        0               0 setgid_rw\n"
     "-rwxr-sr-x    1 0        0               0 setgid\n"
     "-rwSr--r--    1 0        0               0 setuid_rw\n"
     "-rwsr-xr-x    1 0        0               0 setuid\n", "", 0},
    {{"ls", "-ld", "sticky", "sticky_noexec", "dir1"}, "",
     "drwxr-xr-x    2 0        0              60 dir1\n"
     "drwxrwxr-T    2 0        0              40 sticky_noexec\n"
     "drwxrwxrwt    2 0        0              40 sticky\n", "", 0},
    {{"ls", "-l", "dir1"}, "", "-rw-r--r--    1 0        0               0 inner\n", "", 0},
    {{"ls", "-s", "file", "empty"}, "", "   0 empty\n   4 file\n", "", 0},
    {{"ls", "-ls", "file"}, "", "   4 -rw-r--r--    1 0        0               6 file\n", "", 0},
    // Columns: the widest name plus 2 per column, as many columns as the width holds, filled
    // down the columns (-x: across the rows).
    {{"ls", "-C", "a", "b", "c", "d", "e"}, "", "e  d  c  b  a\n", "", 0},
    {{"ls", "-C", "a", "b", "c", "d", "e"}, "9", "e  c  a\nd  b\n", "", 0},
    {{"ls", "-Cx", "a", "b", "c", "d", "e"}, "9", "e  d  c\nb  a\n", "", 0},
    {{"ls", "-C", "a", "b", "c", "d", "e"}, "8", "e  b\nd  a\nc\n", "", 0},
    {{"ls", "-C", "a", "b", "c", "d", "e"}, "5", "e\nd\nc\nb\na\n", "", 0},
    {{"ls", "-C", "alpha", "b", "cc"}, "20", "cc     alpha\nb\n", "", 0},
    {{"ls", "-C", "-s", "a", "b"}, "", "   0 b     0 a\n", "", 0},
    // Options apply in the order of the option string, not of the command line: -1 wins.
    {{"ls", "-1", "-C", "a", "b"}, "", "b\na\n", "", 0},
    {{"ls", "-C", "dir1", "d2"}, "", "d2:\nb2\n\ndir1:\ninner\n", "", 0},
    // Bad options.
    {{"ls", "-R"}, "", "", "usage", 1},
};

INSTANTIATE_TEST_SUITE_P(Table, ListTextLs, ::testing::ValuesIn(ls_cases));

TEST(ListTextLsOrder, DirectoryEntriesInReverseOfReadingOrder)
{
    PrivateTmpfs fs;
    ASSERT_EQ(mkdir((fs / "many").c_str(), 0755), 0);
    for (const char *name : {"m", "q", "a", "z", ".dot", "k"})
        make_file(fs / "many/" + name, "", 0644);
    std::vector<std::string> order = directory_order(fs / "many");
    std::string all, visible, hidden;
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        all += *it + "\n";
        if ((*it)[0] != '.')
            visible += *it + "\n";
        else if (*it != "." && *it != "..")
            hidden += *it + "\n";
    }
    RunOptions options;
    options.cwd = fs / "many";
    EXPECT_EQ(run_quillon({"ls"}, options).out, visible);
    EXPECT_EQ(run_quillon({"ls", "-a"}, options).out, all);
    std::string almost_all;
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        if (*it != "." && *it != "..")
            almost_all += *it + "\n";
    EXPECT_EQ(run_quillon({"ls", "-A", "."}, options).out, almost_all);
}

TEST(ListTextLsFields, InodeNumbers)
{
    PrivateTmpfs fs;
    make_file(fs / "f", "", 0644);
    struct stat st;
    ASSERT_EQ(stat((fs / "f").c_str(), &st), 0);
    char expected[64];
    std::snprintf(expected, sizeof expected, "%7lu f\n", static_cast<unsigned long>(st.st_ino));
    RunOptions options;
    options.cwd = fs.path();
    EXPECT_EQ(run_quillon({"ls", "-i", "f"}, options).out, expected);
    // In columns an inode adds 8 to the column width: two names of one letter need 1 + 2 + 8
    // each, which 21 columns do not hold.
    options.env = {"PATH=/usr/bin:/bin", "COLUMNS=22"};
    make_file(fs / "g", "", 0644);
    ASSERT_EQ(stat((fs / "g").c_str(), &st), 0);
    char expected_g[64];
    std::snprintf(expected_g, sizeof expected_g, "%7lu g", static_cast<unsigned long>(st.st_ino));
    RunResult r = run_quillon({"ls", "-Ci", "f", "g"}, options);
    EXPECT_EQ(r.out.substr(0, 11), std::string(expected_g) + "  ");
    EXPECT_EQ(r.out.size(), 11u + 9u + 1u);
    options.env = {"PATH=/usr/bin:/bin", "COLUMNS=21"};
    EXPECT_EQ(run_quillon({"ls", "-Ci", "f", "g"}, options).out.size(), 2 * (9u + 1u));
}

TEST(ListTextLsTerminal, ColumnsFromTheTerminalWidth)
{
    PrivateTmpfs fs;
    make_ls_fixture(fs);
    RunResult r = run_on_terminal({"ls", "a", "b", "c", "d", "e"}, 9, fs.path());
    EXPECT_EQ(r.out, "e  c  a\nd  b\n");
    EXPECT_EQ(r.status, 0);
    r = run_on_terminal({"ls", "a", "b", "c", "d", "e"}, 100, fs.path());
    EXPECT_EQ(r.out, "e  d  c  b  a\n");
    r = run_on_terminal({"ls", "-1", "a", "b"}, 100, fs.path());
    EXPECT_EQ(r.out, "b\na\n");
}

TEST(ListTextLsTerminal, ControlCharactersShownAsQuestionMarks)
{
    PrivateTmpfs fs;
    make_ls_fixture(fs);
    ASSERT_EQ(symlink("to\007bell", (fs / "blink").c_str()), 0);
    RunResult r = run_on_terminal({"ls", "-1", "esc\033[2Jname", "two words"}, 80, fs.path());
    EXPECT_EQ(r.out, "two words\nesc?[2Jname\n");
    // C1 controls too (0x9b is a one-byte CSI); 0xa0 and above are printable in 8-bit sets.
    for (const char *name : {"c1\x9b" "2J\x80\x9f", "del\x7f", "hi\xa0\xff"})
        make_file(fs / name, "", 0644);
    r = run_on_terminal({"ls", "-1", "c1\x9b" "2J\x80\x9f", "del\x7f", "hi\xa0\xff"}, 80, fs.path());
    EXPECT_EQ(r.out, "hi\xa0\xff\ndel?\nc1?2J??\n");
    r = run_on_terminal({"ls", "-l", "blink"}, 80, fs.path());
    EXPECT_EQ(r.out, "lrwxrwxrwx    1 0        0               7 blink -> to?bell\n");
    // The header of a listed directory is a name too.
    ASSERT_EQ(mkdir((fs / "dir\033[2J").c_str(), 0755), 0);
    make_file(fs / "dir\033[2J/in", "", 0644);
    r = run_on_terminal({"ls", "-1", "dir\033[2J", "file"}, 80, fs.path());
    EXPECT_EQ(r.out, "file\n\ndir?[2J:\nin\n");
}

TEST(ListTextLsFailures, OutputWriteError)
{
    PrivateTmpfs fs;
    make_file(fs / "f", "", 0644);
    RunResult r = run_shell("\"$Q\" ls f > /dev/full", fs.path());
    EXPECT_EQ(r.err, "ls: standard output: No space left on device\n");
    EXPECT_EQ(r.status, 1);
}

TEST(ListTextLsFailures, UnreadableDirectory)
{
    PrivateTmpfs fs;
    ASSERT_EQ(mkdir((fs / "locked").c_str(), 0700), 0);
    make_file(fs / "open", "", 0644);
    const Credentials nobody = {65534, 65534, 65534, 65534, {}};
    RunResult r = run_as(nobody, {"ls", fs / "locked"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ls: can't open '" + (fs / "locked") + "': Permission denied\n");
    EXPECT_EQ(r.status, 1);
    // The other operands are still listed, headers included.
    r = run_as(nobody, {"ls", fs / "locked", fs / "open"});
    EXPECT_EQ(r.out, fs / "open" + "\n\n" + (fs / "locked") + ":\n");
    EXPECT_EQ(r.status, 1);
    // A directory that can be read but not searched: the names are there, their status is not.
    ASSERT_EQ(mkdir((fs / "nosearch").c_str(), 0755), 0);
    make_file(fs / "nosearch/f", "", 0644);
    ASSERT_EQ(chmod((fs / "nosearch").c_str(), 0744), 0);
    r = run_as(nobody, {"ls", fs / "nosearch"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ls: " + (fs / "nosearch/f") + ": Permission denied\n");
    EXPECT_EQ(r.status, 1);
}

}  // namespace
