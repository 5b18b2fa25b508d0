// Reply lines, SIZE answers and passive replies of FTP servers.
#include "net/transfer/ftp_reply.h"

namespace {

// Recognises the last line of an FTP reply and reads numbers out of such lines, giving -1 where a
// field holds none. The parsers cut a field from the line and leave its checking to
// bounded_number. They keep no state between calls.
bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// A whole field of decimal digits no larger than `limit`, or -1.
int64_t bounded_number(std::string_view text, int64_t limit)
{
    if (text.empty())
        return -1;
    int64_t value = 0;
    for (char c : text) {
        // Tested before multiplying, so value never passes limit and cannot overflow, even with
        // INT64_MAX. With limit 255, value 25 and digit 6, (255 - 6) / 10 is 24, so 256 is
        // refused.
        if (!is_digit(c) || value > (limit - (c - '0')) / 10)
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::string_view trim_blanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

}  // namespace

bool is_final_reply_line(std::string_view line)
{
    return line.size() >= 4 && is_digit(line[0]) && line[3] == ' ';
}

int reply_code(std::string_view line)
{
    if (line.size() < 3)
        return -1;
    return static_cast<int>(bounded_number(line.substr(0, 3), 999));
}

int64_t size_in_reply(std::string_view line)
{
    if (line.size() < 5)
        return -1;
    return bounded_number(trim_blanks(line.substr(4)), INT64_MAX);
}

int passive_port(std::string_view line, bool extended)
{
    if (extended) {
        size_t last = line.rfind('|');
        if (last == std::string_view::npos || last == 0)
            return -1;
        // In "(|||6446|)" this finds the third bar, and the field between is 6446.
        size_t before = line.rfind('|', last - 1);
        if (before == std::string_view::npos)
            return -1;
        return static_cast<int>(bounded_number(line.substr(before + 1, last - before - 1), 65535));
    }
    size_t close = line.rfind(')');
    if (close == std::string_view::npos)
        return -1;
    std::string_view numbers = line.substr(0, close);
    size_t last = numbers.rfind(',');
    if (last == std::string_view::npos || last == 0)
        return -1;
    size_t before = numbers.rfind(',', last - 1);
    if (before == std::string_view::npos)
        return -1;
    int64_t high = bounded_number(trim_blanks(numbers.substr(before + 1, last - before - 1)), 255);
    int64_t low = bounded_number(trim_blanks(numbers.substr(last + 1)), 255);
    if (high < 0 || low < 0)
        return -1;
    // The fields are the port's high and low bytes: 19 and 137 give 19 * 256 + 137 = 5001.
    return static_cast<int>(high * 256 + low);
}
