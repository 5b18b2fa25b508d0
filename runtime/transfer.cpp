// The watchdog, connection step, copy loop and line reader of the transfer clients.
#include "runtime/transfer.h"

#include "runtime/net.h"
#include "runtime/runtime.h"

#include <cerrno>
#include <cstring>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

volatile sig_atomic_t transfer_watchdog_counter = -1;

namespace {

// Runs once a second. Ending the run, it may only use async-signal-safe calls: the message is
// put together by hand and written in one write, and the process ends with _exit.
void watchdog_tick(int)
{
    int saved_errno = errno;
    sig_atomic_t left = transfer_watchdog_counter;
    if (left == 0) {
        char message[128];
        size_t used = 0;
        auto add = [&](const char *text) {
            size_t length = strlen(text);
            if (length > sizeof message - used)
                length = sizeof message - used;
            memcpy(message + used, text, length);
            used += length;
        };
        add(running_applet_name ? running_applet_name : "");
        add(": Transfer timeout!\n");
        add(message_line_end ? message_line_end : "\n");
        ssize_t ignored = write(STDERR_FILENO, message, used);
        (void)ignored;
        _exit(242);
    }
    if (left > 0)
        transfer_watchdog_counter = left - 1;
    alarm(1);
    errno = saved_errno;
}

}  // namespace

void start_transfer_watchdog()
{
    struct sigaction action {};
    action.sa_handler = watchdog_tick;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    alarm(1);
}

int connect_with_watchdog(const sized_sockaddr *server, const char *bind_address)
{
    set_watchdog(watchdog_connect_seconds);
    int fd;
    if (!bind_address) {
        fd = connect_stream_or_die(server);
    } else {
        fd = bind_local_stream(bind_address, 0);
        connect_or_die(fd, &server->address.sa, server->length);
    }
    set_watchdog(-1);
    return fd;
}

namespace {

// From a regular file the kernel moves the bytes to the destination itself (sendfile), a piece at
// a time under the watchdog. Returns the bytes moved; what it refuses is left to the read loop.
off_t send_file_pieces(int source, int destination, off_t size)
{
    struct stat st;
    if (destination < 0 || fstat(source, &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    constexpr size_t piece = 1 << 20;
    off_t total = 0;
    while (size <= 0 || total < size) {
        size_t want = piece;
        if (size > 0 && size - total < static_cast<off_t>(want))
            want = static_cast<size_t>(size - total);
        set_watchdog(watchdog_io_seconds);
        ssize_t n = sendfile(destination, source, nullptr, want);
        set_watchdog(-1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        total += n;
    }
    return total;
}

}  // namespace

off_t copy_with_watchdog(int source, int destination, off_t size)
{
    if (source < 0)
        return -1;
    off_t total = send_file_pieces(source, destination, size);
    if (size > 0 && total >= size)
        return total;
    // Large pieces: a gigabyte moves in a few thousand system calls.
    constexpr size_t piece = 128 * 1024;
    static char buffer[piece];
    while (size <= 0 || total < size) {
        size_t want = piece;
        if (size > 0 && size - total < static_cast<off_t>(want))
            want = static_cast<size_t>(size - total);
        set_watchdog(watchdog_io_seconds);
        ssize_t got = read_retrying(source, buffer, want);
        set_watchdog(-1);
        if (got == 0)
            break;
        if (got < 0) {
            warn_errno("read error");
            return -1;
        }
        if (destination >= 0) {
            set_watchdog(watchdog_io_seconds);
            ssize_t written = write_fully(destination, buffer, static_cast<size_t>(got));
            set_watchdog(-1);
            if (written != got) {
                warn_errno("write error");
                return -1;
            }
        }
        total += got;
    }
    return total;
}

ssize_t read_descriptor(void *context, void *buffer, size_t capacity)
{
    return read_retrying(*static_cast<int *>(context), buffer, capacity);
}
