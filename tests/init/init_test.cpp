// init as process 1 of a PID namespace the test makes: start-up, the table, supervising,
// signals and the shutdowns. The kernel's reboot call ends such an init with SIGHUP (restart)
// or SIGINT (halt, power-off): the launcher reports 129 or 130.
#include "emulation.h"
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <iterator>
#include <sstream>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "init_system.h"

using namespace init_testing;
using testing_support::can_unshare;
using testing_support::read_file;
using namespace std::string_literals;

namespace {

const std::string banner = "init started: Quillon vv1.9.1 (2014-08-20 12:30:05 CST)";
const std::string prompt = "Please press Enter to activate this console. ";

// /etc/step NAME SECONDS: sleeps, then appends NAME to /tmp/order.
const char *step_script = "#!/bin/sh\n/host/bin/sleep \"$2\"\necho \"$1\" >> /tmp/order\n";

#define REQUIRE_NAMESPACES()                              \
    do {                                                  \
        if (!can_unshare()) {                             \
            GTEST_SKIP() << "needs root for namespaces"; \
        }                                                 \
    } while (0)

// Whole seconds only: a difference of two readings can be almost one second short of the real
// time.
long long seconds_now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec;
}

// The command line as the program was given it. Under user-mode emulation the kernel's line of an
// emulated program starts with the emulator binfmt_misc ran and the program's path: both dropped.
std::string cmdline_of(pid_t pid)
{
    std::string line = read_file("/proc/" + std::to_string(pid) + "/cmdline");
    if (testing_support::emulated() && line.substr(0, line.find('\0')).find("qemu") != std::string::npos) {
        // In "qemu\0/bin/x\0x\0arg\0" the second NUL ends the program's path, and erasing through
        // it leaves "x\0arg\0". Without a second NUL nothing remains.
        size_t second = line.find('\0', line.find('\0') + 1);
        line.erase(0, second == std::string::npos ? line.size() : second + 1);
    }
    return line;
}

// Init's children whose command line is exactly `cmdline` (NULs between the arguments).
std::vector<pid_t> children_running(const InitSystem &sys, const std::string &cmdline)
{
    // More than one match is possible, so callers check the size before they take front().
    std::vector<pid_t> found;
    for (const auto &[pid, state] : sys.children())
        if (cmdline_of(pid) == cmdline)
            found.push_back(pid);
    return found;
}

// Takes the text after "NAME:" and its blanks, so "SigBlk:\t00ff" gives "00ff". The colon belongs
// to the comparison, which keeps a longer field name from matching; without such a line the result
// is empty.
std::string status_field(pid_t pid, const std::string &name)
{
    std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(in, line);)
        if (line.rfind(name + ":", 0) == 0)
            return line.substr(line.find_first_not_of(" \t", name.size() + 1));
    return "";
}

// The state is read behind the last ')' because the program name before it may contain brackets.
// The result is '?' when there is no such text, as for a process already collected, so a test for
// "not Z" also holds then.
char state_of(pid_t pid)
{
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() ? '?' : stat[paren + 2];
}

// The step due first sleeps longest before it writes its name: 0.5, 0.3 and 0 seconds. Started
// together they would appear in reverse, so the expected order shows that init waits for each
// sysinit and wait command.
TEST(InitStartup, RunsSysinitThenWaitThenOnceWithTheChildrensEnvironment)
{
    REQUIRE_NAMESPACES();
    GATEWAY_SKIP_IF_EMULATED("an emulated process's /proc/PID/cmdline starts with the emulator's words");
    InitSystem sys;
    sys.write("etc/step", step_script, true);
    sys.write("etc/env-dump", "#!/bin/sh\n/host/bin/env > /tmp/env\n", true);
    sys.write("etc/inittab",
              "# listed in another order than they run\n"
              "::once:/etc/step once 0\n"
              "::wait:/etc/step wait 0.3\n"
              "::sysinit:/etc/step sysinit 0.5\n"
              "::once:/etc/env-dump\n"
              "::respawn:/host/bin/sleep 1000\n");
    // The argument "5" is expected back as RUNLEVEL. With its NULs the command line is 5 + 2 = 7
    // bytes, which is the length of the blanked line compared near the end. The lower-case console
    // keeps boot() from adding CONSOLE.
    sys.boot({"5"}, {"console=/dev/console"});
    ASSERT_TRUE(sys.wait_until([&] { return sys.read("tmp/order") == "sysinit\nwait\nonce\n"; }))
        << sys.read("tmp/order");
    ASSERT_TRUE(sys.wait_for_text("tty5", "tty '': '/host/bin/sleep'"));
    // The redirection creates the file before env has filled it, so its content is awaited and not
    // just its existence.
    ASSERT_TRUE(sys.wait_until([&] { return sys.read("tmp/env").find("USER=") != std::string::npos; }));

    std::string env = sys.read("tmp/env");
    for (const char *line : {"HOME=/\n", "PATH=/sbin:/usr/sbin:/bin:/usr/bin\n", "SHELL=/bin/sh\n",
                             "USER=root\n", "RUNLEVEL=5\n", "TERM=linux\n"})
        EXPECT_NE(env.find(line), std::string::npos) << line << "in\n" << env;

    // Children start with nothing blocked, whatever init itself blocks.
    ASSERT_TRUE(sys.wait_until([&] { return children_running(sys, "/host/bin/sleep\0" "1000\0"s).size() == 1; }));
    // Read after the command line has become that of sleep, since until its exec the child is
    // still running init's code. The value is a 64-bit mask in hex, hence sixteen zeros.
    EXPECT_EQ(status_field(children_running(sys, "/host/bin/sleep\0" "1000\0"s).front(), "SigBlk"),
              "0000000000000000");

    // Compared for equality: after this one line init's messages belong on the console and the
    // log, so a further line here would be a failure.
    EXPECT_EQ(sys.init_output(), "quillon init and set aff\n");
    EXPECT_TRUE(in_order(sys.log(), {"\r" + banner + "\n", "\rstarting pid ", ", tty '': '/etc/step'\n"}))
        << sys.log();
    EXPECT_NE(sys.console().find("\r" + banner), std::string::npos) << sys.console();

    // Listings show only "init"; init runs on the second processor.
    EXPECT_EQ(cmdline_of(sys.init_pid()), std::string("init\0\0\0", 7));
    // Processors count from 0, so the second is number 1. The check is made only where the test
    // itself may use that one, as a machine with a single processor could not satisfy it.
    cpu_set_t mine;
    if (sched_getaffinity(0, sizeof mine, &mine) == 0 && CPU_ISSET(1, &mine)) {
        EXPECT_EQ(status_field(sys.init_pid(), "Cpus_allowed_list"), "1");
    }
}

