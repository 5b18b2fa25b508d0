/*
 * Builds a root tree whose devices are pseudo-terminals, starts init in it as process 1 of new
 * namespaces, and watches it from outside. The constructor and write() prepare the tree, then
 * boot() forks a launcher, which forks init and sends its pid back through a pipe. signal(),
 * run_inside() and children() work on that pid, so they need boot() first. While waiting,
 * wait_until() drains the terminals into each Pty's growing text before it tests the condition.
 * wait_end() reaps the launcher once and keeps the status, and the destructor kills what has not
 * been seen to end.
 */
#include "init_system.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sched.h>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char **environ;

namespace init_testing {

using testing_support::read_file;

namespace {

// The monotonic clock keeps a deadline right even if the system time is set meanwhile.
long long now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Makes the parents first: "/a/b" gives "/a", then "/a/b". The search starts at 1 to pass the
// leading slash, and mkdir's result is ignored because most of the path usually exists.
void make_dirs(const std::string &path)
{
    for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
        mkdir(path.substr(0, slash).c_str(), 0755);
        if (slash == std::string::npos)
            break;
    }
}

// Without O_TRUNC an existing file keeps its content. The files made here are mount points, since
// a file can only be bound over an existing one.
void touch(const std::string &path)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd >= 0)
        close(fd);
}

// In the launched process only: a failed step ends it with a code the test can tell apart.
void bind_or_exit(const std::string &source, const std::string &target, int code)
{
    // The kernel ignores the read-only flag on the call that creates a bind mount, so it takes the
    // second, remounting call.
    if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
        _exit(code);
    // Read-only, so that nothing of the host can be changed through the tree.
    if (mount(nullptr, target.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        _exit(code);
}

}  // namespace

Pty::Pty()
{
    // O_NOCTTY keeps the terminal from becoming the test's own controlling terminal.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        throw std::runtime_error("no pseudo-terminal");
    // ptsname returns a shared static buffer, which the next Pty would overwrite, hence the copy.
    slave_path_ = ptsname(master_);
    slave_ = open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0)
        throw std::runtime_error("cannot open " + slave_path_);
    // Raw mode from the start: typed input is not echoed into text_, and newlines arrive
    // untranslated unless a program inside changes the settings.
    termios t{};
    tcgetattr(slave_, &t);
    cfmakeraw(&t);
    tcsetattr(slave_, TCSANOW, &t);
    // With a non-blocking master, drain() ends at the first read that finds nothing instead of
    // hanging.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

Pty::~Pty()
{
    close(master_);
    close(slave_);
}

void Pty::drain()
{
    char buf[4096];
    for (;;) {
        ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0)
            return;
        text_.append(buf, static_cast<size_t>(n));
    }
}

