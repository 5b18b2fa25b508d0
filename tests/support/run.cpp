/*
 * Runs programs and test bodies in forked children and collects what they print and how they end.
 * run_quillon and expect_case lead to run_program, which prepares arguments and environment;
 * run_program and run_in_child both hand a closure to run_forked, which sets up the pipes, feeds
 * input, drains output and enforces the time limit in one polling loop. The remaining functions
 * give tests scratch directories, whole-file access, tree paths and shell quoting.
 */
#include "run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

namespace testing_support {

namespace {

long long now_ms()
{
    // The monotonic clock keeps deadlines right when the system time is changed. 2 s and 500000000
    // ns give 2500.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

void set_nonblocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

}  // namespace

std::string build_path(const std::string &relative)
{
    return std::string(GATEWAY_BUILD_DIR) + "/" + relative;
}

std::string source_path(const std::string &relative)
{
    return std::string(GATEWAY_SOURCE_DIR) + "/" + relative;
}

namespace {

// Forks a child whose standard streams are pipes to us, runs `in_child` there (it must not return
// normally: it execs or _exits), feeds the input and collects both outputs until the child is gone.
RunResult run_forked(const std::function<void()> &in_child, const RunOptions &options,
                     bool merge_stderr)
{
    // Close-on-exec keeps the original pipe ends out of the program; the copies dup2 makes on 0, 1
    // and 2 lack the flag and survive.
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        throw std::runtime_error("pipe failed");

    fflush(nullptr);   // nothing buffered in the test process is written twice
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // A group of its own lets the timeout kill the child's descendants too, without touching
        // the test runner.
        setpgid(0, 0);
        // Children start with default dispositions and an empty mask, whatever the test runner set.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // Ignored signals stay ignored across exec, and the parent itself ignores SIGPIPE after
        // its first run, so each child needs this reset.
        for (int s = 1; s < NSIG; ++s)
            signal(s, SIG_DFL);
        dup2(in[0], 0);
        dup2(out[1], 1);
        // When merging, both streams share one pipe, which keeps their order, and result.err stays
        // empty.
        dup2(merge_stderr ? out[1] : err[1], 2);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
            _exit(125);
        in_child();
        // Reached when in_child returns, as it does after a failed execve; 127 is the shell's
        // status for a command not found.
        _exit(127);
    }
    // The parent must drop its copies of the child's ends: an output pipe reports end of file only
    // when every write end is closed.
    close(in[0]);
    close(out[1]);
    close(err[1]);

