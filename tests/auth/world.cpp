/*
 * Builds a network namespace with veth pairs and a scratch directory, runs wlsim, auth and peer
 * programs in it as child processes, and tears everything down in the destructor. Children pass
 * through fork and exec_in; the parent then follows them by polling log files, the pid file and
 * wait statuses until a deadline. Commands to wlsim need start_wlsim first, since it opens the
 * pipe they are written to, and daemon_pid relies on start_auth having seen the daemon's parent
 * exit. Pids sit in peers_ and daemons_ until stop or wait_daemon overwrites them with -1, so
 * teardown does not signal a number that has since been reused.
 */
#include "world.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

using testing_support::build_path;
using testing_support::read_file;

namespace {

// Monotonic time keeps the polling deadlines right when the wall clock is changed during a test.
long long now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

void pause_ms(int ms)
{
    // The nanosecond field must stay below one second, hence the split: 1500 ms becomes 1 s and
    // 500000000 ns.
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

// Returns the wait status of system() undecoded: a command that exits with 1 gives 256 on Linux,
// while 0 still means success.
int shell(const std::string &command) { return system(command.c_str()); }

// The pointers borrow the strings' storage, so the vector passed in must outlive the result and
// stay unchanged. The closing null is the terminator execve expects.
std::vector<char *> c_strings(const std::vector<std::string> &v)
{
    std::vector<char *> out;
    for (const auto &s : v)
        out.push_back(const_cast<char *>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

// Enters the namespace (and, for auth, a private mount namespace with var/ over /var), then execs.
[[noreturn]] void exec_in(const std::string &netns, const std::string *var_dir, const std::string &program,
                          const std::vector<std::string> &argv, const std::vector<std::string> &env,
                          int stdin_fd, const std::string &out_path)
{
    int ns = open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
    // Each setup step has its own exit code (120 to 122, then 127 for a failed exec), which
    // start_auth hands back through decode. _exit keeps the forked child from running the test
    // process's exit handlers or flushing its copied stdio buffers.
    if (ns < 0 || setns(ns, CLONE_NEWNET) < 0)
        _exit(120);
    if (var_dir) {
        // Mounts are made private recursively before the bind; with shared propagation the bind
        // over /var would also show up on the host.
        if (unshare(CLONE_NEWNS) < 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) < 0 ||
            mount(var_dir->c_str(), "/var", nullptr, MS_BIND, nullptr) < 0)
            _exit(121);
    }
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out < 0)
        _exit(122);
    // dup2 clears close-on-exec on the copies, so descriptors 0 to 2 survive the exec while the
    // O_CLOEXEC originals close.
    dup2(stdin_fd, 0);
    dup2(out, 1);
    dup2(out, 2);
    // Blocked and ignored signals are inherited across execve, so both are reset here; otherwise a
    // mask set in the test process could hold back the SIGTERM that stop sends.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    auto args = c_strings(argv);
    auto envp = c_strings(env);
    execve(program.c_str(), args.data(), envp.data());
    _exit(127);
}

// Folds a wait status into one number as a shell does: exit 3 gives 3, death by SIGKILL (9) gives
// 137.
int decode(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

int netns_counter;

}  // namespace

bool auth_world_available()
{
    return geteuid() == 0 && system("ip -V >/dev/null 2>&1") == 0 && access("/proc/self/ns/net", R_OK) == 0;
}

AuthWorld::AuthWorld()
{
    // The daemon detaches from the process we start: as subreaper we still collect its status.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    // The pid separates concurrent test processes and the counter separates worlds within one
    // process: the first world of process 4321 is authw4321n0.
    netns_ = "authw" + std::to_string(getpid()) + "n" + std::to_string(netns_counter++);
    const std::string ns = "ip -n " + netns_ + " ";
    std::string setup = "ip netns add " + netns_ + " && " + ns + "link set lo up && " + ns +
                        "link add wl0 type veth peer name wl0s && " + ns +
                        "link add eth0 type veth peer name eth0s && " + ns + "link set wl0 address 02:aa:00:00:00:01 && " +
                        ns + "link set eth0 address 02:bb:00:00:00:01 && " + ns + "addr add 10.77.0.1/24 dev eth0";
    for (const char *i : {"wl0", "wl0s", "eth0", "eth0s"})
        setup += " && " + ns + "link set " + i + " up";
    if (shell(setup) != 0)
        throw std::runtime_error("cannot set up network namespace " + netns_);
    // These must exist before start_auth: var is the source of the bind over /var, and daemon_pid
    // looks for the pid file in var/run.
    mkdir(path("var").c_str(), 0755);
    mkdir(path("var/run").c_str(), 0755);
}

AuthWorld::~AuthWorld()
{
    // stop overwrites entries of peers_ during this loop but does not resize it, so the iteration
    // stays valid.
    for (pid_t p : peers_)
        stop(p);
    for (pid_t p : daemons_)
        if (p > 0 && kill(p, SIGKILL) == 0)
            waitpid(p, nullptr, 0);
    if (wlsim_pid_ > 0) {
        close(wlsim_input_);
        kill(wlsim_pid_, SIGKILL);
        waitpid(wlsim_pid_, nullptr, 0);
    }
    shell("ip netns del " + netns_ + " 2>/dev/null");
}

// The command is wrapped in single quotes, so it must not contain one itself.
int AuthWorld::in_netns(const std::string &command) const
{
    return shell("ip netns exec " + netns_ + " sh -c '" + command + "'");
}

void AuthWorld::write_config(const std::string &text, const std::string &name) const { dir_.write(name, text); }

void AuthWorld::start_wlsim(int stations, const std::vector<std::string> &radio_links)
{
    int in[2];
    if (pipe2(in, O_CLOEXEC) < 0)
        throw std::runtime_error("pipe");
    const std::string program = build_path("tools/wlsim/wlsim");
    std::vector<std::string> argv = {"wlsim", "--socket", path("driver.sock"), "--fifo", path("var/auth-wl0.fifo"),
                                     "--log", path("wlsim.log"), "--ap-if", "wl0", "--capture", "wl0s",
                                     "--capture", "eth0s", "--wired", "eth0"};
    for (int i = 0; i < stations; i++) {
        const std::string sta = "sta" + std::to_string(i), ns = "ip -n " + netns_ + " ";
        char mac[18];
        // Station 0 gets the address ending in 02, because wl0 itself ends in 01. The mask keeps
        // the last byte to two digits so the text fits the 18-byte buffer; it would wrap to 00 at
        // station 254.
        snprintf(mac, sizeof mac, "02:aa:00:00:00:%02x", unsigned(i + 2) & 0xffu);
        if (shell(ns + "link add " + sta + " address " + mac + " type veth peer name " + sta + "r && " + ns +
                  "link set " + sta + " up && " + ns + "link set " + sta + "r up") != 0)
            throw std::runtime_error("cannot make the station link " + sta);
        argv.push_back("--station");
        argv.push_back(sta + "r");
    }
    for (const std::string &link : radio_links) {
        argv.push_back("--station");
        argv.push_back(link);
    }
    pid_t pid = fork();
    if (pid == 0)
        exec_in(netns_, nullptr, program, argv, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"}, in[0], path("wlsim.err"));
    // Once this copy is closed, the parent no longer counts as a reader, so a write after wlsim
    // has died is noticed instead of just filling the pipe.
    close(in[0]);
    // Stored before the wait so that the destructor can end wlsim when a later step of a test
    // fails.
    wlsim_pid_ = pid;
    wlsim_input_ = in[1];
    if (!wait_wlsim("ready"))
        throw std::runtime_error("wlsim did not start: " + read_file(path("wlsim.err")));
}

void AuthWorld::wlsim(const std::string &command_line)
{
    std::string line = command_line + "\n";
    if (write(wlsim_input_, line.data(), line.size()) != ssize_t(line.size()))
        throw std::runtime_error("wlsim gone");
}

std::string AuthWorld::wlsim_log() const
{
    try {
        return read_file(path("wlsim.log"));
    } catch (...) {
        return "";
    }
}

// Searches the whole log from its start, so text logged earlier matches too; waiting for a
// repeated event needs a distinct needle. The log is checked before the clock, giving at least one
// look even with a timeout of 0.
bool AuthWorld::wait_wlsim(const std::string &needle, int timeout_ms) const
{
    for (long long end = now_ms() + timeout_ms;; pause_ms(10)) {
        if (wlsim_log().find(needle) != std::string::npos)
            return true;
        if (now_ms() > end)
            return false;
    }
}

bool AuthWorld::sync_wlsim()
{
    std::string token = "sync-" + std::to_string(++token_);
    wlsim("echo " + token);
    // The newline makes the whole token match: sync-1 is not found inside sync-10.
    return wait_wlsim("echo " + token + "\n");
}

int AuthWorld::start_auth(const std::vector<std::string> &argv)
{
    std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                    "LD_PRELOAD=" + build_path("tools/wlsim/libwlsim_shim.so"),
                                    "WLSIM_SOCKET=" + path("driver.sock")};
    // An instrumented auth finds the shim ahead of its sanitizer runtime; that is fine here.
    const char *asan = getenv("ASAN_OPTIONS");
    // Options already set are kept in front: a=1 becomes a=1:verify_asan_link_order=0.
    env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0");
    const std::string var = path("var");
    int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_t pid = fork();
    if (pid == 0)
        exec_in(netns_, &var, build_path("auth"), argv, env, devnull, path("auth.out"));
    close(devnull);
    int status = 0;
    for (long long end = now_ms() + 20000;; pause_ms(5)) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return decode(status);
        if (now_ms() > end) {
            // Still running before detaching: blocked (for example in the FIFO open).
            daemons_.push_back(pid);
            return -1;
        }
    }
}

pid_t AuthWorld::daemon_pid(const std::string &wlan, int timeout_ms)
{
    for (long long end = now_ms() + timeout_ms;; pause_ms(10)) {
        std::string text;
        try {
            text = read_file(path("var/run/auth-" + wlan + ".pid"));
        } catch (...) {
        }
        // Missing or unreadable text turns into 0, which the pid > 1 test below rejects, so the
        // loop tries again.
        pid_t pid = pid_t(atoi(text.c_str()));
        // Ours once its parent is gone: running (0) or exited (pid) but not someone else's (-1).
        siginfo_t info{};
        // WNOWAIT leaves an exit status in place for wait_daemon to collect later.
        if (pid > 1 && waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
            daemons_.push_back(pid);
            return pid;
        }
        // A daemon that leaves at once (client-adhoc, wds) may remove its pid file before we
        // read it: it is then the child that has exited, the simulator being the only other one.
        info = {};
        // The cleared info matters: with WNOHANG, waitid also returns 0 when no child has exited,
        // and si_pid is then 0.
        if (text.empty() && waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid > 0 &&
            info.si_pid != wlsim_pid_) {
            daemons_.push_back(info.si_pid);
            return info.si_pid;
        }
        if (now_ms() > end)
            return -1;
    }
}

// Collects the status, so it can be had once; a second call for the same pid returns -1 at once
// because waitpid fails.
int AuthWorld::wait_daemon(pid_t pid, int timeout_ms)
{
    int status = 0;
    for (long long end = now_ms() + timeout_ms;; pause_ms(5)) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            for (pid_t &p : daemons_)
                if (p == pid)
                    p = -1;
            return decode(status);
        }
        if (r < 0 || now_ms() > end)
            return -1;
    }
}

