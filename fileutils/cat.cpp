// cat: copies each file (standard input for "-" or no operand) to standard output.
#include "runtime/runtime.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void copy_to_stdout(int fd, int &status);

}  // namespace

int cat_main(int, char **argv)
{
    parse_options(argv, "u", "");   // -u: output is never buffered anyway
    char **names = argv + optind;
    static char standard_input[] = "-";
    static char *no_operands[] = {standard_input, nullptr};
    if (!*names)
        names = no_operands;

    int status = 0;
    for (; *names; ++names) {
        int fd = STDIN_FILENO;
        if (std::strcmp(*names, "-") != 0) {
            fd = open_or_warn(*names, O_RDONLY);
            if (fd < 0) {
                status = 1;
                continue;
            }
        }
        copy_to_stdout(fd, status);
        if (fd != STDIN_FILENO)
            close(fd);
    }
    return status;
}

namespace {

// Out of a regular file the kernel moves the bytes itself, far faster than a copy through a
// buffer. Whatever it refuses or fails at is left to copy_fd_to_eof from where the kernel
// stopped: it copies what the kernel would not, and a lasting error shows up there as the read
// or write error it is.
void copy_to_stdout(int fd, int &status)
{
    struct stat st, out;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // Between two regular files the file systems may share or clone the blocks.
        bool to_file = fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode);
        constexpr size_t chunk = 1 << 30;
        for (;;) {
            ssize_t n = to_file ? copy_file_range(fd, nullptr, STDOUT_FILENO, nullptr, chunk, 0)
                                : sendfile(STDOUT_FILENO, fd, nullptr, chunk);
            if (n < 0 && to_file && errno != EINTR) {
                to_file = false;   // not between these two: try the other way
                continue;
            }
            if (n > 0 || (n < 0 && errno == EINTR))
                continue;
            if (n == 0)
                return;   // end of file
            break;
        }
    }
    if (copy_fd_to_eof(fd, STDOUT_FILENO) < 0)
        status = 1;
}

}  // namespace