void Pty::type(const std::string &input)
{
    // The master does not block, so a full input queue gives a short or failed write, and both
    // throw.
    if (::write(master_, input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        throw std::runtime_error("cannot type on " + slave_path_);
}

InitSystem::InitSystem(const std::vector<std::string> &terminals)
{
    const std::string r = root();
    // The directories come first because the links and empty files below need their parents, and
    // boot() mounts over usr/lib, usr/lib64 and host/bin.
    for (const char *dir : {"etc", "dev", "proc", "tmp", "sbin", "bin", "usr/lib", "usr/lib64",
                            "host/bin"})
        make_dirs(r + "/" + dir);
    ::symlink("usr/lib", (r + "/lib").c_str());
    ::symlink("usr/lib64", (r + "/lib64").c_str());
    // Empty targets for the bind mounts of boot(), which puts the real program or device over
    // them.
    touch(r + "/bin/sh");
    touch(r + "/bin/quillon");
    touch(r + "/dev/null");
    for (const char *applet : {"init", "halt", "reboot", "poweroff"})
        ::symlink("/bin/quillon", (r + "/sbin/" + applet).c_str());
    // The commands scripts find through PATH, as installed on the gateway.
    for (const char *applet : {"echo", "test", "[", "cat", "kill", "killall", "ls", "rm", "mkdir"})
        ::symlink("/bin/quillon", (r + "/bin/" + applet).c_str());
    std::vector<std::string> names = {"console", "tty5"};
    names.insert(names.end(), terminals.begin(), terminals.end());
    for (const auto &name : names) {
        terminals_[name] = std::make_unique<Pty>();
        touch(r + "/dev/" + name);
    }
}

InitSystem::~InitSystem()
{
    // Once wait_end() has reaped the launcher, its pid may belong to some other process, so
    // nothing is killed then.
    if (launcher_ > 0 && !ended_) {
        // Killing process 1 of the namespace ends every process in it.
        if (init_pid_ > 0)
            kill(init_pid_, SIGKILL);
        kill(launcher_, SIGKILL);
        waitpid(launcher_, nullptr, 0);
    }
}

void InitSystem::write(const std::string &path, const std::string &content, bool executable)
{
    const std::string full = root() + "/" + path;
    make_dirs(full.substr(0, full.rfind('/')));
    testing_support::write_file(full, content);
    // An explicit chmod makes the mode independent of the umask.
    chmod(full.c_str(), executable ? 0755 : 0644);
}

std::string InitSystem::read(const std::string &path) const
{
    return read_file(root() + "/" + path);
}

bool InitSystem::exists(const std::string &path) const
{
    return access((root() + "/" + path).c_str(), F_OK) == 0;
}

void InitSystem::symlink(const std::string &target, const std::string &path)
{
    ::symlink(target.c_str(), (root() + "/" + path).c_str());
}

std::string InitSystem::init_output() const
{
    return read_file(root_.path() + "/init.out");
}

void InitSystem::remove_terminal(const std::string &name)
{
    // boot() binds a device for each name left in the map. After this, terminal() throws for the
    // name, and so does log() if it was "tty5".
    terminals_.erase(name);
    unlink((root() + "/dev/" + name).c_str());
}

Pty &InitSystem::terminal(const std::string &name)
{
    Pty &pty = *terminals_.at(name);
    pty.drain();
    return pty;
}

void InitSystem::boot(const std::vector<std::string> &args, std::vector<std::string> env)
{
    const std::string r = root();
    const std::string quillon = testing_support::build_path("quillon");
    const std::string out = root_.path() + "/init.out";
    bool has_console = false;
    for (const auto &e : env)
        has_console = has_console || e.rfind("CONSOLE=", 0) == 0 || e.rfind("console=", 0) == 0;
    if (!has_console)
        env.push_back("CONSOLE=/dev/console");
    // The sanitizer build's settings reach init and its children.
    for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char *value = getenv(name))
            env.push_back(std::string(name) + "=" + value);

    std::vector<std::string> argv_strings = {"init"};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    // These arrays point into argv_strings and env, so neither may grow or be changed from here
    // until execve.
    std::vector<char *> argv, envp;
    for (auto &a : argv_strings)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // The position in this list gives the exit code of a failed bind, 100 plus the index: 100 is
    // /usr/lib, 105 is /dev/null, and the terminals follow in name order, so by default 106 is
    // console and 107 is tty5.
    std::vector<std::pair<std::string, std::string>> binds = {
        {"/usr/lib", r + "/usr/lib"},     {"/usr/lib64", r + "/usr/lib64"},
        {"/usr/bin", r + "/host/bin"},    {quillon, r + "/bin/sh"},
        {quillon, r + "/bin/quillon"},    {"/dev/null", r + "/dev/null"},
    };
    for (const auto &[name, pty] : terminals_)
        binds.emplace_back(pty->slave_path(), r + "/dev/" + name);

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    launcher_ = fork();
    if (launcher_ < 0)
        throw std::runtime_error("fork failed");
    if (launcher_ == 0) {
        // A signal mask survives fork and exec, so init would otherwise start with whatever the
        // test has blocked.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // Never go on without both namespaces: init must not meet the host's processes or mounts.
        if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0)
            _exit(90);
        // Mounts made below would spread back to the host if they stayed in a shared propagation
        // group.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            _exit(91);
        // unshare leaves the launcher in the old PID namespace; its first child becomes process 1
        // of the new one, while fork returns the pid as the host sees it.
        pid_t init = fork();
        if (init < 0)
            _exit(92);
        if (init == 0) {
            // The sources are host paths, so the binds have to be made before the chroot.
            for (size_t i = 0; i < binds.size(); ++i)
                bind_or_exit(binds[i].first, binds[i].second, 100 + static_cast<int>(i));
            if (mount("proc", (r + "/proc").c_str(), "proc", 0, nullptr) != 0)
                _exit(93);
            // Both files are opened before the chroot because init.out lies beside the tree, not
            // in it.
            int in = open("/dev/null", O_RDONLY);
            int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || o < 0 || chroot(r.c_str()) != 0 || chdir("/") != 0)
                _exit(94);
            dup2(in, 0);
            dup2(o, 1);
            dup2(o, 2);
            // The copies on 0 to 2 stay; init inherits no terminal, pipe end or other descriptor
            // of the test.
            for (int fd = 3; fd < 1024; ++fd)
                close(fd);
            execve("/sbin/init", argv.data(), envp.data());
            _exit(95);
        }
        if (::write(report[1], &init, sizeof init) != sizeof init)
            _exit(96);
        int status = 0;
        while (waitpid(init, &status, 0) < 0 && errno == EINTR) {
        }
        _exit(WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status));
    }
    // The parent's write end has to be closed before the read. If the launcher then fails early,
    // the read meets end of file, init_pid_ becomes -1 and wait_end() returns the launcher's code,
    // such as 90.
    close(report[1]);
    pid_t init = -1;
    if (::read(report[0], &init, sizeof init) != sizeof init)
        init = -1;
    close(report[0]);
    init_pid_ = init;
}