// The console named here does not exist in the tree, and naming it keeps boot() from adding the
// usual one. The banner and the command's output are then expected in init.out, the output init
// was started with.
TEST(InitStartup, AConsoleThatCannotBeOpenedLeavesTheInheritedOutput)
{
    REQUIRE_NAMESPACES();
    InitSystem sys;
    sys.write("etc/inittab", "::once:/host/bin/printenv TERM\n");
    sys.boot({}, {"CONSOLE=/dev/nonexistent", "TERM=vt220"});
    // A terminal type that is set stays.
    ASSERT_TRUE(sys.wait_until([&] { return sys.init_output().find("vt220\n") != std::string::npos; }))
        << sys.init_output();
    EXPECT_TRUE(in_order(sys.init_output(), {"quillon init and set aff\n", "\r" + banner + "\n", "vt220\n"}));
    // The pseudo-terminal for /dev/console is still there, so an empty text shows that init did
    // not fall back to it.
    EXPECT_EQ(sys.console(), "");
}

// With tty5 taken out of the tree, sys.log() would throw, so this test looks at the console alone.
TEST(InitStartup, WithoutALogDeviceMessagesGoToTheConsoleWithAWarning)
{
    REQUIRE_NAMESPACES();
    InitSystem sys;
    sys.remove_terminal("tty5");
    sys.write("etc/inittab", "::respawn:/host/bin/sleep 1000\n");
    sys.boot();
    // Log-only messages too, each after the warning, since every message tries the device again.
    ASSERT_TRUE(sys.wait_for_text("console", "\rstarting pid ")) << sys.console();
    // in_order moves past each match, so the warning has to occur again between the banner and the
    // start message.
    EXPECT_TRUE(in_order(sys.console(), {"init: can't log to /dev/tty5\r\n", "\r" + banner,
                                         "init: can't log to /dev/tty5\r\n", "\rstarting pid "}))
        << sys.console();
}

TEST(InitStartup, WithoutInittabRunsRcsAndOffersShellsOnFourTerminals)
{
    REQUIRE_NAMESPACES();
    // Together with the console these make the four terminals; the constructor adds console and
    // tty5 by itself.
    InitSystem sys({"tty2", "tty3", "tty4"});
    sys.write("etc/init.d/rcS", "#!/bin/sh\necho rcS ran\n", true);
    sys.boot();
    ASSERT_TRUE(sys.wait_for_text("console", "rcS ran"));
    EXPECT_TRUE(sys.wait_for_text("console", prompt)) << sys.console();
    for (const char *tty : {"tty2", "tty3", "tty4"})
        EXPECT_TRUE(sys.wait_for_text(tty, prompt)) << tty;
    // Both texts are known to be there by now, so comparing their first positions shows that rcS
    // ran before the shell was offered.
    EXPECT_LT(sys.console().find("rcS ran"), sys.console().find(prompt));
    // The console is blocking again after its non-blocking open: the shell waits for Enter.
    EXPECT_EQ(count_of(sys.log(), "tty '': '/bin/sh'"), 0) << sys.log();
    // The log had no start of /bin/sh until now, so the line awaited next is the answer to this
    // Enter.
    sys.terminal("console").type("\n");
    EXPECT_TRUE(sys.wait_for_text("tty5", "tty '': '/bin/sh'")) << sys.log();

    // The default Ctrl-Alt-Del entry is "reboot"; the shutdown entry "umount -a -r" runs first.
    sys.signal(SIGINT);
    EXPECT_EQ(sys.wait_end(), 129) << sys.console();
    EXPECT_TRUE(in_order(sys.log(), {"tty '': 'reboot'", "tty '': 'umount'", "\rRequesting system reboot"}))
        << sys.log();
}

