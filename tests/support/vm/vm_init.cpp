// Process 1 of a test machine booted under qemu (see vm-run.sh): mounts the kernel's file systems,
// loads the kernel modules listed in /vm/modules with finit_module (the guest has no modprobe), then
// either hands process 1 over to the program named in /vm/exec (a whole gateway booting its own
// init) or runs /vm/run with standard output and error on the second and third serial ports, and
// reports its exit status to the host through the isa-debug-exit port before powering off.
//
// Started as "vm-exit N" the same program only writes status N to the port: a booted gateway's
// own scripts end the machine with it.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#endif
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr unsigned short debug_exit_port = 0xf4;   // -device isa-debug-exit,iobase=0xf4

void say(const char *text)
{
    ssize_t ignored = write(2, text, strlen(text));
    (void)ignored;
}

// qemu leaves with status (value << 1) | 1; nothing returns from this when the device is there.
void report_status(int value)
{
#if defined(__x86_64__) || defined(__i386__)
    if (ioperm(debug_exit_port, 4, 1) == 0)
        outb(static_cast<unsigned char>(value), debug_exit_port);
#else
    (void)value;   // the machine is an x86 one: a build for another CPU never boots in it
#endif
}

void load_modules()
{
    FILE *list = fopen("/vm/modules", "r");
    if (!list)
        return;
    char path[512];
    while (fgets(path, sizeof path, list)) {
        path[strcspn(path, "\n")] = '\0';
        if (!path[0])
            continue;
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0 || syscall(SYS_finit_module, fd, "", 0) != 0) {
            if (errno != EEXIST) {
                say("vm-init: cannot load ");
                say(path);
                say(": ");
                say(strerror(errno));
                say("\n");
            }
        }
        if (fd >= 0)
            close(fd);
    }
    fclose(list);
}

// A serial port as a plain byte pipe to the host (no \r added, nothing echoed).
int open_raw_port(const char *path)
{
    int fd = open(path, O_RDWR | O_NOCTTY);
    if (fd < 0)
        return -1;
    termios mode{};
    if (tcgetattr(fd, &mode) == 0) {
        cfmakeraw(&mode);
        tcsetattr(fd, TCSANOW, &mode);
    }
    return fd;
}

int run_test_script()
{
    pid_t child = fork();
    if (child == 0) {
        int out = open_raw_port("/dev/ttyS1");
        int err = open_raw_port("/dev/ttyS2");
        int in = open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0) {
            say("vm-init: no serial ports for the output\n");
            _exit(126);
        }
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        setsid();
        char *argv[] = {const_cast<char *>("/vm/run"), nullptr};
        char *envp[] = {const_cast<char *>("PATH=/sbin:/bin:/usr/sbin:/usr/bin"),
                        const_cast<char *>("HOME=/"), nullptr};
        execve(argv[0], argv, envp);
        _exit(127);
    }
    int status = 0;
    for (;;) {
        pid_t done = wait(&status);
        if (done == child)
            break;
        if (done < 0 && errno != EINTR)
            return 125;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char **argv)
{
    const char *name = strrchr(argv[0], '/');
    name = name ? name + 1 : argv[0];
    if (strcmp(name, "vm-exit") == 0) {
        report_status(argc > 1 ? atoi(argv[1]) : 0);
        sync();
        reboot(RB_POWER_OFF);
        return 1;
    }

    mkdir("/proc", 0755);
    mkdir("/sys", 0755);
    mkdir("/dev", 0755);
    mkdir("/tmp", 01777);
    mount("proc", "/proc", "proc", 0, nullptr);
    mount("sysfs", "/sys", "sysfs", 0, nullptr);
    mount("devtmpfs", "/dev", "devtmpfs", 0, nullptr);
    mount("tmpfs", "/tmp", "tmpfs", 0, nullptr);
    load_modules();

    char exec_path[256] = "";
    if (FILE *f = fopen("/vm/exec", "r")) {
        if (fgets(exec_path, sizeof exec_path, f))
            exec_path[strcspn(exec_path, "\n")] = '\0';
        fclose(f);
    }
    if (exec_path[0]) {
        char *init_argv[] = {exec_path, nullptr};
        execv(exec_path, init_argv);
        say("vm-init: cannot start the init program\n");
        report_status(126);
    } else {
        int status = run_test_script();
        sync();
        report_status(status);
    }
    reboot(RB_POWER_OFF);
    return 0;
}
