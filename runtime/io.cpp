// Retrying reads and writes, copying between descriptors, reading lines and links.
#include "runtime/runtime.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

// A signal that interrupts the call before data arrives gives EINTR, and the read is simply
// repeated, so callers see only real errors. A short count is passed on as it is; read_fully is
// the one that loops for more.
ssize_t read_retrying(int fd, void *buffer, size_t count)
{
    ssize_t r;
    do
        r = read(fd, buffer, count);
    while (r < 0 && errno == EINTR);
    return r;
}

// Repeats only on EINTR; a partial write is returned as such, and write_fully carries on from
// there.
ssize_t write_retrying(int fd, const void *buffer, size_t count)
{
    ssize_t r;
    do
        r = write(fd, buffer, count);
    while (r < 0 && errno == EINTR);
    return r;
}

// Collects short reads, as pipes and sockets give them, until count bytes or end of file, so a
// result below count means the input ended. An error is returned even when earlier rounds already
// stored bytes in the buffer.
ssize_t read_fully(int fd, void *buffer, size_t count)
{
    char *p = static_cast<char *>(buffer);
    size_t total = 0;
    while (total < count) {
        ssize_t r = read_retrying(fd, p + total, count - total);
        if (r < 0)
            return r;
        if (r == 0)
            break;
        total += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(total);
}

// The result is either count or a negative error, never a partial count: after a failure the
// caller cannot tell how much went out.
ssize_t write_fully(int fd, const void *buffer, size_t count)
{
    const char *p = static_cast<const char *>(buffer);
    size_t total = 0;
    while (total < count) {
        ssize_t r = write_retrying(fd, p + total, count - total);
        if (r < 0)
            return r;
        total += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(count);
}

ssize_t read_and_close(int fd, void *buffer, size_t size)
{
    ssize_t r = read_fully(fd, buffer, size);
    // close may overwrite errno, and the caller needs the one from the read.
    int saved = errno;
    close(fd);
    errno = saved;
    return r;
}

ssize_t read_file_into(const char *path, void *buffer, size_t size)
{
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return fd;
    return read_and_close(fd, buffer, size);
}

namespace {

// From a regular file the kernel moves the bytes itself (copy_file_range, else sendfile). Whatever
// it refuses, and the final end of file, are left to the read/write loop and its messages: a 0
// from the kernel is not trusted as end of file (files under /proc report size 0).
off_t copy_in_kernel(int source_fd, int destination_fd, off_t size)
{
    struct stat st;
    // Returning 0 means nothing has been copied yet, so the caller's read/write loop does the
    // whole job. A negative destination, which only counts bytes, also goes that way.
    if (destination_fd < 0 || fstat(source_fd, &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    constexpr size_t chunk = 1u << 30;
    bool copy_range = true;
    off_t total = 0;
    while (size == 0 || total < size) {
        size_t want = chunk;
        if (size > 0 && size - total < static_cast<off_t>(want))
            want = static_cast<size_t>(size - total);
        ssize_t n = -1;
        if (copy_range) {
            // With null offsets both calls use and advance the descriptors' own file positions, so
            // sendfile, or later the read/write loop, continues exactly where the last success
            // stopped.
            n = copy_file_range(source_fd, nullptr, destination_fd, nullptr, want, 0);
            copy_range = n >= 0;
        }
        // Once copy_file_range has failed it is not tried again, and the same chunk goes to
        // sendfile at once.
        if (!copy_range)
            n = sendfile(destination_fd, source_fd, nullptr, want);
        if (n <= 0)
            break;
        total += n;
    }
    return total;
}

}  // namespace

// A size of 0 copies up to end of file; otherwise at most size bytes are copied, and an earlier
// end of input returns the smaller total without a message. A negative destination reads and
// counts without writing. Errors are reported here, so a caller getting -1 from a failed read or
// write need not print them again.
off_t copy_fd_bytes(int source_fd, int destination_fd, off_t size)
{
    if (source_fd < 0)
        return -1;
    off_t total = copy_in_kernel(source_fd, destination_fd, size);
    if (size > 0 && total >= size)
        return total;
    char buffer[4096];
    for (;;) {
        size_t want = sizeof buffer;
        // Never reads past the limit, so bytes after it stay unread in the source: for size 5000
        // with nothing copied by the kernel, full reads ask for 4096 and then 904.
        if (size > 0 && size - total < static_cast<off_t>(want))
            want = static_cast<size_t>(size - total);
        ssize_t got = read_retrying(source_fd, buffer, want);
        if (got == 0)
            return total;
        if (got < 0) {
            warn_errno("read error");
            return -1;
        }
        if (destination_fd >= 0 &&
            write_fully(destination_fd, buffer, static_cast<size_t>(got)) != got) {
            warn_errno("write error");
            return -1;
        }
        total += got;
        if (size > 0 && total >= size)
            return total;
    }
}

off_t copy_fd_to_eof(int source_fd, int destination_fd)
{
    return copy_fd_bytes(source_fd, destination_fd, 0);
}

// Interrupted and out-of-memory polls are repeated; other errors are reported and returned.
int poll_retrying(struct pollfd *descriptors, nfds_t count, int timeout_ms)
{
    for (;;) {
        int r = poll(descriptors, count, timeout_ms);
        if (r >= 0)
            return r;
        if (errno == EINTR) {
            // Each interruption takes one millisecond off a positive timeout. Zero and negative
            // (endless) timeouts stay as they are.
            if (timeout_ms > 0)
                --timeout_ms;
            continue;
        }
        if (errno == ENOMEM)
            continue;
        warn_errno("poll");
        return r;
    }
}

// Reads through the first newline or NUL byte, which is kept and counted. Returns null when the
// stream ends before any byte; a last line without a newline is returned normally. length is
// written only when a line is returned, and the caller frees the line.
char *read_line_alloc(FILE *stream, size_t *length)
{
    char *line = nullptr;
    size_t used = 0, capacity = 0;
    for (;;) {
        int c = getc(stream);
        if (c == EOF)
            break;
        if (used == capacity) {
            capacity += 80;
            line = static_cast<char *>(realloc_or_die(line, capacity));
        }
        line[used++] = static_cast<char>(c);
        if (c == '\n' || c == '\0')
            break;
    }
    if (!line)
        return nullptr;
    // The buffer may be exactly full here: 80 bytes read leave capacity at 80, so the terminator
    // needs an 81st.
    line = static_cast<char *>(realloc_or_die(line, used + 1));
    line[used] = '\0';
    if (length)
        *length = used;
    return line;
}

char *read_line_alloc_stripped(FILE *stream)
{
    size_t length = 0;
    char *line = read_line_alloc(stream, &length);
    // A line that ended at a NUL byte or at end of file has no newline to remove.
    if (line && length > 0 && line[length - 1] == '\n')
        line[length - 1] = '\0';
    return line;
}

char *read_link_alloc(const char *path)
{
    size_t capacity = 0;
    char *buffer = nullptr;
    for (;;) {
        capacity += 80;
        buffer = static_cast<char *>(realloc_or_die(buffer, capacity));
        ssize_t r = readlink(path, buffer, capacity);
        if (r < 0) {
            free(buffer);
            return nullptr;
        }
        // readlink cuts off silently and adds no terminator, so a result that fills the buffer may
        // be incomplete. With capacity 80, a result of 79 is accepted, while 80 leads to another
        // try with 160.
        if (static_cast<size_t>(r) + 1 <= capacity) {
            buffer[r] = '\0';
            return buffer;
        }
    }
}

// Takes over buffer, which must be null or heap memory: it is resized and perhaps moved, and freed
// on failure, so the caller must use only the returned pointer afterwards.
char *getcwd_alloc(char *buffer)
{
    size_t capacity = 192;
    buffer = static_cast<char *>(realloc_or_die(buffer, capacity));
    while (!getcwd(buffer, capacity)) {
        if (errno != ERANGE) {
            warn_errno("getcwd");
            free(buffer);
            return nullptr;
        }
        capacity += 64;
        buffer = static_cast<char *>(realloc_or_die(buffer, capacity));
    }
    return static_cast<char *>(realloc_or_die(buffer, strlen(buffer) + 1));
}

void put_char(int c)
{
    putchar(c);
}

void set_close_on_exec(int fd)
{
    fcntl(fd, F_SETFD, FD_CLOEXEC);
}