class InitSingleUser : public ::testing::TestWithParam<const char *> {};

// The table holds a sysinit and a respawn entry that would both leave traces. One child, the login
// shell, and no order file mean that neither was run.
TEST_P(InitSingleUser, RespawnsOnlyALoginShellOnTheConsole)
{
    REQUIRE_NAMESPACES();
    InitSystem sys;
    sys.write("etc/step", step_script, true);
    sys.write("etc/inittab", "::sysinit:/etc/step sysinit 0\n::respawn:/host/bin/sleep 1000\n");
    sys.boot({GetParam()});
    ASSERT_TRUE(sys.wait_for_text("tty5", "tty '': '/bin/sh'"));
    // The explicit length of 9 keeps the closing NUL, which a plain C string would lose:
    // "-/bin/sh" is 8 characters.
    ASSERT_TRUE(sys.wait_until([&] { return children_running(sys, std::string("-/bin/sh\0", 9)).size() == 1; }));
    EXPECT_EQ(sys.children().size(), 1u);
    EXPECT_FALSE(sys.exists("tmp/order"));
}

INSTANTIATE_TEST_SUITE_P(Init, InitSingleUser, ::testing::Values("single", "-s", "1"),
                         [](const auto &info) {
                             // A dash is not allowed in a test name, so "-s" gets a name of its
                             // own.
                             return std::string(info.param) == "-s" ? std::string("dash_s")
                                                                    : std::string("arg_") + info.param;
                         });

// The '>' of the first entry needs a shell. The second has several blanks, tabs and trailing
// blanks, and "2:a:b" shows that they produce no empty arguments.
TEST(InitSpawn, ShellSyntaxGoesThroughBinShOtherCommandsAreSplitAtBlanks)
{
    REQUIRE_NAMESPACES();
    InitSystem sys;
    sys.write("etc/args", "#!/bin/sh\necho \"$#:$1:$2\" > /tmp/args\n", true);
    sys.write("etc/inittab",
              "::once:/host/bin/echo redirected > /tmp/out\n"
              "::once:/etc/args   a\t\tb  \n"
              "::respawn:-/host/bin/sleep 1002\n");
    sys.boot();
    ASSERT_TRUE(sys.wait_until([&] { return sys.read("tmp/out") == "redirected\n"; })) << sys.log();
    ASSERT_TRUE(sys.wait_until([&] { return sys.read("tmp/args") == "2:a:b\n"; })) << sys.read("tmp/args");
    EXPECT_TRUE(sys.wait_for_text("tty5", "tty '': '/bin/sh'\n"));
    // The dash stays in the first argument (a login shell) but not in the program run.
    EXPECT_TRUE(sys.wait_for_text("tty5", "tty '': '/host/bin/sleep'\n"));
    // The 22 bytes are 16 characters and a NUL, then 4 digits and a NUL. The literal is split
    // because "\01" would be read as one octal escape.
    EXPECT_TRUE(sys.wait_until(
        [&] { return children_running(sys, std::string("-/host/bin/sleep\0" "1002\0", 22)).size() == 1; }));
}

TEST(InitSupervise, RespawnsAnExitingCommandAtMostOnceASecondWithItsLogLine)
{
    REQUIRE_NAMESPACES();
    InitSystem sys;
    sys.write("etc/inittab", "::respawn:/host/bin/true\n");
    // Taken before boot so that start-up counts as elapsed time. The limit below adds 2: one for
    // the first exit, which needs no pause before it, and one for the rounding to whole seconds.
    // With 2 seconds elapsed, up to 4 exits are accepted.
    const long long start = seconds_now();
    sys.boot();
    const std::string exited = ") exited. Scheduling it for restart.\n";
    ASSERT_TRUE(sys.wait_for_text("tty5", exited, 3)) << sys.log();
    const long long elapsed = seconds_now() - start;
    // Each pass of the loop pauses a whole second, however fast the command exits.
    EXPECT_LE(count_of(sys.log(), exited), elapsed + 2) << sys.log();

    int started_pid = 0, exited_pid = 0;
    std::string log = sys.log();
    // Both numbers are pids as init sees them inside its namespace, so they are compared with each
    // other and not with the host pids of children().
    ASSERT_EQ(std::sscanf(log.c_str() + log.find("\rstarting pid "), "\rstarting pid %d", &started_pid), 1);
    size_t line = log.find("\rprocess '/host/bin/true' (pid ");
    ASSERT_NE(line, std::string::npos) << log;
    ASSERT_EQ(std::sscanf(log.c_str() + line, "\rprocess '/host/bin/true' (pid %d", &exited_pid), 1);
    EXPECT_EQ(started_pid, exited_pid);
}

