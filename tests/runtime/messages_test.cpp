// The message format, fatal exits and the wrappers that report in it.
#include "runtime/net.h"
#include "runtime/runtime.h"
#include "emulation.h"
#include "run.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <netdb.h>
#include <sys/time.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace testing_support;

namespace {

// Runs code that prints or exits in a forked child and compares the exact text and exit status
// that come back. in_child sets the applet name that prefixes warnings and fatal messages, and
// returns 0 after the body, so another status means that the body ended the process itself. A
// table of MessageCase rows drives one parameterized test, and separate tests cover stream order,
// the exit delay, standard output and the allocation wrappers. Globals that a row sets, such as
// failure_exit_code, change in its child alone and cannot affect the next row.
RunResult in_child(const std::function<void()> &body, bool merge = false)
{
    return run_in_child(
        [&] {
            running_applet_name = "app";
            body();
            return 0;
        },
        {}, merge);
}

// One row: what names the generated test, body runs in the child, and err is the whole expected
// standard error. A status of 0 means that the helper returned to its caller.
struct MessageCase {
    const char *what;
    std::function<void()> body;
    std::string err;
    int status;
};

class Messages : public testing::TestWithParam<MessageCase> {};

TEST_P(Messages, WritesOneLine)
{
    const MessageCase &c = GetParam();
    // The prefix matches both rows, "ioctl" and "ioctl fmt", so renaming either one would lose the
    // skip.
    if (std::string(c.what).starts_with("ioctl"))
        GATEWAY_SKIP_IF_EMULATED("the emulator answers an unknown request number with ENOSYS");
    RunResult r = in_child(c.body);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
}

// The errno rows fix when the system's text is added. With errno 0 there is no suffix at all. An
// empty format drops the separator as well, giving "app: Permission denied", while the format "%s"
// with an empty argument keeps it, giving "app: : Permission denied": the format decides, not the
// formatted result.
INSTANTIATE_TEST_SUITE_P(
    Runtime, Messages,
    testing::Values(
        MessageCase{"warn", [] { warn_msg("x %d", 5); }, "app: x 5\n", 0},
        MessageCase{"null format", [] { warn_msg(nullptr); }, "app: \n", 0},
        MessageCase{"errno 0", [] { errno = 0; warn_errno("can't open '%s'", "/x"); },
                    "app: can't open '/x'\n", 0},
        MessageCase{"errno text",
                    [] { errno = ENOENT; warn_errno("can't open '%s'", "/x"); },
                    "app: can't open '/x': No such file or directory\n", 0},
        MessageCase{"empty format", [] { errno = EACCES; fatal_errno(""); },
                    "app: Permission denied\n", 1},
        MessageCase{"empty argument", [] { errno = EACCES; warn_errno("%s", ""); },
                    "app: : Permission denied\n", 0},
        MessageCase{"fatal", [] { fatal_msg("bad"); }, "app: bad\n", 1},
        MessageCase{"exit code", [] { failure_exit_code = 243; fatal_msg("gone"); },
                    "app: gone\n", 243},
        MessageCase{"line end", [] { message_line_end = "\r\n"; warn_msg("m"); }, "app: m\r\n", 0},
        MessageCase{"resolver", [] { last_resolver_status = resolver_host_not_found; fatal_resolver_msg("lookup"); },
                    "app: lookup: Unknown host\n", 1},
        MessageCase{"open", [] { open_or_die("/nonexistent/f", O_RDONLY); },
                    "app: can't open '/nonexistent/f': No such file or directory\n", 1},
        MessageCase{"open warn",
                    [] {
                        if (open_or_warn("/nonexistent/f", O_RDONLY) != -1)
                            _exit(9);   // an expectation here would stay in the child
                    },
                    "app: can't open '/nonexistent/f': No such file or directory\n", 0},
        MessageCase{"chdir", [] { chdir_or_die("/nonexistent"); },
                    "app: chdir(/nonexistent): No such file or directory\n", 1},
        MessageCase{"stat", [] { struct stat st; stat_or_die("/nonexistent", &st); },
                    "app: can't stat '/nonexistent': No such file or directory\n", 1},
        MessageCase{"socket", [] { socket_or_die(-1, SOCK_STREAM, 0); },
                    "app: socket: Address family not supported by protocol\n", 1},
        MessageCase{"ioctl", [] { ioctl_or_die(-1, 0, nullptr, "SIOCGIFFLAGS"); },
                    "app: SIOCGIFFLAGS: Bad file descriptor\n", 1},
        MessageCase{"ioctl fmt", [] { ioctl_or_die_fmt(-1, 0, nullptr, "ioctl %s", "eth0"); },
                    "app: ioctl eth0: Bad file descriptor\n", 1},
        MessageCase{"short write",
                    [] {
                        int fd = open("/dev/full", O_WRONLY);
                        // /dev/full opens normally but refuses the data, and the message then
                        // carries no errno text.
                        write_or_die(fd, "abc", 3);
                    },
                    "app: short write\n", 1},
        MessageCase{"not a link",
                    [] {
                        // Status 9 differs from the expected 0, so a wrong return value fails the
                        // row in the parent.
                        if (read_link_or_warn("/") != nullptr)
                            _exit(9);
                    },
                    "app: /: cannot read link (not a symlink?)\n", 0},
        MessageCase{"stdout flush fails",
                    [] {
                        freopen("/dev/full", "w", stdout);
                        // The byte stays in the stdio buffer, so this call succeeds and the
                        // device's error appears only at the flush, which must turn the requested
                        // exit code 0 into 1.
                        fputs("x", stdout);
                        flush_stdout_and_exit(0);
                    },
                    "app: standard output: No space left on device\n", 1}),
    [](const testing::TestParamInfo<MessageCase> &info) {
        std::string name = info.param.what;
        // Test names may hold only letters, digits and underscores, so "errno 0" becomes
        // "errno_0". Two rows must not differ in punctuation alone, or their names would collide.
        for (char &ch : name)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

TEST(Messages, StandardOutputComesFirstIntoAPipe)
{
    // Both streams share one pipe: buffered output must be flushed before the message.
    RunResult r = in_child(
        [] {
            // Stdio buffers a pipe fully, so unless warn_msg flushes, this text would come out
            // after the message.
            fputs("partial line, ", stdout);
            warn_msg("message");
            fputs("after\n", stdout);
        },
        true);
    EXPECT_EQ(r.out, "partial line, app: message\nafter\n");
}

// The handler below is a lambda without captures, as a function pointer requires, so its counter
// lives at namespace scope. volatile sig_atomic_t is the type that a handler may safely write.
volatile sig_atomic_t alarms_seen = 0;

TEST(Messages, ExitDelayOutlastsSignals)
{
    // init's guard: a fatal exit waits the whole delay, however often signals interrupt it. Here
    // the tenth alarm ends the child from its handler; a shorter wait would exit with code 1 first.
    RunResult r = run_in_child([] {
        running_applet_name = "app";
        struct sigaction action {};
        action.sa_handler = [](int) {
            alarms_seen = alarms_seen + 1;
            if (alarms_seen == 10) {
                // write and _exit may be called in a signal handler; printf and exit may not. The
                // text is 14 bytes long with its newline.
                write(STDOUT_FILENO, "still waiting\n", 14);
                _exit(0);
            }
        };
        sigaction(SIGALRM, &action, nullptr);
        // The first alarm and the interval are both 100000 microseconds, so the tenth alarm comes
        // after about one second, far short of the 3600-second delay.
        itimerval every{{0, 100000}, {0, 100000}};
        setitimer(ITIMER_REAL, &every, nullptr);
        exit_delay_seconds = 3600;
        fatal_msg("bye");
        return 0;
    });
    EXPECT_EQ(r.err, "app: bye\n");
    // This text shows that the handler ended the child, since a plain return from the body would
    // give status 0 too.
    EXPECT_EQ(r.out, "still waiting\n");
    EXPECT_EQ(r.status, 0);
}

TEST(Messages, InfoGoesToStandardOutput)
{
    RunResult r = in_child([] { info_msg("%s=%d", "a", 1); });
    // Unlike a warning, the text has no applet prefix, but the newline is still added.
    EXPECT_EQ(r.out, "a=1\n");
    EXPECT_EQ(r.err, "");
}

TEST(Messages, MemoryExhausted)
{
#ifdef GATEWAY_SANITIZE
    GTEST_SKIP() << "the sanitizers refuse impossible allocations themselves";
#endif
    // Half the range of size_t is more than a process can map, so the allocation fails at once
    // without using up memory.
    RunResult r = in_child([] { malloc_or_die(SIZE_MAX / 2); });
    EXPECT_EQ(r.err, "app: memory exhausted\n");
    EXPECT_EQ(r.status, 1);
}

TEST(Messages, ZeroSizesAreNotErrors)
{
    // Shrinking to size 0 gives null here, which must not be mistaken for exhausted memory. These
    // calls run in the test process itself, so a fatal exit would end the whole run.
    EXPECT_EQ(realloc_or_die(malloc_or_die(8), 0), nullptr);
    EXPECT_EQ(strdup_or_die(nullptr), nullptr);
    // With nothing to write, even an invalid descriptor is no error.
    EXPECT_EQ(write_or_die(-1, "", 0), 0);
    char *z = static_cast<char *>(zalloc_or_die(16));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(z[i], 0);
    free(z);
}

}  // namespace