    RunResult result;
    // A child may exit without reading its input; the write then fails with EPIPE instead of
    // killing the test process.
    signal(SIGPIPE, SIG_IGN);
    // Non-blocking ends prevent a deadlock in which the child waits for its output to be read
    // while the parent waits to write more input.
    set_nonblocking(in[1]);
    set_nonblocking(out[0]);
    set_nonblocking(err[0]);
    size_t written = 0;
    int in_fd = in[1];
    // Closing at once gives the child end of file on its first read.
    if (options.input.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    int out_fd = out[0], err_fd = err[0];
    const long long deadline = now_ms() + options.timeout_ms;
    int wstatus = 0;
    bool reaped = false;
    // Ends when both outputs are closed and the child is reaped, when time runs out, or after the
    // grace period below.
    while (out_fd >= 0 || err_fd >= 0 || !reaped) {
        long long left = deadline - now_ms();
        if (left <= 0) {
            result.timed_out = true;
            kill(-pid, SIGKILL);
            // Also aimed at the child directly, in case it has not yet reached its setpgid and the
            // group does not exist. Output collected so far is kept.
            kill(pid, SIGKILL);
            break;
        }
        pollfd fds[3];
        int n = 0;
        if (in_fd >= 0)
            fds[n++] = {in_fd, POLLOUT, 0};
        if (out_fd >= 0)
            fds[n++] = {out_fd, POLLIN, 0};
        if (err_fd >= 0)
            fds[n++] = {err_fd, POLLIN, 0};
        // Once both output pipes are closed, only the child's exit is left to wait for.
        int wait_ms = n ? static_cast<int>(left < 50 ? left : 50) : 10;
        // Waits are capped at 50 ms because a child's exit does not wake poll while another
        // process holds the pipes open.
        if (n)
            poll(fds, n, wait_ms);
        else
            usleep(wait_ms * 1000);
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents)
                continue;
            if (fds[i].fd == in_fd) {
                // A pipe may take only part of the input: if 65536 of 100000 bytes go in, written
                // makes the next round send the other 34464.
                ssize_t w = write(in_fd, options.input.data() + written, options.input.size() - written);
                if (w > 0)
                    written += static_cast<size_t>(w);
                if (w < 0 && errno != EAGAIN) {
                    close(in_fd);
                    in_fd = -1;
                } else if (written == options.input.size()) {
                    close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            char buf[65536];
            ssize_t r = read(fds[i].fd, buf, sizeof buf);
            if (r > 0) {
                (fds[i].fd == out_fd ? result.out : result.err).append(buf, static_cast<size_t>(r));
            } else if (r == 0 || errno != EAGAIN) {
                if (fds[i].fd == out_fd) {
                    close(out_fd);
                    out_fd = -1;
                } else {
                    close(err_fd);
                    err_fd = -1;
                }
            }
        }
        if (!reaped && waitpid(pid, &wstatus, WNOHANG) == pid) {
            reaped = true;
            // A child that exited may have left background processes holding the pipes open:
            // collect what is already there, but do not wait for them for ever.
            if (out_fd >= 0 || err_fd >= 0) {
                // Draining lasts 200 ms at most, however long a background process keeps writing.
                const long long grace = now_ms() + 200;
                while ((out_fd >= 0 || err_fd >= 0) && now_ms() < grace) {
                    pollfd rest[2];
                    int m = 0;
                    if (out_fd >= 0)
                        rest[m++] = {out_fd, POLLIN, 0};
                    if (err_fd >= 0)
                        rest[m++] = {err_fd, POLLIN, 0};
                    if (poll(rest, m, 20) <= 0)
                        continue;
                    for (int i = 0; i < m; ++i) {
                        if (!rest[i].revents)
                            continue;
                        char buf[65536];
                        ssize_t r = read(rest[i].fd, buf, sizeof buf);
                        if (r > 0) {
                            (rest[i].fd == out_fd ? result.out : result.err).append(buf, static_cast<size_t>(r));
                        } else if (r == 0 || errno != EAGAIN) {
                            if (rest[i].fd == out_fd) {
                                close(out_fd);
                                out_fd = -1;
                            } else {
                                close(err_fd);
                                err_fd = -1;
                            }
                        }
                    }
                }
                break;
            }
        }
    }
    if (in_fd >= 0)
        close(in_fd);
    if (out_fd >= 0)
        close(out_fd);
    if (err_fd >= 0)
        close(err_fd);
    // Only the timeout path gets here unreaped; after SIGKILL this wait collects the child, giving
    // status 128 + 9 = 137.
    if (!reaped)
        waitpid(pid, &wstatus, 0);
    if (WIFEXITED(wstatus))
        result.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        result.status = 128 + WTERMSIG(wstatus);
    return result;
}

}  // namespace

RunResult run_program(const std::string &program, const std::vector<std::string> &argv,
                      const RunOptions &options)
{
    // The pointers refer to the caller's strings, which outlive the synchronous run_forked call.
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    std::vector<std::string> env_strings = options.env;
    if (options.inherit_env) {
        for (char **e = environ; *e; ++e)
            env_strings.insert(env_strings.begin(), *e);
    } else if (env_strings.empty()) {
        // Used only when env is empty; a non-empty env is passed exactly as given, with no PATH
        // added.
        env_strings = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=/", "LANG=C"};
    }
    std::vector<char *> envp;
    for (const auto &e : env_strings)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);

    // execve does no PATH search, so program must be a path.
    return run_forked([&] { execve(program.c_str(), args.data(), envp.data()); }, options, false);
}

RunResult run_in_child(const std::function<int()> &body, const RunOptions &options,
                       bool merge_stderr)
{
    return run_forked(
        [&] {
            int status = body();
            // _exit skips exit handlers and static destructors inherited from the test process,
            // but also stdio flushing, hence the explicit flush.
            fflush(nullptr);
            _exit(status);
        },
        options, merge_stderr);
}

RunResult run_quillon(const std::vector<std::string> &argv, const RunOptions &options)
{
    return run_program(build_path("quillon"), argv, options);
}

std::ostream &operator<<(std::ostream &os, const Case &c)
{
    os << "[";
    for (size_t i = 0; i < c.argv.size(); ++i)
        os << (i ? " " : "") << c.argv[i];
    return os << "]";
}

void expect_case(const Case &c, const RunOptions &options)
{
    RunOptions with_input = options;
    // A case without input keeps whatever input the options carry.
    if (!c.input.empty())
        with_input.input = c.input;
    RunResult r = run_quillon(c.argv, with_input);
    EXPECT_FALSE(r.timed_out) << c;
    EXPECT_EQ(r.out, c.out) << c;
    EXPECT_EQ(r.err, c.err) << c;
    EXPECT_EQ(r.status, c.status) << c;
}

TempDir::TempDir()
{
    const char *base = getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/gwtest.XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so it needs a writable, terminated buffer. An empty
    // TMPDIR counts as unset.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir()
{
    // FTW_DEPTH visits contents before their directory, which remove needs empty; FTW_PHYS removes
    // symbolic links themselves instead of following them.
    nftw(path_.c_str(), [](const char *p, const struct stat *, int, FTW *) { return remove(p); }, 16,
         FTW_DEPTH | FTW_PHYS);
}

void TempDir::write(const std::string &name, const std::string &content) const
{
    write_file(*this / name, content);
}

std::string TempDir::read(const std::string &name) const
{
    return read_file(*this / name);
}

std::string read_file(const std::string &path)
{
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::string &path, const std::string &content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string shell_quote(const std::string &text)
{
    std::string quoted = "'";
    for (char c : text) {
        // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
        // added and a new one opened: it's becomes 'it'\''s'. Empty text becomes ''.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

bool can_unshare()
{
    return geteuid() == 0;
}

}  // namespace testing_support
