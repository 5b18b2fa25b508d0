// The gateway's root file system: installed from the build, booted on a pseudo-terminal as the
// main job boots it (in namespaces, and with --vm as a whole machine on a real kernel under qemu),
// rebooted and powered off from inside.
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
    // `work` receives what the boot leaves in its temporary folder.
    Boot(const std::string &root, const std::string &work, const std::vector<std::string> &options = {})
        : root_(root)
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            throw std::runtime_error("no pseudo-terminal");
        std::string slave = ptsname(master_);
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        std::string script = source_path("scripts/gateway-boot.sh");
        std::vector<std::string> env = tool_env;
        env.push_back("TERM=vt100");
        env.push_back("TMPDIR=" + work);
        env.push_back("GATEWAY_BUILD=" + build_path(""));
        env.push_back("VM_CACHE_DIR=/tmp/gateway-vm-cache-" + std::to_string(getuid()));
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
            std::vector<char *> argv = {const_cast<char *>("bash"), script.data()};
            for (const std::string &option : options)
                argv.push_back(const_cast<char *>(option.c_str()));
            argv.push_back(root_.data());
            argv.push_back(nullptr);
            execve("/bin/bash", argv.data(), envp.data());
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

    bool wait_for(const std::string &what, int count = 1, int timeout_ms = 120000)
    {
        const long long deadline = now_ms() + timeout_ms;
        while (count_of(text(), what) < count) {
            if (now_ms() > deadline || ended_)
                return false;
            usleep(20000);
        }
        return true;
    }

    // Process 1 of the gateway's namespaces, seen from here: a descendant of the boot script whose
    // pid in its own namespace is 1.
    pid_t init_pid() const
    {
        DIR *proc = opendir("/proc");
        pid_t found = 0;
        while (dirent *e = proc ? readdir(proc) : nullptr) {
            char *end;
            long pid = std::strtol(e->d_name, &end, 10);
            if (*end || pid <= 0)
                continue;
            std::string status = read_file("/proc/" + std::string(e->d_name) + "/status");
            size_t line = status.find("NSpid:");
            if (line == std::string::npos)
                continue;
            std::string ids = status.substr(line, status.find('\n', line) - line);
            if (ids.size() > 2 && ids.compare(ids.size() - 2, 2, "\t1") == 0 && descends_from(static_cast<pid_t>(pid)))
                found = static_cast<pid_t>(pid);
        }
        if (proc)
            closedir(proc);
        return found;
    }

    bool descends_from(pid_t pid) const
    {
        for (int depth = 0; pid > 1 && depth < 64; ++depth) {
            if (pid == pid_)
                return true;
            std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
            size_t line = status.find("PPid:");
            if (line == std::string::npos)
                return false;
            pid = static_cast<pid_t>(std::strtol(status.c_str() + line + 5, nullptr, 10));
        }
        return false;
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
    int wait_end(int timeout_ms = 120000)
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

// The tree as the install rules lay it out, checked for what a boot needs.
void install_tree(const std::string &root)
{
    RunOptions options;
    options.env = tool_env;
    options.timeout_ms = 180000;
    RunResult install = run_program(CMAKE_COMMAND_PATH,
                                    {"cmake", "--install", build_path(""), "--prefix", root, "--component", "gateway"},
                                    options);
    ASSERT_EQ(install.status, 0) << install.out << install.err;
}

// What the console shows after a command typed at the shell prompt, up to the next prompt.
std::string command_output(Boot &boot, const std::string &command)
{
    const int prompts = count_of(boot.text(), shell_prompt);
    const size_t start = boot.text().size();
    boot.type(command + "\n");
    if (!boot.wait_for(shell_prompt, prompts + 1))
        return "no prompt after " + command + ": " + boot.text();
    return boot.text().substr(start);
}

TEST(GatewayTree, InstallsBootsRebootsAndPowersOff)
{
    if (!can_unshare())
        GTEST_SKIP() << "needs root for namespaces and device nodes";
    GATEWAY_SKIP_IF_EMULATED("no device nodes in a user namespace");
    TempDir dir;
    const std::string root = dir / "root";
    install_tree(root);
    ASSERT_FALSE(HasFatalFailure());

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

    mkdir((dir / "work").c_str(), 0700);
    Boot boot(root, dir / "work");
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
    // The console's shell edits its line: "wrld", three keys left, "o" put in, Enter.
    boot.type("echo wrld\x1b[D\x1b[D\x1b[Do\r");
    EXPECT_TRUE(boot.wait_for("\r\nworld\r\n")) << boot.text();
    // rcS ran to its last line: the host name from /etc/hostname, /var laid out.
    EXPECT_NE(boot.text().find("rcS: gateway is up\r\n"), std::string::npos) << boot.text();
    std::string name = command_output(boot, "cat /proc/sys/kernel/hostname");
    EXPECT_NE(name.find("\r\ngateway\r\n"), std::string::npos) << name;
    std::string var = command_output(boot, "ls /var /var/log");
    EXPECT_NE(var.find("dns"), std::string::npos) << var;
    EXPECT_NE(var.find("messages"), std::string::npos) << var;
    // The console shell runs a script with redirections (out, append, in, descriptors, here-document).
    command_output(boot, "echo 'echo one >/tmp/f; echo two >>/tmp/f; while read l; do echo \"got $l\"; done </tmp/f;"
                         " cat <<END 2>&1 >/tmp/g\nhere $((6*7))\nEND\nls /nowhere 2>/dev/null || cat /tmp/g' >/tmp/s.sh");
    std::string script = command_output(boot, "sh /tmp/s.sh");
    EXPECT_NE(script.find("\r\ngot one\r\ngot two\r\nhere 42\r\n"), std::string::npos) << script;
    // rcS mounted from fstab (the noauto line left alone) on a root of the gateway's own, and
    // brought the LAN bridge up with its address.
    std::string mounts = command_output(boot, "mount");
    EXPECT_NE(mounts.find("\r\ngateway on / type overlay (rw"), std::string::npos) << mounts;
    EXPECT_NE(mounts.find("\r\ntmpfs on /var type tmpfs (rw,nosuid"), std::string::npos) << mounts;
    EXPECT_NE(mounts.find("\r\ntmpfs on /tmp type tmpfs (rw,nosuid,nodev"), std::string::npos) << mounts;
    EXPECT_EQ(mounts.find(" on /mnt "), std::string::npos) << mounts;
    std::string bridge = command_output(boot, "ifconfig br0");
    EXPECT_NE(bridge.find("inet addr:192.168.1.1 "), std::string::npos) << bridge;
    EXPECT_NE(bridge.find(" UP "), std::string::npos) << bridge;
    // The gateway's other programs on the board's stand-ins: auth started from its init entry
    // talks to the wireless driver and has its FIFO read by the control daemon; linectl reads
    // the ADSL line.
    const bool have_auth =
        access(build_path("auth").c_str(), X_OK) == 0 && access(build_path("tools/wlsim/wlsim").c_str(), X_OK) == 0;
    if (have_auth) {
        const std::string wlsim_log = "/proc/" + std::to_string(init) + "/root/dev/wlsim.log";
        EXPECT_TRUE(boot.wait_until([&] { return read_file(wlsim_log).find("fifo open") != std::string::npos; }))
            << read_file(wlsim_log) << boot.text();
        EXPECT_NE(read_file(wlsim_log).find("request "), std::string::npos) << read_file(wlsim_log);
        std::string daemon = command_output(boot, "cat /var/run/auth-wlan0.pid && ps");
        EXPECT_NE(daemon.find("auth wlan0 eth0 auth /etc/auth.conf"), std::string::npos) << daemon;
    }
    if (access(build_path("linectl").c_str(), X_OK) == 0 && access(build_path("adsl-sim").c_str(), X_OK) == 0) {
        // (the driver's /proc/dslLinkStatus cannot be made in this boot's real /proc: the line reads idle)
        std::string line = command_output(boot, "linectl driverversion info --show");
        EXPECT_NE(line.find("1.0.4"), std::string::npos) << line;
        EXPECT_NE(line.find("linectl: ADSL driver and PHY status\r\nStatus: Idle\r\n"), std::string::npos) << line;
    }
    // and a function fed by a here-document, its output redirected
    std::string function = command_output(
        boot, "echo 'f() { cat; }; f <<END >/tmp/out\nscr''ipt ran\nEND\ncat /tmp/out' >/tmp/s2.sh; sh /tmp/s2.sh");
    EXPECT_NE(function.find("script ran\r\n"), std::string::npos) << function;

    RunResult reboot = boot.inside({"/sbin/reboot"});
    EXPECT_EQ(reboot.status, 0) << reboot.err;
    ASSERT_TRUE(boot.wait_for("\rRequesting system reboot")) << boot.text();
    ASSERT_TRUE(boot.wait_for(banner, 2)) << boot.text();
    ASSERT_TRUE(boot.wait_for(prompt, 2)) << boot.text();
    EXPECT_NE(boot.init_pid(), init);

    // poweroff typed at the console ends the gateway (once auth has its FIFO open again).
    const int prompts = count_of(boot.text(), shell_prompt);
    boot.type("\n");
    ASSERT_TRUE(boot.wait_for(shell_prompt, prompts + 1)) << boot.text();
    if (have_auth) {
        const std::string wlsim_log = "/proc/" + std::to_string(boot.init_pid()) + "/root/dev/wlsim.log";
        EXPECT_TRUE(boot.wait_until([&] { return read_file(wlsim_log).find("fifo open") != std::string::npos; }));
    }
    boot.type("poweroff\n");
    EXPECT_EQ(boot.wait_end(), 0) << boot.text();
    EXPECT_NE(boot.text().find("\rRequesting system poweroff"), std::string::npos) << boot.text();
    // The shutdown entry's umount -a -r walked every mount: /var, where auth keeps its FIFO open,
    // is remounted read-only; /dev stays, held busy and writable by init's log (a plain file
    // /dev/tty5 in this boot); the root went read-only. The daemons are stopped after that.
    const std::string &text = boot.text();
    const size_t going_down = text.rfind("The system is going down");
    const size_t shutdown = text.rfind("poweroff\r\n", going_down);
    ASSERT_NE(shutdown, std::string::npos);
    // (the shell's next prompt may come before or among them)
    std::string messages = text.substr(shutdown, going_down - shutdown);
    for (size_t at; (at = messages.find(shell_prompt)) != std::string::npos;)
        messages.erase(at, shell_prompt.size());
    EXPECT_EQ(messages, "poweroff\r\n" +
                            std::string(have_auth ? "umount: tmpfs busy - remounted read-only\r\n" : "") +
                            "umount: cannot remount dev read-only\r\n"
                            "umount: cannot umount /dev: Device or resource busy\r\n\r")
        << text;
}

bool machine_available()
{
    if (access("/usr/bin/qemu-system-x86_64", X_OK) != 0)
        return false;
    DIR *boot = opendir("/boot");
    bool kernel = false;
    while (dirent *e = boot ? readdir(boot) : nullptr)
        kernel = kernel || std::strncmp(e->d_name, "vmlinuz-", 8) == 0;
    if (boot)
        closedir(boot);
    return kernel;
}

TEST(GatewayMachine, BootsOnARealKernelRebootsAndPowersOff)
{
    if (!can_unshare() || !machine_available())
        GTEST_SKIP() << "needs root, qemu-system-x86_64 and a kernel in /boot";
    GATEWAY_SKIP_IF_EMULATED("the machine boots the host's kernel, which cannot run the gateway's CPU");
    TempDir dir;
    const std::string root = dir / "root";
    install_tree(root);
    ASSERT_FALSE(HasFatalFailure());
    mkdir((dir / "work").c_str(), 0700);
    Boot boot(root, dir / "work", {"--vm"});
    const int long_ms = 240000;   // software emulation, and the sanitizer build inside it
    ASSERT_TRUE(boot.wait_for(banner, 1, long_ms)) << boot.text();
    // The machine's console is a serial line: init logs there.
    ASSERT_TRUE(boot.wait_for("\rstarting pid ", 1, long_ms)) << boot.text();
    ASSERT_TRUE(boot.wait_for(prompt, 1, long_ms)) << boot.text();
    EXPECT_NE(boot.text().find("rcS: gateway is up\r"), std::string::npos) << boot.text();
    boot.type("\n");
    ASSERT_TRUE(boot.wait_for(shell_prompt, 1, long_ms)) << boot.text();
    // The kernel's own file systems and rcS's mounts from fstab.
    std::string mounts = command_output(boot, "mount");
    EXPECT_NE(mounts.find("\r\ndevtmpfs on /dev type devtmpfs (rw"), std::string::npos) << mounts;
    EXPECT_NE(mounts.find("\r\nproc on /proc type proc (rw"), std::string::npos) << mounts;
    EXPECT_NE(mounts.find("\r\ntmpfs on /var type tmpfs (rw,nosuid"), std::string::npos) << mounts;
    std::string bridge = command_output(boot, "ifconfig br0");
    EXPECT_NE(bridge.find("inet addr:192.168.1.1 "), std::string::npos) << bridge;

    // reboot reaches the kernel: the machine starts again from its firmware.
    boot.type("reboot\n");
    ASSERT_TRUE(boot.wait_for("\rRequesting system reboot", 1, long_ms)) << boot.text();
    ASSERT_TRUE(boot.wait_for(banner, 2, long_ms)) << boot.text();
    ASSERT_TRUE(boot.wait_for(prompt, 2, long_ms)) << boot.text();
    const int prompts = count_of(boot.text(), shell_prompt);
    boot.type("\n");
    ASSERT_TRUE(boot.wait_for(shell_prompt, prompts + 1, long_ms)) << boot.text();
    // poweroff ends the machine, and the boot script with status 0.
    boot.type("poweroff\n");
    EXPECT_EQ(boot.wait_end(long_ms), 0) << boot.text();
    EXPECT_NE(boot.text().find("reboot: Power down"), std::string::npos) << boot.text();
}

}  // namespace
