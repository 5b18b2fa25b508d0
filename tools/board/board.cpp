// The board's part of a gateway boot on a machine that is not the gateway: makes the interfaces
// the gateway's own drivers make at power-on (the LAN bridge br0), then becomes the program named
// in its arguments (default /sbin/init), keeping its process id, so that init is still process 1.
//   board [--chroot DIR] [PROGRAM ARGS...]
// With --chroot it enters the gateway's root first. Being static, it leaves LD_PRELOAD to the
// gateway's own programs (a dynamic chroot would try to load their preloads from the host).
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr const char *board_bridges[] = {"br0"};

}  // namespace

int main(int argc, char **argv)
{
    if (argc > 2 && std::strcmp(argv[1], "--chroot") == 0) {
        if (chroot(argv[2]) != 0 || chdir("/") != 0) {
            std::fprintf(stderr, "board: cannot enter %s: %s\n", argv[2], std::strerror(errno));
            return 126;
        }
        argv += 2;
        argc -= 2;
    }
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    for (const char *bridge : board_bridges) {
        char name[16] = {};
        std::strncpy(name, bridge, sizeof name - 1);
        if (fd < 0 || (ioctl(fd, SIOCBRADDBR, name) != 0 && errno != EEXIST))
            std::fprintf(stderr, "board: cannot make %s: %s\n", bridge, std::strerror(errno));
    }
    if (fd >= 0)
        close(fd);
    char default_init[] = "/sbin/init";
    char *default_argv[] = {default_init, nullptr};
    char **next = argc > 1 ? argv + 1 : default_argv;
    execv(next[0], next);
    std::fprintf(stderr, "board: cannot run %s: %s\n", next[0], std::strerror(errno));
    return 127;
}
