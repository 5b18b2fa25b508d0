// LD_PRELOAD shim for tests: when WLSIM_SOCKET names wlsim's socket, the wireless driver's two
// private ioctls go to wlsim instead of the kernel; every other ioctl, and every ioctl of a
// process without WLSIM_SOCKET, goes to the C library unchanged.
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <linux/wireless.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "protocol.h"

namespace {

// These two numbers pick the calls that may be forwarded; both take an iwreq whose data pointer
// and length describe the record.
constexpr unsigned long driver_request_ioctl = 0x89ff;
constexpr unsigned long station_table_ioctl = 0x8b30;

using ioctl_fn = int (*)(int, unsigned long, ...);

ioctl_fn real_ioctl()
{
    // A plain call to ioctl would come back to this library, so the next definition in search
    // order is looked up, once.
    static ioctl_fn real = reinterpret_cast<ioctl_fn>(dlsym(RTLD_NEXT, "ioctl"));
    return real;
}

bool send_all(int fd, const void *a, size_t alen, const void *b, size_t blen)
{
    char buf[sizeof(WlsimRequest) + wlsim_max_record];
    if (alen + blen > sizeof buf)
        return false;
    // Header and record are joined because each send on a seqpacket socket is a separate message.
    memcpy(buf, a, alen);
    if (blen)
        memcpy(buf + alen, b, blen);
    return send(fd, buf, alen + blen, MSG_NOSIGNAL) == ssize_t(alen + blen);
}

// Sends the caller's record and copies the answer over it, with ioctl's own convention for result
// and errno.
int forward(const char *path, unsigned long number, iwreq *req)
{
    const uint32_t length = req->u.data.length;
    auto *bytes = static_cast<uint8_t *>(req->u.data.pointer);
    if (length > wlsim_max_record) {
        errno = EINVAL;
        return -1;
    }
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    strncpy(sa.sun_path, path, sizeof sa.sun_path - 1);
    WlsimRequest rq{};
    rq.magic = wlsim_magic;
    rq.ioctl_number = uint32_t(number);
    memcpy(rq.ifname, req->ifr_name, sizeof rq.ifname);
    rq.length = length;
    char reply[sizeof(WlsimReply) + wlsim_max_record];
    // Stays -1 if connecting or sending fails, so every failure reaches the same check below.
    ssize_t n = -1;
    if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 && send_all(fd, &rq, sizeof rq, bytes, length))
        n = recv(fd, reply, sizeof reply, 0);
    close(fd);
    if (n < ssize_t(sizeof(WlsimReply))) {
        errno = ENODEV;  // no simulator: as if the driver were missing
        return -1;
    }
    WlsimReply rp;
    memcpy(&rp, reply, sizeof rp);
    // The smallest of three lengths wins: with a 100-byte buffer, a stated 200 and 50 bytes
    // received, 50 are copied.
    size_t back = rp.length < length ? rp.length : length;
    if (back > size_t(n) - sizeof rp)
        back = size_t(n) - sizeof rp;
    memcpy(bytes, reply + sizeof rp, back);
    if (rp.result < 0)
        errno = rp.error;
    return rp.result;
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    // Read as a pointer whatever the request, then passed on as it came.
    void *arg = va_arg(ap, void *);
    va_end(ap);
    if (request == driver_request_ioctl || request == station_table_ioctl) {
        const char *path = getenv("WLSIM_SOCKET");
        // An empty WLSIM_SOCKET counts as unset.
        if (path && *path)
            return forward(path, request, static_cast<iwreq *>(arg));
    }
    return real_ioctl()(fd, request, arg);
}
