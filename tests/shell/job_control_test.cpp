// Job control at a real pseudo-terminal: an interactive shell with -m, background and stopped
// jobs, the job listing, fg, bg, kill %job and the terminal handed back and forth.
#include "run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The shell under test on the slave side of a fresh pseudo-terminal, as its session leader.
class Terminal {
public:
    // When any step of setting up the terminal fails, or fork does, pid_ stays at or falls back to
    // -1, and ready() is how the fixture finds out.
    Terminal()
    {
        // O_NOCTTY keeps the test program from taking this terminal as its own controlling
        // terminal.
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            return;
        std::string slave = ptsname(master_);
        std::string program = testing_support::build_path("quillon");
        pid_ = fork();
        if (pid_ == 0) {
            // Must come before TIOCSCTTY: only a session leader without a terminal can take one.
            // It also makes the child's group number equal its pid, which the destructor's
            // kill(-pid_) relies on.
            setsid();
            int fd = open(slave.c_str(), O_RDWR);
            ioctl(fd, TIOCSCTTY, 0);
            dup2(fd, 0);
            dup2(fd, 1);
            dup2(fd, 2);
            if (fd > 2)
                close(fd);
            // With a copy of the master left open in the shell, closing the test's own end would
            // not hang up the terminal.
            close(master_);
            char *argv[] = {const_cast<char *>("sh"), const_cast<char *>("-i"), nullptr};
            // The environment is fixed so that nothing of the caller's leaks in. PS1 is the "$ "
            // that every wait for a prompt looks for.
            char *envp[] = {const_cast<char *>("PATH=/usr/bin:/bin"), const_cast<char *>("PS1=$ "),
                            const_cast<char *>("TERM=dumb"), const_cast<char *>("HOME=/"), nullptr};
            execve(program.c_str(), argv, envp);
            // _exit skips the exit handlers and buffered output the child copied from the test
            // program.
            _exit(127);
        }
    }

    ~Terminal()
    {
        // The guard matters: with pid_ at -1, kill(pid_) would signal every process the user may
        // signal.
        if (pid_ > 0) {
            kill(-pid_, SIGKILL);
            // Covers a child that has not reached setsid yet, when no group with its number
            // exists.
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0)
            close(master_);
    }

    bool ready() const { return pid_ > 0; }

    void send(const std::string &text) { (void)!write(master_, text.data(), text.size()); }

    // Reads until `text` has appeared after the last match; the output up to it is returned.
    bool expect(const std::string &text, std::string *seen = nullptr, int timeout_ms = 10000)
    {
        // One deadline for the whole call, so output that trickles in does not extend the wait.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            // The buffer is searched before reading, because one read may already have brought
            // several of the texts waited for.
            size_t at = buffer_.find(text);
            if (at != std::string::npos) {
                if (seen)
                    *seen = buffer_.substr(0, at + text.size());
                // Only what follows the match is kept: with "a$ b" in the buffer, expecting "$ "
                // hands back "a$ " and leaves "b" for the next call.
                buffer_.erase(0, at + text.size());
                return true;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                return false;
            pollfd p{master_, POLLIN, 0};
            // A timeout or an interrupted poll goes round again, and the deadline check decides.
            if (poll(&p, 1, static_cast<int>(left)) <= 0)
                continue;
            char buf[512];
            ssize_t n = read(master_, buf, sizeof buf);
            // Linux reports an error on the master once the last slave descriptor is closed, so a
            // shell that has ended fails the wait at once.
            if (n <= 0)
                return false;
            buffer_.append(buf, static_cast<size_t>(n));
        }
    }

    const std::string &pending() const { return buffer_; }
    pid_t pid() const { return pid_; }

private:
    int master_ = -1;
    pid_t pid_ = -1;
    std::string buffer_;
};

// The line of `output` that starts with `prefix`.
std::string line_starting(const std::string &output, const std::string &prefix)
{
    // Columns the tests check count from the start of the prefix. The terminal ends lines with
    // "\r\n", so the cut is at whichever comes first; without a match the result is empty.
    size_t at = output.find(prefix);
    if (at == std::string::npos)
        return "";
    size_t end = output.find_first_of("\r\n", at);
    return output.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

class ShellJobControl : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(term.ready());
        // The start-up text is consumed before the first prompt, so each test begins with the
        // shell waiting for input.
        ASSERT_TRUE(term.expect("commands.")) << term.pending();
        ASSERT_TRUE(term.expect("$ ")) << term.pending();
    }

    // Runs one command line and returns what the terminal showed until the next prompt.
    std::string run(const std::string &line)
    {
        term.send(line + "\n");
        std::string seen;
        // The terminal echoes the typed line. Consuming the echo first means a word found in the
        // result was printed by the shell, not typed by the test.
        EXPECT_TRUE(term.expect(line + "\r\n")) << term.pending();
        EXPECT_TRUE(term.expect("$ ", &seen)) << term.pending();
        // The result includes the closing prompt, so a command that prints nothing gives "$ ".
        return seen;
    }

    Terminal term;
};

TEST_F(ShellJobControl, BackgroundJobIsListedWithItsCommandAtColumn33)
{
    std::string started = run("sleep 100 &");
    EXPECT_EQ(started, "$ ");
    std::string listing = run("jobs");
    std::string line = line_starting(listing, "[1]");
    // The 14 characters are "[1]", a space, "+", a space, "Running" and a space.
    EXPECT_EQ(line.substr(0, 14), "[1] + Running ") << line;
    EXPECT_EQ(line.find("sleep 100"), 33u) << line;
    std::string with_pids = line_starting(run("jobs -l"), "[1]");
    // The pid that -l adds must not shift the command from its column.
    EXPECT_EQ(with_pids.find("sleep 100"), 33u) << with_pids;
    EXPECT_NE(with_pids.find(" Running"), std::string::npos) << with_pids;
}

