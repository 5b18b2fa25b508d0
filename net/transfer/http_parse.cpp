// Parsers of HTTP status lines, header lines, chunk sizes and redirection URLs.
#include "net/transfer/http_parse.h"

#include <cstring>

namespace {

// Takes no account of the locale, and accepts CR and LF, so code that must stay within one line
// has to test for those itself.
bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// The -1 for other characters lets parse_chunk_size use one function both to find the end of the
// digits and to get their values.
int hex_value(char c)
{
    if (is_digit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool is_name_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '-' || c == '.';
}

constexpr int64_t length_limit = INT64_MAX;

}  // namespace

// Skips the protocol word and the blanks, then reads an optional sign and the digits; what follows
// them is ignored.
int http_status_code(std::string_view line)
{
    size_t i = 0;
    while (i < line.size() && !is_blank(line[i]))
        ++i;
    while (i < line.size() && is_blank(line[i]))
        ++i;
    bool negative = false;
    if (i < line.size() && (line[i] == '-' || line[i] == '+'))
        negative = line[i++] == '-';
    // The limit of nine digits also keeps the sum at 999999999 or less, which fits a 32-bit int.
    int value = 0;
    // Status codes have three digits; anything longer is no status this client acts on.
    for (int digits = 0; i < line.size() && is_digit(line[i]) && digits < 9; ++i, ++digits)
        value = value * 10 + (line[i] - '0');
    return negative ? -value : value;
}

// The views point into the caller's line, so they are valid only as long as that buffer is. They
// are set only for a field; a bad line may already have been partly lower-cased.
header_line parse_header_line(char *line, size_t length, std::string_view *name,
                              std::string_view *value)
{
    size_t i = 0;
    while (i < length && line[i] == '\r')
        ++i;
    if (i == length || line[i] == '\n')
        return header_line::end;
    size_t name_start = i;
    while (i < length && is_name_char(line[i])) {
        if (line[i] >= 'A' && line[i] <= 'Z')
            line[i] = static_cast<char>(line[i] - 'A' + 'a');
        ++i;
    }
    // A blank is no name character, so "Host : x" is bad.
    if (i == length || line[i] != ':')
        return header_line::bad;
    *name = std::string_view(line + name_start, i - name_start);
    ++i;
    // CR and LF are excluded so that a field with nothing after its colon gives an empty value
    // instead of running on past the line end.
    while (i < length && is_blank(line[i]) && line[i] != '\r' && line[i] != '\n')
        ++i;
    size_t value_start = i;
    while (i < length && line[i] != '\r' && line[i] != '\n')
        ++i;
    *value = std::string_view(line + value_start, i - value_start);
    return header_line::field;
}

// *value is written only when the whole text has been accepted.
bool parse_decimal_length(std::string_view text, int64_t *value)
{
    if (text.empty())
        return false;
    int64_t v = 0;
    for (char c : text) {
        // Tested before multiplying, as signed overflow is undefined. The limit ends in 5807: with
        // v at 922337203685477580, a further 7 is accepted and an 8 is refused.
        if (!is_digit(c) || v > (length_limit - (c - '0')) / 10)
            return false;
        v = v * 10 + (c - '0');
    }
    *value = v;
    return true;
}

bool parse_chunk_size(std::string_view line, int64_t *size)
{
    size_t i = 0;
    int64_t v = 0;
    for (; i < line.size() && hex_value(line[i]) >= 0; ++i) {
        // Above this bound a shift by four bits would pass 63 bits. Below it, "1a" goes from 1 to
        // 1 * 16 + 10 = 26.
        if (v > (length_limit >> 4))
            return false;
        v = (v << 4) | hex_value(line[i]);
    }
    if (i == 0)
        return false;
    // The digits must end at a delimiter, so "1g" is refused rather than read as 1.
    if (i < line.size() && line[i] != ';' && !is_blank(line[i]))
        return false;
    *size = v;
    return true;
}

// Splits off the scheme, then the authority, then user information and port. *url is reset first,
// and after a failure it may hold the parts read so far.
url_result parse_http_url(std::string_view text, http_url *url)
{
    *url = http_url{};
    std::string_view rest;
    if (text.substr(0, 8) == "https://") {
        url->https = true;
        url->port = 443;
        rest = text.substr(8);
    } else if (text.substr(0, 7) == "http://") {
        url->port = 80;
        rest = text.substr(7);
    } else {
        return url_result::bad_scheme;
    }
    // The authority ends at the first "/", "?" or "#"; an "@" after it belongs to the path.
    size_t authority_end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authority_end);
    std::string_view tail = authority_end == std::string_view::npos ? std::string_view()
                                                                    : rest.substr(authority_end);
    // The last "@" divides, so in "a@b@host" the user is "a@b".
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        std::string_view info = authority.substr(0, at);
        // The first colon divides, so a password may contain more of them: "u:p:q" gives "p:q".
        // has_password tells "u:" from "u".
        size_t colon = info.find(':');
        url->has_user = true;
        url->user = info.substr(0, colon);
        if (colon != std::string_view::npos) {
            url->has_password = true;
            url->password = info.substr(colon + 1);
        }
        authority = authority.substr(at + 1);
    }
    std::string_view port_text;
    bool has_port = false;
    // The brackets are handled apart because the colons of an IPv6 address would be taken for the
    // port separator: "[::1]:8080" gives host "::1" and port 8080.
    if (!authority.empty() && authority[0] == '[') {
        size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return url_result::no_host;
        url->host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':')
                return url_result::bad_port;
            has_port = true;
            port_text = after.substr(1);
        }
    } else {
        size_t colon = authority.find(':');
        url->host = authority.substr(0, colon);
        if (colon != std::string_view::npos) {
            has_port = true;
            port_text = authority.substr(colon + 1);
        }
    }
    if (url->host.empty())
        return url_result::no_host;
    // An empty port, as in "host:", keeps the default of the scheme.
    if (has_port && !port_text.empty()) {
        int64_t port;
        if (!parse_decimal_length(port_text, &port) || port > 65535)
            return url_result::bad_port;
        url->port = static_cast<uint16_t>(port);
    }
    url->path.reserve(tail.size() + 1);
    // A bare query needs a path in front of it: "?q" becomes "/?q".
    if (tail.empty() || tail[0] != '/')
        url->path.push_back('/');
    url->path.append(tail.data(), tail.size());
    return url_result::ok;
}

bool has_line_break(std::string_view text)
{
    // The length of 3 is given explicitly because a view made from the literal alone would stop at
    // the NUL and leave it out of the set.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}
