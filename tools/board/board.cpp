// The board's part of a gateway boot on a machine that is not the gateway: makes the interfaces
// the gateway's own drivers make at power-on (the LAN bridge br0), then becomes the program named
// in its arguments (default /sbin/init), keeping its process id, so that init is still process 1.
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