TEST(InitSupervise, AskfirstWaitsForEnterOnItsTerminal)
{
    REQUIRE_NAMESPACES();
    InitSystem sys({"ttyA"});
    sys.write("etc/mark", "#!/bin/sh\necho marked >> /tmp/marked\n", true);
    sys.write("etc/inittab", "ttyA::askfirst:/etc/mark\n");
    sys.boot();
    ASSERT_TRUE(sys.wait_for_text("ttyA", "\r\n" + prompt)) << sys.terminal("ttyA").text();
    // The prompt is already on the terminal, so a command started without waiting for Enter would
    // have had its chance to leave the file.
    EXPECT_FALSE(sys.exists("tmp/marked"));
    sys.terminal("ttyA").type("\n");
    ASSERT_TRUE(sys.wait_until([&] { return sys.read("tmp/marked") == "marked\n"; }));
    // It exited, so it is offered again.
    EXPECT_TRUE(sys.wait_for_text("ttyA", prompt, 2));
}

// Askfirst holds the child at its prompt before the failing exec, which gives the test time to
// stop init. The child's end can then be examined before init collects it.
TEST(InitSupervise, ACommandThatCannotRunEndsItsChildWith255AndIsRestarted)
{
    REQUIRE_NAMESPACES();
    InitSystem sys({"ttyB"});
    sys.write("etc/inittab", "ttyB::askfirst:/nonexistent/prog arg\n");
    sys.boot();
    ASSERT_TRUE(sys.wait_for_text("ttyB", prompt));

    // With init held by the kernel, the child's end stays visible as a zombie.
    kill(sys.init_pid(), SIGSTOP);
    // A stop signal takes effect some time after kill returns. Enter must not be typed before init
    // has really stopped, or it could reap the child first.
    ASSERT_TRUE(sys.wait_until([&] { return state_of(sys.init_pid()) == 'T'; }));
    sys.terminal("ttyB").type("\n");
    pid_t zombie = 0;
    ASSERT_TRUE(sys.wait_until([&] {
        for (const auto &[pid, state] : sys.children())
            if (state == 'Z')
                zombie = pid;
        return zombie != 0;
    }));
    std::string stat = read_file("/proc/" + std::to_string(zombie) + "/stat");
    // The text after ") " begins with field 3, the state, so field n is values[n - 3] and field 52
    // is values[49]; that is why at least 50 values are required.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::vector<std::string> values{std::istream_iterator<std::string>(fields), {}};
    ASSERT_GE(values.size(), 50u);
    // A wait status holds the exit code in its second byte: 255 << 8 is 65280.
    EXPECT_EQ(values[49], std::to_string(255 << 8));   // field 52: the exit status
    // Init has to run again before the messages and the restart awaited below can appear.
    kill(sys.init_pid(), SIGCONT);

    const std::string cannot = "\rCannot run '/nonexistent/prog': No such file or directory\n";
    EXPECT_TRUE(sys.wait_for_text("tty5", cannot));
    EXPECT_TRUE(sys.wait_for_text("ttyB", "\rCannot run '/nonexistent/prog': No such file or directory"));
    EXPECT_TRUE(sys.wait_for_text("tty5", "\rprocess '/nonexistent/prog arg' (pid "));
    EXPECT_TRUE(sys.wait_for_text("ttyB", prompt, 2));
    // Once init has collected the child its /proc entry is gone and state_of() gives '?', which
    // ends this wait.
    EXPECT_TRUE(sys.wait_until([&] { return state_of(zombie) != 'Z'; }));
}

// No device of that name is made in the tree. Waiting for the message twice shows that the entry
// is tried again after its child has ended.
TEST(InitSupervise, ATerminalThatCannotBeOpenedEndsTheChild)
{
    REQUIRE_NAMESPACES();
    InitSystem sys;
    sys.write("etc/inittab", "nosuchtty::respawn:/host/bin/true\n");
    sys.boot();
    const std::string cannot = "\rCan't open /dev/nosuchtty: No such file or directory";
    EXPECT_TRUE(sys.wait_for_text("tty5", cannot, 2)) << sys.log();
    EXPECT_TRUE(sys.wait_for_text("console", cannot)) << sys.console();
}

// The blank command passes the reader as an entry and fails when it is run, so the message has an
// empty program name. The sleeper shows that the rest of the table goes on.
TEST(InitSupervise, ACommandOfBlanksOnlyIsReportedAsNotRunnable)
{
    REQUIRE_NAMESPACES();
    InitSystem sys;
    sys.write("etc/inittab", "::once: \t \n::respawn:/host/bin/sleep 1000\n");
    sys.boot();
    EXPECT_TRUE(sys.wait_for_text("tty5", "\rCannot run '': No such file or directory\n")) << sys.log();
    EXPECT_TRUE(sys.wait_for_text("tty5", "tty '': '/host/bin/sleep'"));
}

