// End-to-end tests of top: exact screens over a fabricated /proc whose changing files are FIFOs
// that hand out one sample after the other; batch screens in a PID namespace; the interactive
// mode in a real pseudo-terminal (screen, keys, terminal restored).
#include "emulation.h"
#include "run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <poll.h>
#include <fnmatch.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

using namespace testing_support;

namespace {

const std::string fixture = PROCPS_FIXTURE;

const char passwd_text[] = "root:x:0:0:root:/root:/bin/sh\n"
                           "alice:x:1000:1000::/home/alice:/bin/sh\n";

// A /proc of plain files whose second sample is put in place while top takes its first one.
// The processor file "stat" is a FIFO at first: top reads it right after its first scan, so when
// top opens it, the second sample's files replace the first's, "stat" becomes a plain file with
// the second counters, and only then are the first counters written into the FIFO.
class FakeProc {
public:
    FakeProc()
    {
        mkdir(root().c_str(), 0755);
        mkdir((root() + "/realproc").c_str(), 0755);
        // The sanitizers' run-time reads /proc/self: keep it pointing at the real one.
        EXPECT_EQ(symlink("realproc/self", (root() + "/self").c_str()), 0);
        dir_.write("passwd", passwd_text);
    }

    ~FakeProc() { finish(); }

    std::string root() const { return dir_ / "proc"; }

    void file(const std::string &name, const std::string &content) { write_file(root() + "/" + name, content); }

    void process_dir(const std::string &pid, uid_t uid)
    {
        std::string d = root() + "/" + pid;
        mkdir(d.c_str(), 0555);
        EXPECT_EQ(chown(d.c_str(), uid, 0), 0);
    }

    // A file of both samples.
    void sample(const std::string &name, const std::string &first, const std::string &second)
    {
        file(name, first);
        changes_.push_back([this, name, second] { replace(name, second); });
    }

    // A process that starts between the samples.
    void appears(const std::string &pid, uid_t uid, const std::string &stat, const std::string &cmdline)
    {
        changes_.push_back([=, this] {
            process_dir(pid, uid);
            replace(pid + "/stat", stat);
            replace(pid + "/cmdline", cmdline);
        });
    }

    // A process whose stat file is gone by the second sample.
    void vanishes(const std::string &pid)
    {
        changes_.push_back([=, this] { unlink((root() + "/" + pid + "/stat").c_str()); });
    }

    void cpu(const std::string &first, const std::string &second)
    {
        fifo_ = root() + "/stat";
        ASSERT_EQ(mkfifo(fifo_.c_str(), 0644), 0);
        server_ = std::thread([this, first, second] {
            int fd = open(fifo_.c_str(), O_WRONLY);
            if (fd < 0)
                return;
            for (auto &change : changes_)
                change();
            replace("stat", second);
            (void)!write(fd, first.data(), first.size());
            close(fd);
            served_ = true;
        });
    }

    // top over this /proc; the FIFO's server is stopped afterwards.
    RunResult run(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv = {"procps_fixture", "fakeproc", root(), "--passwd", dir_ / "passwd", "--",
                                         build_path("quillon")};
        argv.insert(argv.end(), args.begin(), args.end());
        RunOptions options;
        options.timeout_ms = 15000;
        RunResult r = run_program(fixture, argv, options);
        finish();
        return r;
    }

    bool served() const { return served_; }

private:
    void replace(const std::string &name, const std::string &content)
    {
        std::string path = root() + "/" + name;
        write_file(path + ".new", content);
        rename((path + ".new").c_str(), path.c_str());
    }

    void finish()
    {
        if (!server_.joinable())
            return;
        // A server still waiting for top is let through by a reader of our own.
        while (!finished_) {
            int fd = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
            if (fd >= 0) {
                char buf[4096];
                while (!served_)
                    usleep(1000);
                while (read(fd, buf, sizeof buf) > 0) {
                }
                close(fd);
                finished_ = true;
            } else {
                finished_ = true;   // already replaced by the plain file
            }
        }
        server_.join();
    }