// An exited but uncollected daemon yields its own pid in si_pid and counts as not running, as does
// a pid that is not our child.
bool AuthWorld::daemon_running(pid_t pid)
{
    siginfo_t info{};
    return waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

std::string AuthWorld::auth_output() const
{
    try {
        return read_file(path("auth.out"));
    } catch (...) {
        return "";
    }
}

bool AuthWorld::wait_output(const std::string &needle, int timeout_ms) const
{
    for (long long end = now_ms() + timeout_ms;; pause_ms(10)) {
        if (auth_output().find(needle) != std::string::npos)
            return true;
        if (now_ms() > end)
            return false;
    }
}

pid_t AuthWorld::spawn(const std::vector<std::string> &argv, const std::string &out, const std::string &netns)
{
    // An empty argv throws here. A bare name takes the first directory holding an executable of
    // that name, while argv[0] still reaches the program as given.
    std::string program = argv.at(0);
    if (program.find('/') == std::string::npos)
        for (const char *dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"})
            if (access((dir + program).c_str(), X_OK) == 0) {
                program = dir + program;
                break;
            }
    int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_t pid = fork();
    if (pid == 0)
        exec_in(netns.empty() ? netns_ : netns, nullptr, program, argv, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"},
                devnull, out);
    close(devnull);
    peers_.push_back(pid);
    return pid;
}

void AuthWorld::stop(pid_t pid)
{
    if (pid <= 0)
        return;
    for (pid_t &p : peers_)
        if (p == pid)
            p = -1;
    // Fails when no such process is left. A peer that has exited but was not collected still
    // accepts the signal and is reaped in the loop below.
    if (kill(pid, SIGTERM) != 0)
        return;
    // 100 rounds of 10 ms give the peer about one second to end by itself.
    for (int i = 0; i < 100; i++) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        pause_ms(10);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// A file that does not exist yet reads as empty text, so waiting may begin before the writer has
// created it.
bool AuthWorld::wait_file(const std::string &file, const std::string &needle, int timeout_ms) const
{
    for (long long end = now_ms() + timeout_ms;; pause_ms(20)) {
        std::string text;
        try {
            text = read_file(file);
        } catch (...) {
        }
        if (text.find(needle) != std::string::npos)
            return true;
        if (now_ms() > end)
            return false;
    }
}
