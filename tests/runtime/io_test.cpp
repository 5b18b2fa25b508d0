// Retrying I/O, copying between descriptors, reading lines and links.
#include "runtime/runtime.h"
#include "run.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace testing_support;

namespace {

// Exercises the runtime's copying, reading and path helpers on real files, pipes and devices.
// Tests that capture standard output or messages run in a child through run_in_child, which hands
// back both texts and the exit status; there a failed step shows as a non-zero return code. The
// other tests call the helpers directly and check return values and file contents. Input files are
// made through TempDir, and strings that the allocating helpers return are freed by the test that
// asked for them.
int open_text(const TempDir &dir, const std::string &name, const std::string &content)
{
    dir.write(name, content);
    return open((dir / name).c_str(), O_RDONLY);
}

TEST(CopyFdBytes, StopsAtEndOfFileBeforeTheSize)
{
    // In a child, so that a stray warning shows; into a file and into a pipe.
    TempDir dir;
    // Four bytes against a requested 10: the result must be the count really copied, not -1.
    dir.write("in", "abcd");
    RunResult r = run_in_child([&] {
        running_applet_name = "app";
        int in = open((dir / "in").c_str(), O_RDONLY);
        int out = open((dir / "out").c_str(), O_WRONLY | O_CREAT, 0600);
        // The first copy leaves the offset of in at 4, so without the rewind the second copy would
        // find end of file at once. Codes 2 and 3 tell which of the two copies failed.
        if (copy_fd_bytes(in, out, 10) != 4 || lseek(in, 0, SEEK_SET) != 0)
            return 2;
        return copy_fd_bytes(in, 1, 10) == 4 ? 0 : 3;
    });
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "abcd");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir.read("out"), "abcd");
}

TEST(CopyFdBytes, CopiesExactlyTheSizeAcrossBuffers)
{
    TempDir dir;
    std::string data(10000, 'x');
    // The alphabet repeats every 26 bytes and 4096 is no multiple of 26, so a 4096-byte block that
    // was lost, repeated or swapped changes the text.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>('a' + i % 26);
    int in = open_text(dir, "in", data);
    int out = open((dir / "out").c_str(), O_WRONLY | O_CREAT, 0600);
    // The copy may not read ahead: a byte taken from in beyond 5000 would be missing from the
    // following copy, which must also return 5000.
    EXPECT_EQ(copy_fd_bytes(in, out, 5000), 5000);
    EXPECT_EQ(dir.read("out"), data.substr(0, 5000));
    EXPECT_EQ(copy_fd_to_eof(in, out), 5000);   // the rest is still there
    EXPECT_EQ(dir.read("out"), data);
    close(in);
    close(out);
}

TEST(CopyFdBytes, NegativeDescriptors)
{
    TempDir dir;
    int in = open_text(dir, "in", std::string(9000, 'z'));
    EXPECT_EQ(copy_fd_to_eof(in, -1), 9000);   // discarded, but counted
    // A missing source is a failure, not an empty input, which would give 0.
    EXPECT_EQ(copy_fd_to_eof(-1, 1), -1);
    close(in);
}

TEST(CopyFdBytes, ReadAndWriteErrors)
{
    RunResult r = run_in_child([] {
        running_applet_name = "app";
        int dir = open("/", O_RDONLY | O_DIRECTORY);
        // Reading a directory fails with EISDIR, and with no destination the failure can only come
        // from the read.
        if (copy_fd_to_eof(dir, -1) != -1)
            return 2;
        int zero = open("/dev/zero", O_RDONLY);
        int full = open("/dev/full", O_WRONLY);
        // /dev/zero never ends and /dev/full refuses each write with ENOSPC, so the size bounds
        // the reading and only the write can fail.
        return copy_fd_bytes(zero, full, 100) == -1 ? 0 : 3;
    });
    EXPECT_EQ(r.err, "app: read error: Is a directory\napp: write error: No space left on device\n");
    EXPECT_EQ(r.status, 0);
}

TEST(CopyFdBytes, FromRegularFilesToAnyDestination)
{
    TempDir dir;
    std::string data(100000, 'x');
    for (size_t i = 0; i < data.size(); i += 7)
        data[i] = static_cast<char>('0' + i % 10);
    dir.write("in", data);
    // Into a pipe, read by a child, and onto the end of an appended file.
    RunResult r = run_in_child([&] {
        int in = open((dir / "in").c_str(), O_RDONLY);
        // 70000 bytes exceed the 65536 a Linux pipe holds by default, so the copy has to continue
        // across a full pipe while the parent drains it.
        return copy_fd_bytes(in, 1, 70000) == 70000 ? 0 : 1;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, data.substr(0, 70000));
    dir.write("out", "head:");
    int in = open((dir / "in").c_str(), O_RDONLY);
    // Linux refuses sendfile and copy_file_range into an O_APPEND descriptor, so a copy made that
    // way needs plain reads and writes to fall back on.
    int out = open((dir / "out").c_str(), O_WRONLY | O_APPEND);
    EXPECT_EQ(copy_fd_to_eof(in, out), 100000);
    EXPECT_EQ(dir.read("out"), "head:" + data);
    close(in);
    close(out);
}

TEST(CopyFdBytes, FilesThatReportNoSize)
{
    // /proc files say they are empty; their contents must still be copied.
    RunResult r = run_in_child([] {
        int in = open("/proc/self/status", O_RDONLY);
        return copy_fd_to_eof(in, 1) > 0 ? 0 : 1;
    });
    EXPECT_EQ(r.status, 0);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.out.rfind("Name:", 0), 0u) << r.out;
}