// Killing a child while init is stopped by SIGTSTP must leave a zombie; after SIGCONT it has to be
// collected and the entry started again.
TEST(InitSupervise, StopsHandlingOnSigtstpUntilSigcont)
{
    REQUIRE_NAMESPACES();
    InitSystem sys;
    sys.write("etc/inittab", "::respawn:/host/bin/sleep 1000\n");
    sys.boot();
    ASSERT_TRUE(sys.wait_for_text("tty5", "tty '': '/host/bin/sleep'"));
    ASSERT_TRUE(sys.wait_until([&] { return children_running(sys, std::string("/host/bin/sleep\0" "1000\0", 21)).size() == 1; }));
    pid_t child = children_running(sys, std::string("/host/bin/sleep\0" "1000\0", 21)).front();

    sys.signal(SIGTSTP);
    // Handled: no longer pending, and init waits again with it unblocked.
    ASSERT_TRUE(sys.wait_until([&] {
        // A signal may be pending for the whole process or for one thread, so both masks are
        // joined. They are printed in hex, hence base 16.
        unsigned long pending = std::stoul(status_field(sys.init_pid(), "ShdPnd"), nullptr, 16) |
                                std::stoul(status_field(sys.init_pid(), "SigPnd"), nullptr, 16);
        unsigned long blocked = std::stoul(status_field(sys.init_pid(), "SigBlk"), nullptr, 16);
        // Signal n is bit n - 1 of these masks; SIGTSTP is 20 on common Linux platforms, which
        // gives 0x80000.
        const unsigned long tstp = 1UL << (SIGTSTP - 1);
        return !(pending & tstp) && !(blocked & tstp) && state_of(sys.init_pid()) == 'S';
    }));
    kill(child, SIGKILL);
    // The state is awaited because the kill takes a moment; the child stays a zombie only as long
    // as init does not collect it.
    ASSERT_TRUE(sys.wait_until([&] { return state_of(child) == 'Z'; }));
    sys.signal(SIGCONT);
    EXPECT_TRUE(sys.wait_until([&] { return state_of(child) != 'Z'; }));
    EXPECT_TRUE(sys.wait_for_text("tty5", "tty '': '/host/bin/sleep'", 2));
}

// Reloading by signal and by "init -q" from inside.
class InitReload : public ::testing::TestWithParam<bool> {};

// 1001 and 1004 are in both tables, while 1002 gives way to 1003. The three pids noted before the
// reload tell an untouched process from one started again with the same command.
TEST_P(InitReload, KeepsThePidsOfUnchangedEntries)
{
    REQUIRE_NAMESPACES();
    const bool by_q = GetParam();
    InitSystem sys;
    // Builds a command line as /proc shows it: the 15 characters of the path and a NUL, then the
    // number and its NUL.
    auto sleeper = [](const char *n) { return std::string("/host/bin/sleep\0", 16) + n + '\0'; };
    sys.write("etc/inittab",
              "::respawn:/host/bin/sleep 1001\n::respawn:/host/bin/sleep 1002\n::respawn:/host/bin/sleep 1004\n");
    sys.boot();
    ASSERT_TRUE(sys.wait_until([&] {
        return children_running(sys, sleeper("1001")).size() == 1 && children_running(sys, sleeper("1002")).size() == 1 &&
               children_running(sys, sleeper("1004")).size() == 1;
    }));
    pid_t kept = children_running(sys, sleeper("1001")).front();
    pid_t dropped = children_running(sys, sleeper("1002")).front();
    pid_t other = children_running(sys, sleeper("1004")).front();

    sys.write("etc/inittab",
              "::respawn:/host/bin/sleep 1001\n::respawn:/host/bin/sleep 1003\n::respawn:/host/bin/sleep 1004\n");
    if (by_q) {
        // Inside the namespace this is not process 1, so -q has to pass the request on to the
        // running init.
        auto r = sys.run_inside({"/sbin/init", "-q"});
        EXPECT_EQ(r.status, 0) << r.err;
    } else {
        sys.signal(SIGHUP);
    }
    ASSERT_TRUE(sys.wait_for_text("tty5", "\rreloading /etc/inittab\n"));
    // The reload message alone does not mean that the new table is in force; the new entry's
    // process does, so the old pids are compared after it.
    ASSERT_TRUE(sys.wait_until([&] { return children_running(sys, sleeper("1003")).size() == 1; }));
    EXPECT_EQ(children_running(sys, sleeper("1001")), std::vector<pid_t>{kept});
    // Dropping a line does not end its process: the old sleeper keeps running until the test kills
    // it.
    EXPECT_EQ(children_running(sys, sleeper("1002")), std::vector<pid_t>{dropped});

    // The dropped line's process is no longer restarted; a kept one is.
    kill(dropped, SIGKILL);
    ASSERT_TRUE(sys.wait_for_text("tty5", "process '/host/bin/sleep 1002' (pid "));
    kill(other, SIGKILL);
    // The old process may still be listed right after the kill, so a different pid is awaited, not
    // just a single match.
    ASSERT_TRUE(sys.wait_until([&] {
        auto now = children_running(sys, sleeper("1004"));
        return now.size() == 1 && now.front() != other;
    }));
    // These are 1001, 1003 and the new 1004. Since 1004, killed after 1002, is already back, a
    // restart of 1002 would be expected to show here.
    EXPECT_EQ(sys.children().size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Init, InitReload, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "init_q" : "sighup"; });

TEST(InitCtrlAltDel, RunsItsEntriesOnce)
{
    REQUIRE_NAMESPACES();
    InitSystem sys;
    // The command appends, so a second run would leave a second "cad" line in the file.
    sys.write("etc/inittab", "::ctrlaltdel:/host/bin/echo cad >> /tmp/cad\n::respawn:/host/bin/sleep 1000\n");
    sys.boot();
    ASSERT_TRUE(sys.wait_for_text("tty5", "tty '': '/host/bin/sleep'"));
    sys.signal(SIGINT);
    ASSERT_TRUE(sys.wait_until([&] { return sys.read("tmp/cad") == "cad\n"; }));
    // A second Ctrl-Alt-Del finds no entry; the re-read that follows shows it was handled.
    sys.signal(SIGINT);
    sys.signal(SIGHUP);
    ASSERT_TRUE(sys.wait_for_text("tty5", "\rreloading /etc/inittab\n"));
    EXPECT_EQ(sys.read("tmp/cad"), "cad\n");
}

