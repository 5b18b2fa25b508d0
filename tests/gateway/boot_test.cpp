// The gateway's root file system: installed from the build, booted on a pseudo-terminal as the
// main job boots it, rebooted and powered off from inside.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "emulation.h"
#include "run.h"

using namespace testing_support;

namespace {

const std::string banner = "init started: Quillon vv1.9.1 (2014-08-20 12:30:05 CST)";
const std::string prompt = "Please press Enter to activate this console. ";
const std::string shell_prompt = "gateway# ";
const std::vector<std::string> tool_env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=/", "LANG=C"};

long long now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

std::string link_of(const std::string &path)
{
    char buf[4096];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    return n < 0 ? "" : std::string(buf, static_cast<size_t>(n));
}

int count_of(const std::string &haystack, const std::string &needle)
{
    int n = 0;
    for (size_t pos = haystack.find(needle); pos != std::string::npos; pos = haystack.find(needle, pos + 1))
        ++n;
    return n;
}

// scripts/gateway-boot.sh on a pseudo-terminal of its own, as a user at a terminal runs it.
class Boot {
public:
    explicit Boot(const std::string &root) : root_(root)
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            throw std::runtime_error("no pseudo-terminal");
        std::string slave = ptsname(master_);
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        std::string script = source_path("scripts/gateway-boot.sh");
        std::vector<std::string> env = tool_env;
        env.push_back("TERM=vt100");
        for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
            if (const char *value = getenv(name))
                env.push_back(std::string(name) + "=" + value);
        std::vector<char *> envp;
        for (auto &e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_ = fork();
        if (pid_ < 0)
            throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            setsid();
            int fd = open(slave.c_str(), O_RDWR);   // the controlling terminal
            if (fd < 0)
                _exit(126);
            dup2(fd, 0);
            dup2(fd, 1);
            dup2(fd, 2);
            char *argv[] = {const_cast<char *>("bash"), script.data(), root_.data(), nullptr};
            execve("/bin/bash", argv, envp.data());
            _exit(127);
        }
    }
    ~Boot()
    {
        if (!ended_) {
            kill(-pid_, SIGKILL);   // unshare takes its child (init, and the namespace) with it
            waitpid(pid_, nullptr, 0);
        }
        close(master_);
    }

    const std::string &text()
    {
        char buf[4096];
        for (ssize_t n; (n = read(master_, buf, sizeof buf)) > 0;)
            text_.append(buf, static_cast<size_t>(n));
        return text_;
    }

    bool wait_for(const std::string &what, int count = 1, int timeout_ms = 60000)
    {
        const long long deadline = now_ms() + timeout_ms;
        while (count_of(text(), what) < count) {
            if (now_ms() > deadline || ended_)
                return false;
            usleep(20000);
        }
        return true;
    }

    // Process 1 of the gateway's namespaces, seen from here: its root is the tree.
    pid_t init_pid() const
    {
        DIR *proc = opendir("/proc");
        pid_t found = 0;
        while (dirent *e = proc ? readdir(proc) : nullptr) {
            char *end;
            long pid = std::strtol(e->d_name, &end, 10);
            if (*end || pid <= 0 || link_of("/proc/" + std::string(e->d_name) + "/root") != root_)
                continue;
            std::string status = read_file("/proc/" + std::string(e->d_name) + "/status");
            size_t line = status.find("NSpid:");
            if (line == std::string::npos)
                continue;
            std::string ids = status.substr(line, status.find('\n', line) - line);
            if (ids.size() > 2 && ids.compare(ids.size() - 2, 2, "\t1") == 0)
                found = static_cast<pid_t>(pid);
        }
        if (proc)
            closedir(proc);
        return found;
    }

    // Runs a program of the tree inside the running gateway.
    RunResult inside(const std::vector<std::string> &argv)
    {
        pid_t init = init_pid();
        std::vector<std::string> full = {"nsenter", "-t", std::to_string(init), "-p", "-m", "-u", "-n",
                                         "-r", "-w", "--"};
        full.insert(full.end(), argv.begin(), argv.end());
        RunOptions options;
        options.env = {"PATH=/sbin:/usr/sbin:/bin:/usr/bin", "HOME=/"};
        return run_program("/usr/bin/nsenter", full, options);
    }

    void type(const std::string &input)
    {
        if (write(master_, input.data(), input.size()) != static_cast<ssize_t>(input.size()))
            throw std::runtime_error("cannot type on the console");
    }

    bool wait_until(const std::function<bool()> &done, int timeout_ms = 60000)
    {
        const long long deadline = now_ms() + timeout_ms;
        while (!done()) {
            text();
            if (now_ms() > deadline)
                return false;
            usleep(20000);
        }
        return true;
    }