void InitSystem::signal(int sig) const
{
    // The check also keeps -1 away from kill, where it would mean every process that may be
    // signalled.
    if (init_pid_ > 0 && !ended_)
        kill(init_pid_, sig);
}

void InitSystem::drain_all()
{
    for (auto &[name, pty] : terminals_)
        pty->drain();
}

bool InitSystem::wait_until(const std::function<bool()> &done, int timeout_ms)
{
    const long long deadline = now_ms() + timeout_ms;
    for (;;) {
        drain_all();
        // The condition is tested before the clock, so it gets at least one try even with a time
        // limit of 0.
        if (done())
            return true;
        if (now_ms() > deadline)
            return false;
        usleep(20000);
    }
}

bool InitSystem::wait_for_text(const std::string &terminal_name, const std::string &text, int count,
                               int timeout_ms)
{
    Pty &pty = *terminals_.at(terminal_name);
    // Counts over all text since boot, so a repeated event is awaited with the total number, not
    // with the number of new ones.
    return wait_until([&] { return count_of(pty.text(), text) >= count; }, timeout_ms);
}

int InitSystem::wait_end(int timeout_ms)
{
    if (ended_)
        return end_status_;
    int status = 0;
    // Draining while waiting also keeps init from blocking on a full terminal. On a timeout ended_
    // stays false, so the caller may wait again and the destructor still cleans up.
    bool done = wait_until([&] { return waitpid(launcher_, &status, WNOHANG) == launcher_; },
                           timeout_ms);
    if (!done)
        return -1;
    // Picks up what was written between the last poll and the end.
    drain_all();
    ended_ = true;
    end_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return end_status_;
}

testing_support::RunResult InitSystem::run_inside(const std::vector<std::string> &argv, int timeout_ms)
{
    // Enters init's PID and mount namespaces, its root and its working directory; the environment
    // is set afresh so that the test's PATH does not leak in.
    std::vector<std::string> full = {"nsenter", "-t", std::to_string(init_pid_), "-p", "-m", "-r",
                                     "-w", "--"};
    full.insert(full.end(), argv.begin(), argv.end());
    testing_support::RunOptions options;
    options.timeout_ms = timeout_ms;
    options.env = {"PATH=/sbin:/usr/sbin:/bin:/usr/bin", "HOME=/"};
    for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char *value = getenv(name))
            options.env.push_back(std::string(name) + "=" + value);
    return testing_support::run_program("/usr/bin/nsenter", full, options);
}

std::vector<std::pair<pid_t, char>> InitSystem::children() const
{
    std::vector<std::pair<pid_t, char>> result;
    const std::string pid = std::to_string(init_pid_);
    // This is the host's /proc, so the pids are host pids. The list is separated by blanks, and
    // "12 15 " gives two entries.
    std::string list = read_file("/proc/" + pid + "/task/" + pid + "/children");
    size_t pos = 0;
    while (pos < list.size()) {
        size_t end = list.find(' ', pos);
        if (end == std::string::npos)
            end = list.size();
        if (end > pos) {
            pid_t child = static_cast<pid_t>(std::stol(list.substr(pos, end - pos)));
            std::string stat = read_file("/proc/" + std::to_string(child) + "/stat");
            // The state letter follows the last ')', since a program name may itself contain one.
            // A child that has gone meanwhile is listed with '?'.
            size_t paren = stat.rfind(')');
            char state = paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : '?';
            result.emplace_back(child, state);
        }
        pos = end + 1;
    }
    return result;
}

// Matches do not overlap: "aa" occurs twice in "aaaa". The needle must not be empty, because the
// search advances by its length.
int count_of(const std::string &haystack, const std::string &needle)
{
    int n = 0;
    for (size_t pos = haystack.find(needle); pos != std::string::npos;
         pos = haystack.find(needle, pos + needle.size()))
        ++n;
    return n;
}

// Each search begins where the last match ended, so a text listed twice has to occur twice.
bool in_order(const std::string &haystack, const std::vector<std::string> &texts)
{
    size_t pos = 0;
    for (const auto &t : texts) {
        pos = haystack.find(t, pos);
        if (pos == std::string::npos)
            return false;
        pos += t.size();
    }
    return true;
}

}  // namespace init_testing
