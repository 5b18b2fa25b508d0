/*
 * Carries driver requests either to the real device through ioctl or to a simulator over a unix
 * socket, and hides the difference from the caller. The environment decides this once, in open(),
 * which must succeed before request() can work; the descriptor and the simulated flag hold the
 * result. On the simulated path each request is one message out and one message back, strictly in
 * turn, so a reply always belongs to the request just sent. Failures on both paths come back as
 * false with errno set.
 */
#include "linectl/device.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace linectl {

namespace {

// Messages to the simulated driver, one per seqpacket, in this host's byte order:
//   open:    u32 op_open                                   -> i32 errno
//   request: u32 op_request, u32 number, u32 has_block,
//            i32 length, length bytes of the buffer        -> i32 errno, then the filled buffer
// A reply whose buffer is not exactly the block's length is a failed request.
constexpr uint32_t op_open = 1;
constexpr uint32_t op_request = 2;
// Four 32-bit fields precede the buffer bytes; the value only sizes the reservation of the
// message.
constexpr size_t header_size = 16;
constexpr size_t largest_block = 65536;     // far above the driver's largest record

bool send_all(int fd, const std::vector<uint8_t> &message)
{
    ssize_t n;
    do
        n = send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return false;
    if (static_cast<size_t>(n) != message.size()) {
        errno = EIO;
        return false;
    }
    return true;
}

// Receives one reply: its errno, and its payload into `payload`.
bool receive_reply(int fd, std::vector<uint8_t> &payload, int &driver_errno)
{
    // The extra byte exposes an oversized reply: recv cuts a longer packet to the buffer, leaving
    // a payload of 65537 bytes, which can never equal a permitted block length.
    std::vector<uint8_t> buf(sizeof(int32_t) + largest_block + 1);
    ssize_t n;
    do
        n = recv(fd, buf.data(), buf.size(), 0);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return false;
    // This also covers a closed peer, where recv returns 0 and sets no errno of its own.
    if (static_cast<size_t>(n) < sizeof(int32_t)) {
        errno = EIO;
        return false;
    }
    int32_t e;
    std::memcpy(&e, buf.data(), sizeof e);
    driver_errno = e;
    payload.assign(buf.begin() + sizeof e, buf.begin() + n);
    return true;
}

void put32(std::vector<uint8_t> &out, uint32_t v)
{
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    out.insert(out.end(), b, b + 4);
}

}  // namespace

AdslDevice::~AdslDevice()
{
    if (fd_ >= 0)
        close(fd_);
}

bool AdslDevice::open()
{
    const char *socket_path = std::getenv(simulator_variable);
    if (!socket_path || !*socket_path) {
        fd_ = ::open(adsl_device_path, O_RDONLY | O_CLOEXEC);
        return fd_ >= 0;
    }

    simulated_ = true;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (std::strlen(socket_path) >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::strcpy(addr.sun_path, socket_path);
    fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return false;
    if (connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        // close() may change errno, so the cause of the failure is kept across it.
        int e = errno;
        close(fd_);
        fd_ = -1;
        errno = e;
        return false;
    }
    std::vector<uint8_t> message;
    put32(message, op_open);
    std::vector<uint8_t> payload;
    int driver_errno = 0;
    if (!send_all(fd_, message) || !receive_reply(fd_, payload, driver_errno) || driver_errno != 0) {
        // A refusal by the simulator leaves its code in driver_errno; when sending or receiving
        // failed it is still 0 and errno holds the cause.
        int e = driver_errno ? driver_errno : errno;
        close(fd_);
        fd_ = -1;
        errno = e;
        return false;
    }
    return true;
}

bool AdslDevice::request(unsigned long number, ArgBlock *block)
{
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    if (simulated_)
        return simulator_request(number, block);
    return ioctl(fd_, number, block) >= 0;
}

bool AdslDevice::simulator_request(unsigned long number, ArgBlock *block)
{
    // A null block or a length of zero or less sends no buffer bytes, though the length field
    // still carries the block's own value. The reply must then have an empty payload.
    size_t length = block && block->length > 0 ? static_cast<size_t>(block->length) : 0;
    if (length > largest_block) {
        errno = EINVAL;
        return false;
    }
    std::vector<uint8_t> message;
    message.reserve(header_size + length);
    put32(message, op_request);
    put32(message, static_cast<uint32_t>(number));
    put32(message, block ? 1 : 0);
    put32(message, block ? static_cast<uint32_t>(block->length) : 0);
    if (length) {
        const auto *bytes = static_cast<const uint8_t *>(block->buffer);
        message.insert(message.end(), bytes, bytes + length);
    }
    std::vector<uint8_t> payload;
    int driver_errno = 0;
    if (!send_all(fd_, message) || !receive_reply(fd_, payload, driver_errno))
        return false;
    if (driver_errno != 0) {
        errno = driver_errno;
        return false;
    }
    // Checked before the copy, so the caller's buffer is written only by a complete reply: a
    // 19-byte record needs exactly 19 bytes after the errno.
    if (payload.size() != length) {
        errno = EIO;
        return false;
    }
    if (length)
        std::memcpy(block->buffer, payload.data(), length);
    return true;
}

}  // namespace linectl