    // The boot script's exit status, or -1 when it did not end in time.
    int wait_end(int timeout_ms = 60000)
    {
        const long long deadline = now_ms() + timeout_ms;
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) != pid_) {
            text();
            if (now_ms() > deadline)
                return -1;
            usleep(20000);
        }
        text();
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    std::string root_;
    int master_ = -1;
    pid_t pid_ = -1;
    bool ended_ = false;
    std::string text_;
};

TEST(GatewayTree, InstallsBootsRebootsAndPowersOff)
{
    if (!can_unshare())
        GTEST_SKIP() << "needs root for namespaces and device nodes";
    GATEWAY_SKIP_IF_EMULATED("no device nodes in a user namespace");
    TempDir dir;
    const std::string root = dir / "root";
    RunOptions options;
    options.env = tool_env;
    options.timeout_ms = 180000;
    RunResult install = run_program(CMAKE_COMMAND_PATH,
                                    {"cmake", "--install", build_path(""), "--prefix", root, "--component", "gateway"},
                                    options);
    ASSERT_EQ(install.status, 0) << install.out << install.err;

    // quillon's own installer made the links: each is the program itself.
    struct stat program {}, link {};
    ASSERT_EQ(stat((root + "/bin/quillon").c_str(), &program), 0);
    for (const char *applet : {"bin/sh", "sbin/init", "sbin/reboot", "sbin/poweroff", "linuxrc", "usr/bin/wget",
                               "bin/mount", "sbin/ifconfig"}) {
        ASSERT_EQ(stat((root + "/" + applet).c_str(), &link), 0) << applet;
        EXPECT_EQ(link.st_ino, program.st_ino) << applet;
    }
    for (const char *file : {"etc/inittab", "etc/fstab", "etc/profile", "etc/passwd", "etc/group", "etc/hostname"})
        EXPECT_EQ(access((root + "/" + file).c_str(), R_OK), 0) << file;
    EXPECT_EQ(access((root + "/etc/init.d/rcS").c_str(), X_OK), 0);
    if (access(build_path("auth").c_str(), X_OK) == 0) {
        EXPECT_EQ(access((root + "/usr/sbin/auth").c_str(), X_OK), 0);
    }
    if (access(build_path("linectl").c_str(), X_OK) == 0) {
        EXPECT_EQ(access((root + "/usr/sbin/linectl").c_str(), X_OK), 0);
    }
    struct stat null_node {};
    ASSERT_EQ(stat((root + "/dev/null").c_str(), &null_node), 0);
    EXPECT_TRUE(S_ISCHR(null_node.st_mode));
    EXPECT_EQ(stat((root + "/var").c_str(), &link), 0);

    Boot boot(root);
    ASSERT_TRUE(boot.wait_for(banner)) << boot.text();
    ASSERT_TRUE(boot.wait_for(prompt)) << boot.text();
    pid_t init = boot.init_pid();
    ASSERT_GT(init, 0);
    // Namespaces of its own, and init's log on /dev/tty5 of the tree.
    for (const char *ns : {"pid", "mnt", "uts", "net"}) {
        EXPECT_NE(link_of("/proc/" + std::to_string(init) + "/ns/" + ns), link_of(std::string("/proc/self/ns/") + ns))
            << ns;
    }
    const std::string log = "/proc/" + std::to_string(init) + "/root/dev/tty5";
    EXPECT_NE(read_file(log).find("tty '': '/etc/init.d/rcS'"), std::string::npos) << read_file(log);
    // Enter on the console starts its login shell.
    boot.type("\n");
    EXPECT_TRUE(boot.wait_until([&] { return read_file(log).find("tty '': '/bin/sh'") != std::string::npos; }))
        << read_file(log);
    // It is the system's own shell, with the prompt of /etc/profile, and runs what is typed there
    // (the quotes keep the typed line itself from matching the output).
    ASSERT_TRUE(boot.wait_for(shell_prompt)) << boot.text();
    boot.type("echo hel''lo\n");
    EXPECT_TRUE(boot.wait_for("\r\nhello\r\n")) << boot.text();

    RunResult reboot = boot.inside({"/sbin/reboot"});
    EXPECT_EQ(reboot.status, 0) << reboot.err;
    ASSERT_TRUE(boot.wait_for("\rRequesting system reboot")) << boot.text();
    ASSERT_TRUE(boot.wait_for(banner, 2)) << boot.text();
    ASSERT_TRUE(boot.wait_for(prompt, 2)) << boot.text();
    EXPECT_NE(boot.init_pid(), init);

    // poweroff typed at the console ends the gateway.
    const int prompts = count_of(boot.text(), shell_prompt);
    boot.type("\n");
    ASSERT_TRUE(boot.wait_for(shell_prompt, prompts + 1)) << boot.text();
    boot.type("poweroff\n");
    EXPECT_EQ(boot.wait_end(), 0) << boot.text();
    EXPECT_NE(boot.text().find("\rRequesting system poweroff"), std::string::npos) << boot.text();
}

}  // namespace
