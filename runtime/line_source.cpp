// The buffered line reader of the transfer clients' replies.
#include "runtime/runtime.h"
#include "runtime/transfer.h"

#include <cstring>

// Stores at most max_length bytes plus a terminator, so line needs max_length + 1 bytes. The
// newline is kept; a longer line comes back in pieces over several calls, and 0 means end of
// input.
ssize_t line_source::read_line(char *line, size_t max_length)
{
    size_t used = 0;
    for (;;) {
        size_t available = end - start;
        size_t room = max_length - used;
        const char *from = buffer + start;
        size_t take = available < room ? available : room;
        const void *lf = memchr(from, '\n', take);
        if (lf)
            take = static_cast<size_t>(static_cast<const char *>(lf) - from) + 1;
        memcpy(line + used, from, take);
        used += take;
        start += take;
        if (lf || used == max_length)
            break;
        // Getting here means no newline was found and line still has room, so every buffered byte
        // has been copied and the buffer can be refilled from its beginning.
        start = end = 0;
        ssize_t got = raw_read(context, buffer, capacity);
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        end = static_cast<size_t>(got);
    }
    line[used] = '\0';
    return static_cast<ssize_t>(used);
}

ssize_t line_source::read(void *destination, size_t count)
{
    // Bytes that read_line fetched beyond its newline must come out first. They are returned
    // alone, even if fewer than count, before any direct read.
    if (start < end) {
        size_t take = end - start < count ? end - start : count;
        memcpy(destination, buffer + start, take);
        start += take;
        return static_cast<ssize_t>(take);
    }
    return raw_read(context, destination, count);
}
