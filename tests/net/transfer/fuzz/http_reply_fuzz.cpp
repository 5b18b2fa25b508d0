// Status, header and chunk-size lines and redirection URLs, as a hostile server may send them.
#include "net/transfer/http_parse.h"

#include <cstdint>
#include <string>

// Gives the same bytes to each HTTP parser in turn and traps when an accepted result breaks its
// promise, such as a negative length or a path without a leading slash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    http_status_code(text);
    // The header parser works on a copy, so the later parsers still get the untouched input.
    std::string line = text;
    std::string_view name, value;
    if (parse_header_line(line.data(), line.size(), &name, &value) == header_line::field) {
        // Both views must lie inside the line's own buffer.
        if (name.data() < line.data() || name.data() + name.size() > line.data() + line.size() ||
            value.data() + value.size() > line.data() + line.size())
            __builtin_trap();
    }
    int64_t n;
    if (parse_chunk_size(text, &n) && n < 0)
        __builtin_trap();
    if (parse_decimal_length(text, &n) && n < 0)
        __builtin_trap();
    http_url url;
    if (parse_http_url(text, &url) == url_result::ok && (url.path.empty() || url.path[0] != '/'))
        __builtin_trap();
    return 0;
}
