// System and library calls that either succeed or report in the message format.
#include "runtime/runtime.h"

#include "runtime/inprocess.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

// Wraps library and system calls so that failures are reported in one place. The variants ending
// the program pass a failure to fatal_msg, fatal_errno or fatal_exit and rely on these not
// returning, so callers use the result unchecked. The warning variants print a message and still
// return the failing value, null or negative, which the caller must test. Errno-based messages are
// issued directly after the failed call, before anything else can change errno.
void *malloc_or_die(size_t size)
{
    void *p = malloc(size);
    if (!p && size)
        fatal_msg("memory exhausted");
    return p;
}

void *zalloc_or_die(size_t size)
{
    void *p = malloc_or_die(size);
    // A zero size may give null, which malloc_or_die lets through.
    if (p)
        memset(p, 0, size);
    return p;
}

void *realloc_or_die(void *pointer, size_t size)
{
    void *p = realloc(pointer, size);
    // With size 0, realloc may free the block and return null, so that is not taken for lack of
    // memory.
    if (!p && size)
        fatal_msg("memory exhausted");
    return p;
}

char *strdup_or_die(const char *string)
{
    // Null passes through as null, so an optional string can be copied without a test first.
    if (!string)
        return nullptr;
    char *p = strdup(string);
    if (!p)
        fatal_msg("memory exhausted");
    return p;
}

char *asprintf_or_die(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    char *p = nullptr;
    // vasprintf allocates the result, which the caller frees.
    int r = vasprintf(&p, format, args);
    va_end(args);
    if (r < 0)
        fatal_msg("memory exhausted");
    return p;
}

void *malloc_or_warn(size_t size)
{
    void *p = malloc(size);
    if (!p && size)
        warn_msg("memory exhausted");
    return p;
}

int open_or_die(const char *path, int flags)
{
    // The mode matters only if flags create the file; the umask then takes bits away, so 022
    // leaves 0644.
    return open_mode_or_die(path, flags, 0666);
}

int open_mode_or_die(const char *path, int flags, mode_t mode)
{
    int fd = open(path, flags, mode);
    if (fd < 0)
        fatal_errno("can't open '%s'", path);
    return fd;
}

int open_or_warn(const char *path, int flags)
{
    return open_or_warn_mode(path, flags, 0666);
}

int open_or_warn_mode(const char *path, int flags, mode_t mode)
{
    int fd = open(path, flags, mode);
    if (fd < 0)
        warn_errno("can't open '%s'", path);
    return fd;
}

FILE *fopen_or_die(const char *path, const char *mode)
{
    FILE *f = fopen(path, mode);
    if (!f)
        fatal_errno("can't open '%s'", path);
    return f;
}

DIR *opendir_or_die(const char *path)
{
    DIR *d = opendir(path);
    if (!d)
        fatal_errno("can't open '%s'", path);
    return d;
}

DIR *opendir_or_warn(const char *path)
{
    DIR *d = opendir(path);
    if (!d)
        warn_errno("can't open '%s'", path);
    return d;
}

int chdir_or_die(const char *path)
{
    int r = chdir(path);
    if (r != 0)
        fatal_errno("chdir(%s)", path);
    return r;
}

int stat_or_die(const char *path, struct stat *buffer)
{
    int r = stat(path, buffer);
    if (r != 0)
        fatal_errno("can't stat '%s'", path);
    return r;
}

int socket_or_die(int domain, int type, int protocol)
{
    int fd = socket(domain, type, protocol);
    if (fd < 0)
        fatal_errno("socket");
    return fd;
}

int bind_or_die(int socket, const struct sockaddr *address, socklen_t length)
{
    int r = bind(socket, address, length);
    if (r != 0)
        fatal_errno("bind");
    return r;
}

ssize_t sendto_or_die(int socket, const void *buffer, size_t length, const struct sockaddr *address,
                      socklen_t address_length)
{
    ssize_t r = sendto(socket, buffer, length, 0, address, address_length);
    if (r < 0)
        fatal_errno("sendto");
    return r;
}

int setuid_or_die(uid_t uid)
{
    // A caller giving up root must call setgid_or_die first, because without root the group can no
    // longer be changed freely.
    int r = setuid(uid);
    if (r != 0)
        fatal_errno("setuid");
    return r;
}

int setgid_or_die(gid_t gid)
{
    int r = setgid(gid);
    if (r != 0)
        fatal_errno("setgid");
    return r;
}

ssize_t write_or_die(int fd, const void *buffer, size_t count)
{
    // Nothing to write counts as success without touching the descriptor.
    if (count == 0)
        return 0;
    ssize_t r = write_fully(fd, buffer, count);
    // Both an error and a partial count end up here, hence a message without errno text.
    if (r != static_cast<ssize_t>(count))
        fatal_msg("short write");
    return r;
}

int ioctl_or_die(int fd, unsigned long request, void *argument, const char *text)
{
    int r = ioctl(fd, request, argument);
    // The text goes through "%s", so a percent sign in it is printed as it stands.
    if (r < 0)
        fatal_errno("%s", text);
    return r;
}

int ioctl_or_die_fmt(int fd, unsigned long request, void *argument, const char *format, ...)
{
    int r = ioctl(fd, request, argument);
    if (r < 0) {
        // The error text is fetched before the message is formatted, which could change errno.
        const char *error_text = strerror(errno);
        va_list args;
        va_start(args, format);
        write_message(format, args, error_text);
        va_end(args);
        fatal_exit();
    }
    return r;
}

int ioctl_or_warn(int fd, unsigned long request, void *argument, const char *text)
{
    int r = ioctl(fd, request, argument);
    if (r < 0)
        warn_errno("%s", text);
    return r;
}

char *read_link_or_warn(const char *path)
{
    char *target = read_link_alloc(path);
    if (!target)
        warn_msg("%s: cannot read link (not a symlink?)", path);
    return target;
}

void flush_stdout_and_exit(int code)
{
    // Buffered output may fail only when it is written, for example on a full disk, so the flush
    // is checked before the exit code is used.
    if (fflush(stdout) != 0)
        fatal_errno("standard output");
    end_applet(code);
}
