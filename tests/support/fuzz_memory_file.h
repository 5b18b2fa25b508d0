// For fuzz targets whose parser reads a file by name: the input written into one memory file of
// the process, and the path that opens it (rewriting a file on disk for every input costs ten
// times more).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

inline const char *memory_file(const void *data, size_t size)
{
    static int fd = memfd_create("fuzz-input", 0);
    static std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        abort();
    return path.c_str();
}
