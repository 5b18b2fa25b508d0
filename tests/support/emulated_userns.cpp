// Runs a command in a user and mount namespace of its own whose binfmt_misc instance starts
// big-endian MIPS programs through qemu-user, so that programs built for the gateway's CPU run
// like native ones (also when a test execs them) while the host's own binfmt_misc is left alone.
// Every user and group id maps to itself; the namespace's root has the capabilities of its user
// namespace only (no devices, no block file systems). A network namespace of its own goes with it.
// The command sees GATEWAY_EMULATED=qemu-user, and QEMU_LD_PREFIX names the target's C library.
//
//   emulated_userns QEMU COMMAND [ARG]...
//
// QEMU is the emulator as binfmt_misc starts it with the program's own argv[0] kept (Debian's
// /usr/libexec/qemu-binfmt/mips-binfmt-P).
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

[[noreturn]] void die(const char *what)
{
    fprintf(stderr, "emulated_userns: %s: %s\n", what, strerror(errno));
    exit(125);
}

void write_text(const std::string &path, const std::string &text)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0 || write(fd, text.data(), text.size()) != ssize_t(text.size()))
        die(path.c_str());
    close(fd);
}

// The ELF header of a 32-bit big-endian MIPS executable, with the mask of the bytes that count.
const char mips_rule_format[] =
    ":qemu-mips:M::\\x7fELF\\x01\\x02\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x02"
    "\\x00\\x08:\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\x00\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff"
    "\\xfe\\xff\\xff:%s:PF";

void loopback_up()
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct ifreq ifr {};
    strcpy(ifr.ifr_name, "lo");
    if (fd < 0 || ioctl(fd, SIOCGIFFLAGS, &ifr) < 0)
        die("loopback");
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    if (ioctl(fd, SIOCSIFFLAGS, &ifr) < 0)
        die("loopback up");
    close(fd);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: emulated_userns QEMU COMMAND [ARG]...\n");
        return 125;
    }
    int go[2];
    if (pipe2(go, O_CLOEXEC) < 0)   // neither end may reach the command
        die("pipe");
    const pid_t child = fork();
    if (child < 0)
        die("fork");
    if (child == 0) {
        close(go[1]);
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) < 0)
            die("unshare");
        char byte;
        // The parent maps the ids, then lets us go on.
        if (read(go[0], &byte, 1) != 1)
            _exit(125);
        // A network namespace of the user namespace's own: `ip netns` returns to it (setns into the
        // host's would be refused), and its loopback stands in for the host's.
        if (unshare(CLONE_NEWNET) < 0)
            die("network namespace");
        loopback_up();
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) < 0)
            die("private mounts");
        if (mount("binfmt_misc", "/proc/sys/fs/binfmt_misc", "binfmt_misc", 0, nullptr) < 0)
            die("binfmt_misc");
        char rule[512];
        snprintf(rule, sizeof rule, mips_rule_format, argv[1]);
        write_text("/proc/sys/fs/binfmt_misc/register", rule);
        // Dynamically linked MIPS helpers find the target's C library; tests learn how they run.
        setenv("QEMU_LD_PREFIX", "/usr/mips-linux-gnu", 0);
        setenv("GATEWAY_EMULATED", "qemu-user", 1);
        execvp(argv[2], argv + 2);
        die(argv[2]);
    }
    close(go[0]);
    // Wait until the child is in its user namespace before its id maps are written.
    const std::string self_ns = "/proc/self/ns/user";
    const std::string child_ns = "/proc/" + std::to_string(child) + "/ns/user";
    char a[64] = {}, b[64] = {};
    for (int i = 0; i < 5000; ++i) {
        readlink(self_ns.c_str(), a, sizeof a - 1);
        if (readlink(child_ns.c_str(), b, sizeof b - 1) > 0 && strcmp(a, b) != 0)
            break;
        usleep(1000);
    }
    const std::string proc = "/proc/" + std::to_string(child);
    write_text(proc + "/uid_map", "0 0 4294967295\n");
    write_text(proc + "/gid_map", "0 0 4294967295\n");
    if (write(go[1], "g", 1) != 1)
        die("start");
    close(go[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            die("wait");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