// A case uses either sig or command: with a signal the test waits for the processes and then sends
// it, with a command the table itself starts the shutdown.
struct ShutdownCase {
    const char *name;
    int sig;               // sent from outside, or 0
    const char *command;   // run inside as a once entry, or null
    const char *word;
    int status;
};

// gtest looks this up by the type of the case and prints the name instead of the raw bytes when a
// test fails.
void PrintTo(const ShutdownCase &c, std::ostream *os)
{
    *os << c.name;
}

class InitShutdown : public ::testing::TestWithParam<ShutdownCase> {};

TEST_P(InitShutdown, RunsTheSequenceWithItsMessagesInOrder)
{
    REQUIRE_NAMESPACES();
    const ShutdownCase &c = GetParam();
    InitSystem sys;
    // A process that notes SIGTERM: the sequence reaches every process before SIGKILL.
    sys.write("etc/term-trap",
              "#!/bin/sh\ntrap 'echo got TERM > /tmp/term; exit 0' TERM\n"
              "while :; do /host/bin/sleep 0.1; done\n",
              true);
    // The shutdown entry's output is the first text expected on the console, which places it
    // before the announcement. The two respawn entries give the signals something to end.
    std::string inittab = "::shutdown:/host/bin/echo shutdown entry ran\n::respawn:/host/bin/sleep 1000\n"
                          "::respawn:/etc/term-trap\n";
    if (c.command)
        inittab += std::string("::once:") + c.command + "\n";
    sys.write("etc/inittab", inittab);
    sys.boot();
    if (c.sig) {
        ASSERT_TRUE(sys.wait_for_text("tty5", "tty '': '/etc/term-trap'"));
        // A script started through its first line shows the interpreter and then its own path. The
        // start message is logged for the child before this exec, so the message alone would be
        // too early.
        ASSERT_TRUE(sys.wait_until([&] { return children_running(sys, "/bin/sh\0/etc/term-trap\0"s).size() == 1; }));
        sys.signal(c.sig);
    }
    EXPECT_EQ(sys.wait_end(), c.status) << sys.console();
    // Checked for signals only: with a command in the table the shutdown can begin before the
    // script has set its trap, and the file may then be missing.
    if (c.sig) {
        EXPECT_EQ(sys.read("tmp/term"), "got TERM\n");
    }
    const std::string requested = std::string("\rRequesting system ") + c.word;
    // The console texts leave out the line end, while the log texts below include it, so just the
    // log is held to a plain newline.
    EXPECT_TRUE(in_order(sys.console(), {"shutdown entry ran", "\rThe system is going down NOW!",
                                         "\rSending SIGTERM to all processes",
                                         "\rSending SIGKILL to all processes", requested}))
        << sys.console();
    EXPECT_TRUE(in_order(sys.log(), {"\rThe system is going down NOW!\n", "\rSending SIGTERM to all processes\n",
                                     "\rSending SIGKILL to all processes\n", requested + "\n"}))
        << sys.log();
}

// The status tells a restart, 129, from a halt or power-off, 130. Those two end alike, so the word
// in the last message is what separates them.
const ShutdownCase shutdown_cases[] = {
    {"sigusr1_halts", SIGUSR1, nullptr, "halt", 130},
    {"sigusr2_powers_off", SIGUSR2, nullptr, "poweroff", 130},
    {"sigterm_reboots", SIGTERM, nullptr, "reboot", 129},
    {"halt_applet", 0, "/sbin/halt", "halt", 130},
    {"poweroff_applet_after_a_delay", 0, "/sbin/poweroff -d 1", "poweroff", 130},
    {"reboot_applet_without_sync", 0, "/sbin/reboot -n", "reboot", 129},
};