    TempDir dir_;
    std::vector<std::function<void()>> changes_;
    std::string fifo_;
    std::thread server_;
    std::atomic<bool> served_{false};
    bool finished_ = false;
};

// A stat line with the fields top reads.
std::string stat_line(unsigned pid, const std::string &comm, char state, unsigned ppid, unsigned long utime,
                      unsigned long stime, long nice, unsigned long vsz_kib)
{
    std::ostringstream s;
    s << pid << " (" << comm << ") " << state << " " << ppid << " " << pid << " " << pid << " 0 -1 0 0 0 0 0 "
      << utime << " " << stime << " 0 0 20 " << nice << " 1 0 100 " << vsz_kib * 1024 << " 10 0\n";
    return s.str();
}

const char meminfo_new[] = "MemTotal:        1024000 kB\n"
                           "MemFree:          512000 kB\n"
                           "MemAvailable:     600000 kB\n"
                           "Buffers:            2048 kB\n"
                           "Cached:            40960 kB\n"
                           "SwapCached:            0 kB\n";

const char mem_line[] = "Mem: 512000K used, 512000K free, 0K shrd, 2048K buff, 40960K cached\n";
const char header[] = "  PID  PPID USER     STAT   VSZ %MEM %CPU COMMAND";

TEST(Top, BatchScreenOverTwoSamples)
{
    ASSERT_TRUE(can_unshare());
    FakeProc proc;
    proc.file("meminfo", meminfo_new);
    proc.file("loadavg", "0.50 0.25 0.10 1/57 1234\n");
    proc.process_dir("1", 0);
    proc.sample("1/stat", stat_line(1, "init", 'S', 0, 10, 10, 0, 1500), stat_line(1, "init", 'S', 0, 20, 10, 0, 1500));
    proc.file("1/cmdline", std::string("init\0", 5));
    proc.process_dir("50", 1000);
    proc.sample("50/stat", stat_line(50, "worker", 'R', 1, 60, 40, 5, 204800),
                stat_line(50, "worker", 'R', 1, 130, 60, 5, 204800));
    proc.file("50/cmdline", std::string("worker\0-x\0", 10));
    proc.process_dir("60", 0);   // a kernel thread: no size, no command line
    proc.sample("60/stat", stat_line(60, "kswapd0", 'S', 2, 0, 5, 0, 0), stat_line(60, "kswapd0", 'S', 2, 0, 15, 0, 0));
    proc.process_dir("70", 0);   // pid reused by a younger process: fewer ticks than before
    proc.sample("70/stat", stat_line(70, "old", 'S', 1, 800, 0, 0, 3000),
                stat_line(70, "evil\033[2J", 'S', 1, 20, 10, 0, 3000));
    proc.process_dir("91", 0);   // same size as 70, more ticks: sorted before it
    proc.file("91/stat", stat_line(91, "steady", 'S', 1, 1000, 0, 0, 3000));
    proc.file("91/cmdline", std::string("steady\0", 7));
    proc.process_dir("90", 0);   // gone before the second sample's stat could be read
    proc.file("90/stat", stat_line(90, "leaving", 'S', 1, 5, 5, 0, 100));
    proc.vanishes("90");
    proc.appears("80", 4242, stat_line(80, "newcomer", 'S', 1, 300, 100, 0, 8000), std::string("newcomer\0", 9));
    proc.cpu("cpu  1000 0 500 8000 100 0 0 0\ncpu0 1 2 3 4\n", "cpu  1100 10 550 8300 120 5 5 10\n");

    RunResult r = proc.run({"top", "-b", "-n", "1"});
    EXPECT_TRUE(proc.served());
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // Busy 180 of 500 ticks; processes used 110, counted as 180: worker 90/180 of 36% = 18%.
    EXPECT_EQ(r.out, std::string(mem_line) +
                         "CPU:  20% usr  10% sys   2% nice  60% idle   4% io   1% irq   1% softirq\n"
                         "Load average: 0.50 0.25 0.10\n" +
                         header +
                         "\n   50     1 alice    R N   200m  20%  18% worker -x "
                         "\n    1     0 root     S     1500   0%   2% init "
                         "\n   60     2 root     SW       0   0%   2% [kswapd0]"
                         "\n   80     1 4242     S     8000   1%   0% newcomer "
                         "\n   91     1 root     S     3000   0%   0% steady "
                         "\n   70     1 root     S     3000   0%   0% [evil [2J]"
                         "\n   90     0 root           0   0%   0% []"
                         "\n\n");
}

// Older kernels: the memory figures in bytes on a "Mem:" line; processor counters that wrapped
// around 32 bits between the samples.
TEST(Top, OldMeminfoAndWrappedCounters)
{
    ASSERT_TRUE(can_unshare());
    FakeProc proc;
    proc.file("meminfo", "        total:    used:    free:  shared: buffers:  cached:\n"
                         "Mem:  1048576000 524288000 524288000 0 2097152 41943040\n"
                         "Swap:        0        0        0\n");
    proc.file("loadavg", "1.00 2.00 3.00 4/5 6");
    proc.process_dir("1", 0);
    proc.sample("1/stat", stat_line(1, "init", 'S', 0, 0, 0, 0, 1500), stat_line(1, "init", 'S', 0, 100, 0, 0, 1500));
    proc.file("1/cmdline", std::string("init\0", 5));
    proc.cpu("cpu  4294967290 0 0 1000\n", "cpu  94 0 0 1300\n");

    RunResult r = proc.run({"top", "-b", "-n", "1"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, std::string(mem_line) +
                         "CPU:  25% usr   0% sys   0% nice  75% idle   0% io   0% irq   0% softirq\n"
                         "Load average: 1.00 2.00 3.00\n" +
                         header + "\n    1     0 root     S     1500   0%  25% init \n\n");
}

// The kernel's iowait (and idle) counters may go back: busy ticks can then exceed the interval's
// ticks (here: none at all, as with -d 0), and no process may get more than the interval.
TEST(Top, BusyBeyondTheIntervalStaysBounded)
{
    ASSERT_TRUE(can_unshare());
    FakeProc proc;
    proc.file("meminfo", meminfo_new);
    proc.file("loadavg", "0.00 0.00 0.00\n");
    proc.process_dir("1", 0);
    proc.sample("1/stat", stat_line(1, "init", 'S', 0, 0, 0, 0, 1500), stat_line(1, "init", 'S', 0, 5, 0, 0, 1500));
    proc.file("1/cmdline", std::string("init\0", 5));
    proc.process_dir("2", 0);
    proc.sample("2/stat", stat_line(2, "spin", 'R', 1, 0, 0, 0, 1500), stat_line(2, "spin", 'R', 1, 1, 0, 0, 1500));
    proc.file("2/cmdline", std::string("spin\0", 5));
    proc.cpu("cpu  100 0 0 1000 50\n", "cpu  105 0 0 1000 45\n");

    const std::string cpu_line = "\nCPU: 100% usr   0% sys   0% nice   0% idle   0% io   0% irq   0% softirq\n";
    RunResult r = proc.run({"top", "-b", "-n", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(cpu_line), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n    1     0 root     S     1500   0%   0% init "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n    2     1 root     R     1500   0%   0% spin "), std::string::npos) << r.out;

    // A single tick of interval with five busy ones: at most the whole interval.
    FakeProc one;
    one.file("meminfo", meminfo_new);
    one.file("loadavg", "0.00 0.00 0.00\n");
    one.process_dir("1", 0);
    one.sample("1/stat", stat_line(1, "init", 'S', 0, 0, 0, 0, 1500), stat_line(1, "init", 'S', 0, 5, 0, 0, 1500));
    one.file("1/cmdline", std::string("init\0", 5));
    one.cpu("cpu  100 0 0 1000 50\n", "cpu  105 0 0 1000 46\n");
    r = one.run({"top", "-b", "-n", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(cpu_line), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n    1     0 root     S     1500   0% 100% init "), std::string::npos) << r.out;
}

// An interval of more ticks than 16 bits hold (many processors or a long -d) keeps its shares.
TEST(Top, LongIntervalKeepsShares)
{
    ASSERT_TRUE(can_unshare());
    FakeProc proc;
    proc.file("meminfo", meminfo_new);
    proc.file("loadavg", "0.00 0.00 0.00\n");
    proc.process_dir("1", 0);
    proc.file("1/stat", stat_line(1, "init", 'S', 0, 0, 0, 0, 1500));
    proc.file("1/cmdline", std::string("init\0", 5));
    proc.process_dir("2", 0);
    proc.sample("2/stat", stat_line(2, "spin", 'R', 1, 0, 0, 0, 1500), stat_line(2, "spin", 'R', 1, 100000, 0, 0, 1500));
    proc.file("2/cmdline", std::string("spin\0", 5));
    proc.cpu("cpu  0 0 0 0\n", "cpu  100000 0 0 100000\n");

    RunResult r = proc.run({"top", "-b", "-n", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\n    2     1 root     R     1500   0%  50% spin "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n    1     0 root     S     1500   0%   0% init "), std::string::npos) << r.out;
}

struct FatalCase {
    const char *what;
    const char *stat;       // processor line; null: no stat file
    bool meminfo;
    bool process;
    std::vector<std::string> args;
    std::string err;
};

std::ostream &operator<<(std::ostream &os, const FatalCase &c)
{
    return os << c.what;
}

class TopFatal : public ::testing::TestWithParam<FatalCase> {};

TEST_P(TopFatal, Message)
{
    ASSERT_TRUE(can_unshare());
    const FatalCase &c = GetParam();
    FakeProc proc;
    if (c.stat)
        proc.file("stat", c.stat);
    if (c.meminfo)
        proc.file("meminfo", meminfo_new);
    proc.file("loadavg", "0.00 0.00 0.00\n");
    if (c.process) {
        proc.process_dir("1", 0);
        proc.file("1/stat", stat_line(1, "init", 'S', 0, 0, 0, 0, 1500));
    }
    RunResult r = proc.run(c.args);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Top, TopFatal,
    ::testing::Values(
        FatalCase{"no processes", "cpu  1 2 3 4\n", true, false, {"top", "-b"}, "top: no process info in /proc\n"},
        FatalCase{"short processor line", "cpu  1 2 3\n", true, true, {"top", "-b"}, "top: failed to read /proc/stat\n"},
        FatalCase{"no stat file", nullptr, true, true, {"top", "-b"},
                  "top: can't open 'stat': No such file or directory\n"},
        FatalCase{"no meminfo file", "cpu  1 2 3 4\n", false, true, {"top", "-b", "-n", "1"},
                  "top: can't open 'meminfo': No such file or directory\n"},
        FatalCase{"interval out of range", "cpu  1 2 3 4\n", true, true, {"top", "-d", "65536"},
                  "top: number 65536 is not in 0..65535 range\n"},
        FatalCase{"count not a number", "cpu  1 2 3 4\n", true, true, {"top", "-n", "x"},
                  "top: invalid number 'x'\n"}));

// Screens that cannot be written end top with an error, also an endless run.
TEST(Top, UnwritableOutputIsAnError)
{
    ASSERT_TRUE(can_unshare());
    for (const char *options : {"-b -n 1", "-b -d 0", "-d 0"}) {
        RunOptions limit;
        limit.timeout_ms = 10000;
        RunResult r = run_program("/usr/bin/unshare",
                                  {"unshare", "-p", "-f", "--mount-proc", "/bin/sh", "-c",
                                   std::string("exec \"$0\" top ") + options + " > /dev/full", build_path("quillon")},
                                  limit);
        EXPECT_EQ(r.err, "top: standard output: No space left on device\n") << options;
        EXPECT_EQ(r.status, 1) << options;
    }
}

// Without a dash: "b" is batch mode; d and n then have no argument of their own.
TEST(Top, DashlessOptions)
{
    ASSERT_TRUE(can_unshare());
    RunResult r = run_program("/usr/bin/unshare",
                              {"unshare", "-p", "-f", "--mount-proc", build_path("quillon"), "top", "-n", "1", "b"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find('\033'), std::string::npos);
    EXPECT_NE(r.out.find(header), std::string::npos);

    for (const char *letter : {"d", "n"}) {
        r = run_quillon({"top", "b", letter});
        EXPECT_EQ(r.status, 1) << letter;
        EXPECT_EQ(r.out.find("Mem:"), std::string::npos) << letter;
    }
    r = run_quillon({"top", "bx"});
    EXPECT_EQ(r.status, 1);
}

// Batch mode in a PID namespace: every process of the table, no control sequences.
TEST(Top, BatchInNamespace)
{
    ASSERT_TRUE(can_unshare());
    GATEWAY_SKIP_IF_EMULATED("command lines start with the emulator's words");
    TempDir dir;
    dir.write("passwd", passwd_text);
    RunResult r = run_program("/usr/bin/unshare",
                              {"unshare", "-p", "-f", "--mount-proc", fixture, "scene", "--passwd", dir / "passwd",
                               "a:argv=worker|one,uid=1000", "b:argv=idle,nice=10", "c:state=stop", "--",
                               build_path("quillon"), "top", "-b", "-n", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    size_t report = r.out.find("@@status 0\n");
    ASSERT_NE(report, std::string::npos) << r.out;
    std::string screen = r.out.substr(0, report);
    EXPECT_EQ(screen.find('\033'), std::string::npos);

    std::vector<std::string> lines;
    std::istringstream in(screen);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 10u) << screen;   // 3 summary lines, header, 5 processes, the final newline
    auto matches = [](const std::string &pattern, const std::string &text) {
        return fnmatch(pattern.c_str(), text.c_str(), 0) == 0;
    };
    EXPECT_TRUE(matches("Mem: *[0-9]K used, *[0-9]K free, *[0-9]K shrd, *[0-9]K buff, *[0-9]K cached", lines[0]))
        << lines[0];
    EXPECT_TRUE(matches("CPU: *% usr *% sys *% nice *% idle *% io *% irq *% softirq", lines[1])) << lines[1];
    EXPECT_TRUE(matches("Load average: [0-9]*.[0-9]*", lines[2])) << lines[2];
    EXPECT_EQ(lines[3], header);
    EXPECT_EQ(lines[9], "");
    EXPECT_EQ(screen.substr(screen.size() - 2), "\n\n");

    // Sleeping processes used no time between the samples; ties have no fixed order.
    std::vector<std::string> procs(lines.begin() + 4, lines.begin() + 9);
    std::sort(procs.begin(), procs.end());
    // Sizes and %MEM depend on the build; %CPU of sleeping processes does not.
    const std::string size = "*[0-9]%";
    const std::vector<std::string> patterns = {
        // The fixture, cut at 79 characters; on a busy machine it may still be running between the samples.
        "    1     0 root     [RS]  " + size + " *[0-9]% /*",
        "    2     1 alice    S  " + size + "   0% worker one ",
        "    3     1 root     S N" + size + "   0% idle ",
        "    4     1 root     T  " + size + "   0% c ",
        "    5     1 root     R  " + size + " *[0-9]% top -b -n 1 ",
    };
    for (size_t i = 0; i < patterns.size(); ++i) {
        EXPECT_TRUE(matches(patterns[i], procs[i])) << procs[i] << "\n" << patterns[i];
        EXPECT_LE(procs[i].size(), 79u);
    }
}

// Not batch mode and not at a terminal: screen control sequences, and as many process lines as
// the screen size from LINES and COLUMNS leaves room for (20 without them).
TEST(Top, ScreenModeWithoutTerminal)
{
    ASSERT_TRUE(can_unshare());
    std::vector<std::string> argv = {"unshare", "-p", "-f", "--mount-proc", fixture, "scene"};
    for (int i = 0; i < 22; ++i) {
        char member[128];
        std::snprintf(member, sizeof member, "p%d:argv=idle|%s", i, std::string(60, 'x').c_str());
        argv.push_back(member);
    }
    argv.insert(argv.end(), {"--", build_path("quillon"), "top", "-n", "1"});
    for (const auto &[env, rows, width] : {std::tuple{std::vector<std::string>{}, 20u, 79u},
                                           std::tuple{std::vector<std::string>{"LINES=10", "COLUMNS=40"}, 6u, 39u}}) {
        RunOptions options;
        options.env = env;
        if (!options.env.empty())
            options.env.push_back("PATH=/usr/bin:/bin");
        RunResult r = run_program("/usr/bin/unshare", argv, options);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string screen = r.out.substr(0, r.out.find("@@status"));
        ASSERT_EQ(screen.rfind(std::string("\033[H\033[J") + "Mem: ", 0), 0u) << screen;
        EXPECT_EQ(screen.substr(screen.size() - 2), "\r\n");
        EXPECT_NE(screen.find("\033[7m" + std::string(header).substr(0, width) + "\033[0m\n"), std::string::npos)
            << screen;
        std::vector<std::string> lines;
        std::istringstream in(screen.substr(0, screen.size() - 2));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        ASSERT_EQ(lines.size(), 4 + rows) << screen;
        // Every command line but top's own is long enough to be cut.
        for (size_t i = 4; i < lines.size(); ++i) {
            if (lines[i].find(" top -n 1 ") == std::string::npos) {
                EXPECT_EQ(lines[i].size(), width) << lines[i];
            }
        }
    }
}

// --- interactive mode in a pseudo-terminal ------------------------------------------------

class Pty {
public:
    Pty(unsigned short rows, unsigned short cols, const std::vector<std::string> &args)
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(master_, 0);
        grantpt(master_);
        unlockpt(master_);
        const std::string slave_name = ptsname(master_);
        slave_ = open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        winsize ws{rows, cols, 0, 0};
        ioctl(slave_, TIOCSWINSZ, &ws);
        tcgetattr(slave_, &before_);
        pid_ = fork();
        if (pid_ == 0) {
            setsid();
            int fd = open(slave_name.c_str(), O_RDWR);
            ioctl(fd, TIOCSCTTY, 0);
            dup2(fd, 0);
            dup2(fd, 1);
            dup2(fd, 2);
            for (int s = 1; s < NSIG; ++s)
                signal(s, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            std::vector<char *> argv;
            for (const auto &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            const char *env[] = {"PATH=/usr/bin:/bin", "TERM=vt100", nullptr};
            execve(build_path("quillon").c_str(), argv.data(), const_cast<char **>(env));
            _exit(127);
        }
    }

    ~Pty()
    {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(master_);
        close(slave_);
    }

    // Reads until `count` occurrences of `marker` have been seen since the start (or 10 s pass).
    bool wait_for(const std::string &marker, size_t count = 1)
    {
        for (int rounds = 0; rounds < 1000; ++rounds) {
            size_t seen = 0;
            for (size_t at = 0; (at = output_.find(marker, at)) != std::string::npos; at += marker.size())
                ++seen;
            if (seen >= count)
                return true;
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 10) > 0) {
                char buf[4096];
                ssize_t n = read(master_, buf, sizeof buf);
                if (n <= 0)
                    return false;
                output_.append(buf, static_cast<size_t>(n));
            }
        }
        return false;
    }

    void type(const std::string &keys) { (void)!write(master_, keys.data(), keys.size()); }

    // Waits for the program to end, reading what it writes meanwhile (a full terminal would
    // stop it); killed after 10 s.
    int wait_exit()
    {
        int status = 0;
        for (int rounds = 0; waitpid(pid_, &status, WNOHANG) == 0; ++rounds) {
            if (rounds == 1000)
                kill(pid_, SIGKILL);
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 10) > 0) {
                char buf[4096];
                ssize_t n = read(master_, buf, sizeof buf);
                if (n > 0)
                    output_.append(buf, static_cast<size_t>(n));
            }
        }
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    termios current() const
    {
        termios t{};
        tcgetattr(slave_, &t);
        return t;
    }

    const termios &before() const { return before_; }
    const std::string &output() const { return output_; }
    pid_t pid() const { return pid_; }

private:
    int master_ = -1, slave_ = -1;
    pid_t pid_ = -1;
    bool reaped_ = false;
    termios before_{};
    std::string output_;
};

const char screen_start[] = "\033[H\033[J";

void expect_restored(const Pty &pty)
{
    termios now = pty.current();
    EXPECT_EQ(now.c_lflag, pty.before().c_lflag);
    EXPECT_EQ(now.c_cc[VMIN], pty.before().c_cc[VMIN]);
}

// The first screen of an interactive top: as many process lines as the terminal has rows, no
// line wider than the terminal.
TEST(Top, InteractiveScreenAndKeys)
{
    Pty pty(20, 60, {"top", "-d", "1000"});
    ASSERT_TRUE(pty.wait_for(screen_start));
    ASSERT_TRUE(pty.wait_for("\r", 1 + 19));   // the screen ends with a carriage return
    // While top runs, keys are read one at a time without echo.
    termios running = pty.current();
    EXPECT_EQ(running.c_lflag & (ICANON | ECHO), 0u);

    std::string screen = pty.output().substr(pty.output().find(screen_start) + strlen(screen_start));
    screen = screen.substr(0, screen.rfind('\r'));
    std::vector<std::string> lines;
    std::istringstream in(screen);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line.substr(0, line.find_last_not_of('\r') + 1));
    ASSERT_EQ(lines.size(), 20u) << screen;   // 3 summary lines, header, 16 processes
    EXPECT_EQ(lines[0].rfind("Mem: ", 0), 0u);
    EXPECT_EQ(lines[1].rfind("CPU:", 0), 0u);
    EXPECT_EQ(lines[2].rfind("Load average: ", 0), 0u);
    EXPECT_EQ(lines[3], std::string("\033[7m") + std::string(header).substr(0, 59) + "\033[0m");
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_LE(lines[i].size(), i == 3 ? 59u + 8 : 59u) << lines[i];

    // Any key refreshes at once (the interval is 1000 s); q quits.
    pty.type(" ");
    ASSERT_TRUE(pty.wait_for(screen_start, 2));
    pty.type("q");
    EXPECT_EQ(pty.wait_exit(), 0);
    expect_restored(pty);
}

TEST(Top, InteractiveSignalsRestoreTheTerminal)
{
    {
        Pty pty(24, 80, {"top", "-d", "1000"});
        ASSERT_TRUE(pty.wait_for(screen_start));
        pty.type("\003");   // Ctrl-C
        EXPECT_EQ(pty.wait_exit(), 128 + SIGINT);
        expect_restored(pty);
    }
    {
        Pty pty(24, 80, {"top", "-d", "1000"});
        ASSERT_TRUE(pty.wait_for(screen_start));
        kill(pty.pid(), SIGTERM);
        EXPECT_EQ(pty.wait_exit(), 128 + SIGTERM);
        expect_restored(pty);
    }
    {
        // -n ends an interactive run too.
        Pty pty(24, 80, {"top", "-d", "0", "-n", "2"});
        EXPECT_EQ(pty.wait_exit(), 0);
        expect_restored(pty);
    }
}

}  // namespace