TEST(CopyFdBytes, WriteErrorFromARegularFile)
{
    TempDir dir;
    dir.write("in", "some bytes");
    RunResult r = run_in_child([&] {
        running_applet_name = "app";
        int in = open((dir / "in").c_str(), O_RDONLY);
        int full = open("/dev/full", O_WRONLY);
        return copy_fd_to_eof(in, full) == -1 ? 0 : 1;
    });
    EXPECT_EQ(r.err, "app: write error: No space left on device\n");
    EXPECT_EQ(r.status, 0);
}

TEST(ReadFully, GathersShortReadsUntilEndOfFile)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write(p[1], "abc", 3), 3);
    // Without this close read_fully would wait for the other five bytes of the buffer instead of
    // seeing end of file.
    close(p[1]);
    char buffer[8];
    EXPECT_EQ(read_fully(p[0], buffer, sizeof buffer), 3);
    EXPECT_EQ(read_and_close(p[0], buffer, sizeof buffer), 0);
    EXPECT_LT(read_file_into("/nonexistent", buffer, sizeof buffer), 0);
}

TEST(ReadLineAlloc, SplitsAtNewlineAndNul)
{
    TempDir dir;
    std::string long_line(200, 'q');
    // The explicit length 3 keeps the NUL inside "c\0d"; converting the bare literal would stop
    // after the "c".
    dir.write("f", std::string("ab\n") + std::string("c\0d", 3) + "\n" + long_line + "\nlast");
    FILE *f = fopen((dir / "f").c_str(), "r");
    ASSERT_NE(f, nullptr);
    struct Expected {
        std::string text;
    } expected[] = {{"ab\n"}, {std::string("c\0", 2)}, {"d\n"}, {long_line + "\n"}, {"last"}};
    for (const Expected &e : expected) {
        size_t length = 0;
        char *line = read_line_alloc(f, &length);
        ASSERT_NE(line, nullptr);
        // The terminator counts in the length, NUL included: "c\0" has length 2. A comparison as C
        // strings would miss that.
        EXPECT_EQ(std::string(line, length), e.text);
        EXPECT_EQ(line[length], '\0');
        free(line);
    }
    size_t length = 99;
    EXPECT_EQ(read_line_alloc(f, &length), nullptr);
    fclose(f);
}

TEST(ReadLineAlloc, StrippedDropsOnlyTheNewline)
{
    TempDir dir;
    // The empty middle line must come back as an empty string, because null means end of file.
    dir.write("f", "one\n\ntwo");
    FILE *f = fopen((dir / "f").c_str(), "r");
    const char *expected[] = {"one", "", "two"};
    for (const char *e : expected) {
        char *line = read_line_alloc_stripped(f);
        ASSERT_NE(line, nullptr);
        EXPECT_STREQ(line, e);
        free(line);
    }
    EXPECT_EQ(read_line_alloc_stripped(f), nullptr);
    fclose(f);
}

TEST(ReadLinkAlloc, GrowsPastItsFirstBuffer)
{
    TempDir dir;
    // readlink cuts a long target silently, so a result that just fills the buffer may be
    // incomplete. Lengths 79, 80 and 81 test both sides of such an exact fit.
    for (size_t n : {1, 79, 80, 81, 200}) {
        std::string target(n, 't');
        std::string name = "l";
        name += std::to_string(n);
        std::string link = dir / name;
        ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
        char *got = read_link_alloc(link.c_str());
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got, target);
        free(got);
    }
    EXPECT_EQ(read_link_alloc(dir.path().c_str()), nullptr);
}

TEST(GetcwdAlloc, LongDirectory)
{
    TempDir dir;
    std::string deep = dir.path();
    for (int i = 0; i < 10; ++i) {
        deep += "/" + std::string(40, 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    }
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(deep.c_str()), 0);
    char *cwd = getcwd_alloc(nullptr);
    // The working directory belongs to the whole process. It is restored before the assertion on
    // cwd, which could leave the test early and strand later tests in the deep directory.
    EXPECT_EQ(chdir(saved), 0);
    ASSERT_NE(cwd, nullptr);
    EXPECT_EQ(cwd, deep);
    free(cwd);
}

TEST(PollRetrying, ReportsReadiness)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write(p[1], "x", 1), 1);
    pollfd fd{p[0], POLLIN, 0};
    EXPECT_EQ(poll_retrying(&fd, 1, 0), 1);
    close(p[0]);
    close(p[1]);
}

}  // namespace