TEST_F(ShellJobControl, KillOfAJobReachesItsWholeProcessGroup)
{
    run("sleep 100 | sleep 101 &");
    std::string pids = run("jobs -p");
    usleep(300000);   // the members are running their programs by now
    run("kill %1");
    // wait makes the shell collect the members; an uncollected zombie would still count as part of
    // the group.
    std::string after = run("wait; echo waited $?");
    EXPECT_NE(after.find("waited"), std::string::npos) << after;
    // both members are gone: the group the first pid leads has no process left
    size_t digits = pids.find_first_of("0123456789");
    ASSERT_NE(digits, std::string::npos) << pids;
    pid_t group = static_cast<pid_t>(std::atoi(pids.c_str() + digits));
    // Signal 0 delivers nothing and only asks whether the group exists.
    EXPECT_EQ(killpg(group, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST_F(ShellJobControl, StoppedJobContinuesWithBgAndFg)
{
    // Sent without run(), since no prompt returns until the job stops.
    term.send("sleep 100\n");
    ASSERT_TRUE(term.expect("sleep 100\r\n"));
    // Gives the shell time to put the job in the foreground, so that the key reaches it.
    usleep(300000);
    term.send("\x1a");   // Ctrl-Z
    std::string stopped;
    ASSERT_TRUE(term.expect("$ ", &stopped)) << term.pending();
    EXPECT_NE(stopped.find("Stopped"), std::string::npos) << stopped;
    std::string status = run("echo stopped-status $?");
    // 128 + SIGTSTP, whose number is the CPU's own (20 on x86, 24 on MIPS).
    const std::string stopped_status = "stopped-status " + std::to_string(128 + SIGTSTP);
    EXPECT_NE(status.find(stopped_status), std::string::npos) << status;
    std::string bg = run("bg");
    EXPECT_NE(bg.find("[1] sleep 100"), std::string::npos) << bg;
    std::string listing = line_starting(run("jobs"), "[1]");
    EXPECT_NE(listing.find("Running"), std::string::npos) << listing;
    term.send("fg\n");
    ASSERT_TRUE(term.expect("fg\r\nsleep 100\r\n")) << term.pending();
    usleep(300000);
    term.send("\x03");   // Ctrl-C reaches the job in the foreground, not the shell
    ASSERT_TRUE(term.expect("$ ")) << term.pending();
    std::string after = run("echo fg-status $?");
    // 130 is 128 + SIGINT (2).
    EXPECT_NE(after.find("fg-status 130"), std::string::npos) << after;
}

TEST_F(ShellJobControl, ExitWithAStoppedJobWarnsOnce)
{
    term.send("sleep 100\n");
    ASSERT_TRUE(term.expect("sleep 100\r\n"));
    usleep(300000);
    term.send("\x1a");
    ASSERT_TRUE(term.expect("$ ")) << term.pending();
    std::string warned = run("exit");
    EXPECT_NE(warned.find("You have stopped jobs."), std::string::npos) << warned;
    // The second exit in a row goes through, so no prompt is awaited.
    term.send("exit\n");
    int status = 0;
    for (int i = 0; i < 100 && waitpid(term.pid(), &status, WNOHANG) == 0; i++)
        usleep(50000);
    EXPECT_TRUE(WIFEXITED(status)) << status;
}

TEST_F(ShellJobControl, FinishedBackgroundJobIsReportedBeforeThePrompt)
{
    run("sleep 1 &");
    sleep(2);
    // An empty line is enough to bring a new prompt, and the report with it.
    std::string report = run("");
    EXPECT_NE(report.find("Done"), std::string::npos) << report;
}

TEST_F(ShellJobControl, JobWithoutJobControlCannotBeBroughtToTheForeground)
{
    run("set +m");
    run("sleep 100 &");
    std::string refused = run("fg %1");
    EXPECT_NE(refused.find("job %1 not created under job control"), std::string::npos) << refused;
    // Ends the sleep, which would otherwise outlast the check.
    run("kill %1");
}

TEST_F(ShellJobControl, InterruptEndsTheCommandNotTheShell)
{
    term.send("\x03");   // at the prompt: a fresh prompt
    ASSERT_TRUE(term.expect("$ ")) << term.pending();
    term.send("sleep 100\n");
    ASSERT_TRUE(term.expect("sleep 100\r\n"));
    usleep(300000);
    term.send("\x03");
    ASSERT_TRUE(term.expect("$ ")) << term.pending();
    std::string status = run("echo status $?");
    EXPECT_NE(status.find("status 130"), std::string::npos) << status;
    run("trap 'echo caught' INT");
    term.send("sleep 100\n");
    ASSERT_TRUE(term.expect("sleep 100\r\n"));
    usleep(300000);
    term.send("\x03");
    std::string seen;
    // The trap's output must arrive before the next prompt; the echo of the trap line itself was
    // already consumed by run().
    ASSERT_TRUE(term.expect("$ ", &seen)) << term.pending();
    EXPECT_NE(seen.find("caught"), std::string::npos) << seen;
    // The interactive shell has to survive SIGTERM to reach the second command.
    std::string alive = run("kill -TERM $$; echo alive");
    EXPECT_NE(alive.find("alive"), std::string::npos) << alive;
}

}  // namespace