INSTANTIATE_TEST_SUITE_P(Init, InitShutdown, ::testing::ValuesIn(shutdown_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// With sig 0 the test sends nothing, and the table has to bring about the restart by itself.
struct RestartCase {
    const char *name;
    const char *inittab;
    int sig;   // sent once init supervises, or 0
};

void PrintTo(const RestartCase &c, std::ostream *os)
{
    *os << c.name;
}

class InitRestart : public ::testing::TestWithParam<RestartCase> {};

// Init replaces itself by exec and stays process 1 with the same pid, so a restart shows as a
// second banner in the same log and not as an end of the launcher.
TEST_P(InitRestart, ShutsDownAndExecsTheRestartEntry)
{
    REQUIRE_NAMESPACES();
    const RestartCase &c = GetParam();
    InitSystem sys;
    sys.write("etc/step", step_script, true);
    // Asks for a restart during start-up, on the first boot only.
    sys.write("etc/hup-once",
              "#!/bin/sh\nif [ ! -e /tmp/hupped ]; then : > /tmp/hupped; kill -HUP 1; /host/bin/sleep 100; fi\n",
              true);
    sys.write("etc/inittab", c.inittab);
    sys.boot();
    if (c.sig) {
        ASSERT_TRUE(sys.wait_for_text("tty5", "tty '': '/host/bin/sleep'"));
        sys.signal(c.sig);
    }
    ASSERT_TRUE(sys.wait_for_text("tty5", "\r" + banner, 2)) << sys.log();
    EXPECT_TRUE(in_order(sys.log(), {banner, "\rThe system is going down NOW!", "\rSending SIGKILL to all processes",
                                     banner}))
        << sys.log();
    // The tree and its /tmp survive the restart and the step script appends, so each start-up adds
    // one "sysinit" line. The same persistence lets hup-once see its mark and do nothing the
    // second time.
    EXPECT_TRUE(sys.wait_until([&] { return sys.read("tmp/order") == "sysinit\nsysinit\n"; }))
        << sys.read("tmp/order");
    EXPECT_FALSE(sys.ended());
}

// In the second case the sysinit script sends SIGHUP to process 1 and then sleeps, so the request
// arrives while init is still starting up. Its restart entry names init without a path.
const RestartCase restart_cases[] = {
    {"sigquit",
     "::sysinit:/etc/step sysinit 0\n::restart:/sbin/init\n::respawn:/host/bin/sleep 1000\n", SIGQUIT},
    {"sighup_during_start_up",
     "::sysinit:/etc/step sysinit 0\n::sysinit:/etc/hup-once\n::restart:init\n", 0},
};

INSTANTIATE_TEST_SUITE_P(Init, InitRestart, ::testing::ValuesIn(restart_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// After SIGQUIT the reload still has to be logged, which shows that init is alive and answering
// signals; only then is the missing shutdown message checked.
TEST(InitRestart, WithoutARestartEntryNothingHappens)
{
    REQUIRE_NAMESPACES();
    InitSystem sys;
    sys.write("etc/inittab", "::respawn:/host/bin/sleep 1000\n");
    sys.boot();
    ASSERT_TRUE(sys.wait_for_text("tty5", "tty '': '/host/bin/sleep'"));
    sys.signal(SIGQUIT);
    sys.signal(SIGHUP);
    ASSERT_TRUE(sys.wait_for_text("tty5", "\rreloading /etc/inittab\n"));
    EXPECT_EQ(count_of(sys.log(), "going down"), 0) << sys.log();
}

// The log texts are what sets the cases apart, since both end with the same status.
struct FailedRestartCase {
    const char *name;
    const char *inittab;
    std::vector<std::string> log;   // after the first shutdown sequence, in order
};

void PrintTo(const FailedRestartCase &c, std::ostream *os)
{
    *os << c.name;
}

class InitFailedRestart : public ::testing::TestWithParam<FailedRestartCase> {};

TEST_P(InitFailedRestart, Halts)
{
    REQUIRE_NAMESPACES();
    const FailedRestartCase &c = GetParam();
    InitSystem sys;
    // The sleeper is added to each case so that its start message can serve as the sign that
    // start-up is over.
    sys.write("etc/inittab", std::string(c.inittab) + "::respawn:/host/bin/sleep 1000\n");
    sys.boot();
    ASSERT_TRUE(sys.wait_for_text("tty5", "tty '': '/host/bin/sleep'"));
    sys.signal(SIGQUIT);
    EXPECT_EQ(sys.wait_end(), 130);
    // The search starts from the SIGKILL line of the first sequence. A "going down" message listed
    // after it must therefore come from a second sequence and cannot be matched by the first.
    std::vector<std::string> expected = {"\rSending SIGKILL to all processes\n"};
    expected.insert(expected.end(), c.log.begin(), c.log.end());
    EXPECT_TRUE(in_order(sys.log(), expected)) << sys.log();
}

const FailedRestartCase failed_restart_cases[] = {
    // The kernel is asked to halt straight away.
    {"command_missing", "::restart:/nonexistent/init\n",
     {"\rCannot run '/nonexistent/init': No such file or directory\n"}},
    // As on SIGUSR1: the shutdown sequence once more, then the halt.
    {"terminal_missing", "nosuchtty::restart:/sbin/init\n",
     {"\rCan't open /dev/nosuchtty: No such file or directory\n", "\rThe system is going down NOW!\n",
      "\rRequesting system halt\n"}},
};

INSTANTIATE_TEST_SUITE_P(Init, InitFailedRestart, ::testing::ValuesIn(failed_restart_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// The script sends its signals while the sysinit entry is still running. The wait and once entries
// must run as usual all the same, and Ctrl-Alt-Del is acted on afterwards.
TEST(InitBadInput, SignalsDuringStartUpAreHandledOnceItIsOver)
{
    REQUIRE_NAMESPACES();
    InitSystem sys;
    sys.write("etc/step", step_script, true);
    sys.write("etc/burst",
              "#!/bin/sh\nfor s in INT HUP TSTP CONT CHLD INT CONT HUP; do kill -$s 1; done\n"
              "echo burst >> /tmp/order\n",
              true);
    sys.write("etc/inittab",
              "::sysinit:/etc/burst\n::wait:/etc/step wait 0\n::once:/etc/step once 0\n"
              "::ctrlaltdel:/etc/step cad 0\n::respawn:/host/bin/sleep 1000\n");
    sys.boot();
    ASSERT_TRUE(sys.wait_for_text("tty5", "tty '': '/host/bin/sleep'"));
    // Four lines are expected: burst, wait, once and cad. The first two take the 11 characters
    // compared below; once and cad may come in either order, so they are just counted.
    ASSERT_TRUE(sys.wait_until([&] { return count_of(sys.read("tmp/order"), "\n") == 4; }))
        << sys.read("tmp/order");
    std::string order = sys.read("tmp/order");
    EXPECT_EQ(order.substr(0, 11), "burst\nwait\n");
    // One line although INT is sent twice, and the once entry below must not run again because of
    // the HUP reloads.
    EXPECT_EQ(count_of(order, "cad\n"), 1);
    EXPECT_EQ(count_of(order, "once\n"), 1);
    EXPECT_FALSE(sys.ended());
}

// The script ends without waiting for its three background jobs, which leaves them to process 1.
// They finish at once, after 0.2 and after 0.4 seconds, so init has to collect children that it
// did not start, at different times.
TEST(InitBadInput, OrphansAreReapedAndNoZombiesStay)
{
    REQUIRE_NAMESPACES();
    InitSystem sys;
    sys.write("etc/orphans",
              "#!/bin/sh\n/host/bin/sleep 0.2 &\n/host/bin/sleep 0.4 &\n/host/bin/true &\n: > /tmp/started\n", true);
    sys.write("etc/inittab", "::once:/etc/orphans\n::respawn:/host/bin/sleep 1000\n");
    sys.boot();
    ASSERT_TRUE(sys.wait_until([&] { return sys.exists("tmp/started"); }));
    // The orphans end up with init, which collects them: only the long sleeper stays.
    EXPECT_TRUE(sys.wait_until([&] {
        // One snapshot serves both the size and the state, so the two cannot come from different
        // moments.
        auto children = sys.children();
        return children.size() == 1 && children[0].second != 'Z' &&
               cmdline_of(children[0].first) == std::string("/host/bin/sleep\0" "1000\0", 21);
    })) << [&] {
        // gtest evaluates what is streamed only when the assertion fails, so this list describes
        // the children at the time of the failure.
        std::string list;
        for (const auto &[pid, state] : sys.children())
            list += std::to_string(pid) + state + " " + cmdline_of(pid) + "\n";
        return list;
    }();
}

TEST(InitBadInput, GarbageLinesAreReportedAndGoodOnesStillRun)
{
    REQUIRE_NAMESPACES();
    InitSystem sys;
    // The suffix s keeps the NUL byte inside the string, and the break after "\x7f" keeps the E
    // from being read as another hex digit. With the 600 letters added next there are three bad
    // lines, matching the count of 3 below.
    std::string garbage = "\x7f" "ELF\x01\x02\x01:x:y\n\x00\x01\x02\n"s;
    garbage += std::string(600, 'g') + "\n::respawn:/host/bin/sleep 1000\n";
    sys.write("etc/inittab", garbage);
    sys.boot();
    EXPECT_TRUE(sys.wait_for_text("tty5", "tty '': '/host/bin/sleep'"));
    EXPECT_TRUE(sys.wait_for_text("console", "\rBad inittab entry: ", 3)) << sys.console();
    // "Bad inittab entry: " has 19 characters, so 106 letters bring the message to 125 between the
    // carriage return and the newline: the line of 600 is expected to be cut there.
    EXPECT_TRUE(sys.wait_for_text("tty5", "\rBad inittab entry: " + std::string(125 - 19, 'g') + "\n"));
}

TEST(InitBadInput, AnInittabThatCannotBeReadLeavesInitRunning)
{
    REQUIRE_NAMESPACES();
    InitSystem sys;
    // A directory can be opened for reading but not read, which differs from a missing file. It is
    // made directly because write() would create a regular file.
    mkdir((sys.root() + "/etc/inittab").c_str(), 0755);
    sys.boot();
    ASSERT_TRUE(sys.wait_for_text("tty5", "\r" + banner));
    sys.signal(SIGUSR2);
    EXPECT_EQ(sys.wait_end(), 130);
    EXPECT_TRUE(in_order(sys.console(), {banner, "\rThe system is going down NOW!", "\rRequesting system poweroff"}))
        << sys.console();
}

// Run inside the namespace but not as process 1, init has to print its usage and exit with 1. The
// check for a timeout tells this from a second init that starts supervising.
TEST(InitBadInput, StartedAsAnotherProcessShowsTheUsageAtOnce)
{
    REQUIRE_NAMESPACES();
    InitSystem sys;
    sys.write("etc/inittab", "::respawn:/host/bin/sleep 1000\n");
    sys.boot();
    ASSERT_TRUE(sys.wait_for_text("tty5", "tty '': '/host/bin/sleep'"));
    auto r = sys.run_inside({"/sbin/init"});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Usage: init \n\nInit is the parent of all processes"), std::string::npos) << r.err;
}

}  // namespace
