// halt, poweroff and reboot run inside a PID namespace whose process 1 is our init.
#include <gtest/gtest.h>

#include <csignal>

#include "init_system.h"

using namespace init_testing;
using testing_support::can_unshare;

namespace {

// GTEST_SKIP returns from the function it is expanded in, so this has to stay a macro in the test
// body, placed before the InitSystem is built.
#define REQUIRE_NAMESPACES()                              \
    do {                                                  \
        if (!can_unshare()) {                             \
            GTEST_SKIP() << "needs root for namespaces"; \
        }                                                 \
    } while (0)

struct ForcedCase {
    const char *command;
    int status;
};

class HaltForced : public ::testing::TestWithParam<ForcedCase> {};

// The forced command is a once entry beside a shutdown entry that would print a line. An end with
// the right status but without that line or the announcement shows that the kernel was called
// directly.
TEST_P(HaltForced, CallsTheKernelWithoutInitsShutdown)
{
    REQUIRE_NAMESPACES();
    InitSystem sys;
    sys.write("etc/inittab", std::string("::shutdown:/host/bin/echo shutdown entry ran\n::once:") +
                                 GetParam().command + "\n");
    sys.boot();
    // Waiting comes first because wait_end() drains the terminals one last time; a count of zero
    // then covers the whole run.
    EXPECT_EQ(sys.wait_end(), GetParam().status);
    EXPECT_EQ(count_of(sys.console(), "shutdown entry ran"), 0) << sys.console();
    EXPECT_EQ(count_of(sys.console(), "going down"), 0) << sys.console();
}

INSTANTIATE_TEST_SUITE_P(Init, HaltForced,
                         ::testing::Values(ForcedCase{"/sbin/reboot -f", 129}, ForcedCase{"/sbin/halt -f", 130},
                                           ForcedCase{"/sbin/poweroff -f -n -d 0", 130}),
                         [](const auto &info) {
                             // Skips the six characters of "/sbin/" and cuts at the first blank,
                             // so "/sbin/halt -f" becomes "halt"; blanks, slashes and dashes are
                             // not allowed in a test name.
                             std::string name = info.param.command + 6;
                             return name.substr(0, name.find(' '));
                         });

// The link makes a long sleep run under the name linuxrc, so there is a harmless process for halt
// to signal.
TEST(Halt, SignalsARunningLinuxrcInsteadOfProcess1)
{
    REQUIRE_NAMESPACES();
    InitSystem sys;
    sys.symlink("/host/bin/sleep", "linuxrc");
    sys.write("etc/inittab", "::respawn:/linuxrc 1000\n");
    sys.boot();
    ASSERT_TRUE(sys.wait_for_text("tty5", "tty '': '/linuxrc'"));
    auto r = sys.run_inside({"/sbin/halt"});
    EXPECT_EQ(r.status, 0) << r.err;
    // linuxrc took SIGUSR1 and ended; init itself carries on and starts it again.
    EXPECT_TRUE(sys.wait_for_text("tty5", "\rprocess '/linuxrc 1000' (pid "));
    // The terminal's text is never cleared, so the second start is a count of 2, the first being
    // the one awaited above.
    EXPECT_TRUE(sys.wait_for_text("tty5", "tty '': '/linuxrc'", 2));
    EXPECT_EQ(count_of(sys.log(), "going down"), 0) << sys.log();
}

struct RefusedCase {
    const char *name;
    std::vector<std::string> argv;   // run inside, as an unprivileged user when `user` is set
    bool user;
    int status;
    std::string err;
};

// gtest finds this by the argument's type, so it has to stand in the same namespace as
// RefusedCase; failures then print the case's name.
void PrintTo(const RefusedCase &c, std::ostream *os)
{
    *os << c.name;
}

class HaltRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(HaltRefused, ReportsAndLeavesTheSystemRunning)
{
    REQUIRE_NAMESPACES();
    const RefusedCase &c = GetParam();
    InitSystem sys;
    sys.write("etc/inittab", "::respawn:/host/bin/sleep 1000\n");
    sys.boot();
    ASSERT_TRUE(sys.wait_for_text("tty5", "tty '': '/host/bin/sleep'"));
    // The case is shared and const, so the setpriv prefix goes into a copy.
    std::vector<std::string> argv = c.argv;
    if (c.user)
        argv.insert(argv.begin(), {"/host/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    auto r = sys.run_inside(argv);
    EXPECT_EQ(r.status, c.status);
    // The expected text is matched as a part of the error output, which lets the usage case name
    // just its first line.
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    sys.signal(SIGHUP);   // still supervising
    EXPECT_TRUE(sys.wait_for_text("tty5", "\rreloading /etc/inittab\n"));
    EXPECT_EQ(count_of(sys.log(), "going down"), 0) << sys.log();
}

const RefusedCase refused_cases[] = {
    {"bad_delay", {"/sbin/reboot", "-d", "1x"}, false, 1, "reboot: invalid number '1x'\n"},
    {"bad_option", {"/sbin/poweroff", "-z"}, false, 1, "Usage: poweroff [-d delay] [-n] [-f]"},
    {"unprivileged_signal", {"/sbin/reboot"}, true, 255, "reboot: no\n"},
    {"unprivileged_kernel_call", {"/sbin/halt", "-f"}, true, 255, "halt: no\n"},
};

INSTANTIATE_TEST_SUITE_P(Init, HaltRefused, ::testing::ValuesIn(refused_cases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
