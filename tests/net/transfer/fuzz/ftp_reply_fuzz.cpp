// FTP reply lines, SIZE answers and passive replies from a hostile server.
#include "net/transfer/ftp_reply.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view line(reinterpret_cast<const char *>(data), size);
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
    return 0;
}
