/*
 * Builds file fixtures on a mounted tmpfs and runs the built quillon binary, handing back output
 * and exit status as a RunResult. Fixture steps pass through check, which turns a failed system
 * call into a std::runtime_error, so a half-built fixture stops the test. run_as and run_shell
 * hand over to run_program, while run_on_terminal forks by itself because it needs a
 * pseudo-terminal. The mount namespace is process-wide state: once the first PrivateTmpfs has
 * entered it, the process stays there.
 */
#include "text_support.h"

#include "emulation.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sched.h>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace text_tests {

using testing_support::build_path;
using testing_support::run_program;

namespace {

void check(bool ok, const std::string &what)
{
    if (!ok)
        throw std::runtime_error(what + ": " + std::strerror(errno));
}

void enter_private_mount_namespace()
{
    // Set only after both calls succeed, so a failed attempt throws again for the next fixture
    // instead of mounting in the host's namespace.
    static bool entered = false;
    if (entered)
        return;
    check(unshare(CLONE_NEWNS) == 0, "unshare");
    // A new namespace inherits shared propagation; without this recursive change, the tmpfs mounts
    // could spread back to the host.
    check(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, "mount private");
    entered = true;
}

}  // namespace

PrivateTmpfs::PrivateTmpfs()
{
    enter_private_mount_namespace();
    // Mode 0755 lets the other users of run_as enter the mount's root, but not create files in it.
    check(mount("fileutils-test", dir_.path().c_str(), "tmpfs", 0, "mode=0755") == 0, "mount tmpfs");
}

PrivateTmpfs::~PrivateTmpfs()
{
    // Runs before dir_ is destroyed, so the directory is no longer a mount point by then. The lazy
    // detach works even while something still holds a file open there.
    umount2(dir_.path().c_str(), MNT_DETACH);
}

void make_file(const std::string &path, const std::string &content, mode_t mode)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    check(fd >= 0, "create " + path);
    check(write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()), "write");
    close(fd);
    // open's mode passes through the umask and is ignored for an existing file, so the exact bits
    // are set here. It follows the write because writing can clear setuid and setgid bits.
    check(chmod(path.c_str(), mode) == 0, "chmod " + path);
}

void make_file_types(const std::string &dir)
{
    auto at = [&](const char *name) { return dir + "/" + name; };
    make_file(at("file"), "hello\n", 0644);
    make_file(at("empty"), "", 0644);
    check(mkdir(at("dir").c_str(), 0755) == 0 && chmod(at("dir").c_str(), 0755) == 0, "mkdir");
    check(symlink("file", at("link").c_str()) == 0, "symlink");
    check(symlink("nowhere", at("dangling").c_str()) == 0, "symlink");
    check(mkfifo(at("fifo").c_str(), 0644) == 0, "mkfifo");
    // A user namespace (the emulated run) cannot make device nodes: cases naming them skip there.
    if (!testing_support::emulated()) {
        check(mknod(at("chr").c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0, "mknod");
        check(mknod(at("blk").c_str(), S_IFBLK | 0644, makedev(7, 0)) == 0, "mknod");
        // Both numbers outgrow the old 8-bit fields (300 and 70000 against 255), so truncated
        // device numbers show up.
        check(mknod(at("bigdev").c_str(), S_IFBLK | 0644, makedev(300, 70000)) == 0, "mknod");
    }
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string sock = at("sock");
    check(sock.size() < sizeof addr.sun_path, "socket path length");
    // The strict size check above leaves room for the terminating NUL copied here.
    std::memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
    check(s >= 0 && bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0, "bind");
    // Closing the socket leaves its node in the directory, which is what the fixture needs.
    close(s);
    make_file(at("setuid"), "", 04755);
    make_file(at("setuid_rw"), "", 04644);
    make_file(at("setgid"), "", 02755);
    make_file(at("setgid_rw"), "", 02644);
    check(mkdir(at("sticky").c_str(), 0700) == 0 && chmod(at("sticky").c_str(), 01777) == 0, "mkdir");
    check(mkdir(at("sticky_noexec").c_str(), 0700) == 0 && chmod(at("sticky_noexec").c_str(), 01774) == 0,
          "mkdir");
}

// Matches substrings, so "/tmp/x/chr" counts, and so would a longer word such as "chroot".
bool names_a_device(const std::vector<std::string> &texts)
{
    for (const std::string &text : texts)
        for (const char *name : {"chr", "blk", "bigdev"})
            if (text.find(name) != std::string::npos)
                return true;
    return false;
}

RunResult run_as(const Credentials &who, const std::vector<std::string> &argv)
{
    // Built by appending: gcc 12 warns falsely about "literal" + std::to_string(...).
    auto option = [](const char *name, unsigned long value) {
        std::string text = name;
        text += std::to_string(value);
        return text;
    };
    std::vector<std::string> args = {"setpriv", option("--ruid=", who.ruid), option("--euid=", who.euid),
                                     option("--rgid=", who.rgid), option("--egid=", who.egid)};
    // setpriv refuses to change the gid without being told what to do with supplementary groups.
    // Groups {10, 20} become "--groups=10,20".
    if (who.groups.empty()) {
        args.push_back("--clear-groups");
    } else {
        std::string list = "--groups=";
        for (size_t i = 0; i < who.groups.size(); ++i) {
            if (i)
                list += ',';
            list += std::to_string(who.groups[i]);
        }
        args.push_back(list);
    }
    args.push_back(build_path("quillon"));
    args.insert(args.end(), argv.begin(), argv.end());
    return run_program("/usr/bin/setpriv", args);
}

RunResult run_on_terminal(const std::vector<std::string> &argv, unsigned columns, const std::string &cwd)
{
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(columns);
    ws.ws_row = 24;
    int master = -1;
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    std::string program = build_path("quillon");
    // All three standard descriptors of the child are the terminal, so error text arrives mixed
    // into result.out.
    pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    check(pid >= 0, "forkpty");
    if (pid == 0) {
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(125);
        char *env[] = {const_cast<char *>("PATH=/usr/bin:/bin"), const_cast<char *>("LANG=C"), nullptr};
        execve(program.c_str(), args.data(), env);
        _exit(127);
    }
    RunResult result;
    char buf[4096];
    // Drained before waitpid: a child blocked on a full terminal buffer would never exit.
    for (;;) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) {
            result.out.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;   // EIO once the terminal's last user is gone
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal follows the shell's convention: SIGTERM (15) gives 143.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::string cooked;
    // The terminal turns "\n" into "\r\n". Only a "\r" directly before "\n" is dropped: "a\rb\r\n"
    // becomes "a\rb\n".
    for (size_t i = 0; i < result.out.size(); ++i)
        if (!(result.out[i] == '\r' && i + 1 < result.out.size() && result.out[i + 1] == '\n'))
            cooked += result.out[i];
    result.out = cooked;
    return result;
}

RunResult run_shell(const std::string &script, const std::string &cwd)
{
    testing_support::RunOptions options;
    options.env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C", "Q=" + build_path("quillon")};
    options.cwd = cwd;
    // The second "sh" is the shell's own argv[0]. A script such as "$Q echo hi >&-" runs the
    // applet with standard output closed.
    return run_program("/bin/sh", {"sh", "-c", script}, options);
}

}  // namespace text_tests
