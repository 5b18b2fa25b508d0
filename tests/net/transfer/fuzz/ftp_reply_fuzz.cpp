// FTP reply lines, SIZE answers and passive replies from a hostile server.
#include "net/transfer/ftp_reply.h"
#include "runtime/transfer.h"

#include <cstdint>
#include <cstring>
#include <string_view>

namespace {

// The reply arrives in reads of varying size, as from a socket.
struct feed {
    const uint8_t *data;
    size_t size, at = 0;
};

ssize_t read_feed(void *context, void *buffer, size_t capacity)
{
    auto *f = static_cast<feed *>(context);
    size_t n = f->size - f->at;
    size_t piece = f->at < f->size ? f->data[f->at] % 97 + 1 : 1;
    n = n < piece ? n : piece;
    n = n < capacity ? n : capacity;
    memcpy(buffer, f->data + f->at, n);
    f->at += n;
    return static_cast<ssize_t>(n);
}

void check_line(std::string_view line)
{
    is_final_reply_line(line);
    int code = reply_code(line);
    if (code > 999)
        __builtin_trap();
    size_in_reply(line);
    for (bool extended : {false, true}) {
        int port = passive_port(line, extended);
        if (port > 65535 || port < -1)
            __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    check_line(std::string_view(reinterpret_cast<const char *>(data), size));
    // The control connection's reader: lines of at most 509 bytes out of a small buffer.
    feed input{data, size};
    char storage[64];
    line_source reader(read_feed, &input, storage, sizeof storage);
    char line[510];
    for (;;) {
        ssize_t n = reader.read_line(line, 509);
        if (n <= 0)
            break;
        if (static_cast<size_t>(n) > 509 || line[n] != '\0')
            __builtin_trap();
        check_line(std::string_view(line, static_cast<size_t>(n)));
    }
    return 0;
}
