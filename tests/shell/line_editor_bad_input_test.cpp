// The line editor against what a terminal can throw at it: odd bytes, sequences cut off by the
// terminal going away, extreme widths, completion over a huge directory. A pseudo-terminal of the
// test's own (not the shell's controlling terminal, so its end is a read failure and no hangup
// signal); standard error goes to a file so that a sanitizer's report would be seen.
#include "run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

using testing_support::TempDir;

long long now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

class PtyShell {
public:
    PtyShell(unsigned short width, const std::string &cwd = "")
    {
        winsize ws{};
        ws.ws_row = 24;
        ws.ws_col = width;
        int slave = -1;
        if (openpty(&master_, &slave, nullptr, nullptr, &ws) != 0)
            return;
        std::string program = testing_support::build_path("quillon");
        std::string err = dir_ / "stderr";
        pid_ = fork();
        if (pid_ == 0) {
            setsid();   // no controlling terminal: the pty's end is only a read failure
            dup2(slave, 0);
            dup2(slave, 1);
            int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(e, 2);
            for (int fd = 3; fd < 64; fd++)
                close(fd);
            if (!cwd.empty() && chdir(cwd.c_str()) != 0)
                _exit(125);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            char *const argv[] = {const_cast<char *>("sh"), const_cast<char *>("-i"), nullptr};
            char *const envp[] = {const_cast<char *>("PS1=P> "), const_cast<char *>("PATH=/bin:/usr/bin"),
                                  const_cast<char *>("TERM=dumb"), nullptr};
            execve(program.c_str(), argv, envp);
            _exit(127);
        }
        close(slave);
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    ~PtyShell()
    {
        if (master_ >= 0)
            close(master_);
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool ok() const { return master_ >= 0 && pid_ > 0; }

    // Collects output until `what` has been seen `count` times (true) or time runs out.
    bool wait_for(const std::string &what, int count = 1, int timeout_ms = 10000)
    {
        long long end = now_ms() + timeout_ms;
        for (;;) {
            int n = 0;
            for (size_t pos = out.find(what); pos != std::string::npos; pos = out.find(what, pos + 1))
                n++;
            if (n >= count)
                return true;
            if (now_ms() > end)
                return false;
            drain(50);
        }
    }
    void send(const std::string &bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t w = write(master_, bytes.data() + done, bytes.size() - done);
            if (w > 0)
                done += static_cast<size_t>(w);
            else if (w < 0 && errno != EAGAIN)
                return;
            drain(0);   // keep the shell's output flowing while it echoes
        }
    }
    // The terminal goes away: the shell's reads fail. Returns its exit status (-1: did not end).
    int hang_up(int timeout_ms = 10000)
    {
        drain(100);
        close(master_);
        master_ = -1;
        long long end = now_ms() + timeout_ms;
        int st = 0;
        while (now_ms() < end) {
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                reaped_ = true;
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            usleep(10000);
        }
        return -1;
    }
    std::string errors() const { return testing_support::read_file(dir_ / "stderr"); }

    std::string out;

private:
    void drain(int wait_ms)
    {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, wait_ms) <= 0)
            return;
        char buf[65536];
        ssize_t n;
        while ((n = read(master_, buf, sizeof buf)) > 0)
            out.append(buf, static_cast<size_t>(n));
    }
    TempDir dir_;
    int master_ = -1;
    pid_t pid_ = -1;
    bool reaped_ = false;
};

struct BadInputCase {
    const char *name;
    unsigned short width;
    std::string typed;   // after the first prompt; the terminal then goes away
    bool runs_42;        // a line "echo $((6*7))" follows and must run
};

std::ostream &operator<<(std::ostream &os, const BadInputCase &c)
{
    return os << c.name;
}

class LineEditorBadInput : public testing::TestWithParam<BadInputCase> {};

TEST_P(LineEditorBadInput, NoCrashNoHangEndsAtTheTerminalsEnd)
{
    const BadInputCase &c = GetParam();
    PtyShell sh(c.width);
    ASSERT_TRUE(sh.ok());
    ASSERT_TRUE(sh.wait_for("P> ")) << sh.out;
    sh.send(c.typed);
    if (c.runs_42) {
        sh.send("echo $((6*7))\r");
        EXPECT_TRUE(sh.wait_for("\r\n42\r\n")) << sh.out;
    }
    EXPECT_EQ(sh.hang_up(), 0) << sh.out;
    EXPECT_EQ(sh.errors(), "");
}

const std::string left10 = [] {
    std::string s;
    for (int i = 0; i < 10; i++)
        s += "\x1b[D";
    return s;
}();

INSTANTIATE_TEST_SUITE_P(
    Terminal, LineEditorBadInput,
    testing::Values(
        BadInputCase{"high bytes and 0x9B", 80, "echo \x80\xff\x9b\xc3\xa9\x9b[A\r", true},
        BadInputCase{"ESC at the end", 80, "echo abc\x1b", false},
        BadInputCase{"ESC [ at the end", 80, "echo abc\x1b[", false},
        BadInputCase{"ESC [ digit at the end", 80, "echo abc\x1b[3", false},
        BadInputCase{"ESC ESC and stray letters", 80, "\x1b\x1b\x1bZ\x1b[Z\x1bO~\x1b[9x\x03", true},
        BadInputCase{"line cut off mid-word", 80, "echo half a li", false},
        BadInputCase{"width 1", 1, "echo wrapped line of words" + left10 + "XYZ\x1b[H\x1b[F\x1b[3~\x7f\x03", true},
        BadInputCase{"width 10000", 10000, "echo " + std::string(300, 'w') + left10 + "X\t\t\x03", true},
        BadInputCase{"more than the limit, with moves", 40,
                     std::string(3000, 'q') + left10 + "\x1b[H" + std::string(50, '\x7f') + "\x03", true},
        BadInputCase{"history moves on every slot", 30,
                     "echo a\recho b\r\x1b[A\x1b[A\x1b[A\x1b[B\x1b[B\x1b[B\x10\x0e\x03", true}));

// Completion over a directory of 20,000 names: the first Tab rings, the second lists them all, and
// the shell goes on.
TEST(LineEditorBadInputCompletion, HugeDirectory)
{
    TempDir dir;
    for (int i = 0; i < 20000; i++) {
        char name[32];
        snprintf(name, sizeof name, "/n%05d", i);
        FILE *f = fopen((dir.path() + name).c_str(), "w");
        ASSERT_NE(f, nullptr);
        fclose(f);
    }
    PtyShell sh(80, dir.path());
    ASSERT_TRUE(sh.ok());
    ASSERT_TRUE(sh.wait_for("P> "));
    sh.send("ls n\t");
    ASSERT_TRUE(sh.wait_for("\a")) << sh.out.substr(0, 2000);   // several: the bell
    sh.send("\t");
    EXPECT_TRUE(sh.wait_for("n19999\r\n", 1, 30000)) << sh.out.size();
    sh.send("\x03" "echo $((6*7))\r");
    EXPECT_TRUE(sh.wait_for("\r\n42\r\n")) << sh.out.substr(sh.out.size() - 200);   // not n19942
    EXPECT_EQ(sh.hang_up(), 0);
    EXPECT_EQ(sh.errors(), "");
}

}  // namespace
