// Parsers of what an HTTP server sends wget: the status line, header lines, chunk-size lines and
// the absolute URLs of redirections. Each works over a bounded view and reports malformed input
// as an ordinary result.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The status of a status line: the number after the first run of non-blanks and the blanks that
// follow ("HTTP/1.1 200 OK" gives 200). Text without a number there gives 0, as atoi would.
int http_status_code(std::string_view line);

enum class header_line { end, field, bad };

// One line of a header block. A line that is empty after leading CRs ends the block. Otherwise the
// name (letters, digits, "-" and ".") is lower-cased in place and must be followed by ":"; the
// value starts after the ":" and white space and ends before the first CR or LF.
header_line parse_header_line(char *line, size_t length, std::string_view *name,
                              std::string_view *value);

// Decimal digits only, no sign, no overflow of 63 bits: false otherwise.
bool parse_decimal_length(std::string_view text, int64_t *value);

// The size at the start of a chunk line: hexadecimal digits, then the end of the line, white space
// or ";" and extensions. False for no digits, a sign, other characters or more than 63 bits.
bool parse_chunk_size(std::string_view line, int64_t *size);

struct http_url {
    bool https = false;
    std::string host;          // without the brackets of an IPv6 literal
    uint16_t port = 0;
    std::string path;          // begins with "/"
    bool has_user = false, has_password = false;
    std::string user, password;
};

enum class url_result { ok, bad_scheme, bad_port, no_host };

// An absolute http:// or https:// URL: optional user information up to the last "@" of the
// authority, the host (or a bracketed IPv6 literal), an optional port, and the path ("/" when
// there is none; "/" before a bare "?" or "#" part).
url_result parse_http_url(std::string_view text, http_url *url);

// True when the text has a CR, LF or NUL, which would end a protocol line early.
bool has_line_break(std::string_view text);
