// Number texts: the fatal range-checked parsers and the strict non-fatal conversions.
#include "runtime/runtime.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

// Converts decimal text in two styles. The parse functions hand bad input to fatal_msg and funnel
// into this one, which checks the range in 64 bits before narrowing. The strict functions return
// instead and report through errno and the end pointer, with classify judging what the conversion
// left over.
uint32_t parse_uint_range(const char *text, uint32_t lower, uint32_t upper)
{
    // strtoull would skip blanks and accept signs, turning "-1" into a huge value.
    if (*text == '-' || *text == '+' || isspace(static_cast<unsigned char>(*text)))
        fatal_msg("invalid number '%s'", text);
    // The caller's errno is put back after a successful parse.
    int saved = errno;
    errno = 0;
    char *end = nullptr;
    unsigned long long value = strtoull(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0')
        fatal_msg("invalid number '%s'", text);
    errno = saved;
    if (value < lower || value > upper)
        fatal_msg("number %s is not in %llu..%llu range", text,
                  static_cast<unsigned long long>(lower), static_cast<unsigned long long>(upper));
    return static_cast<uint32_t>(value);
}

uint32_t parse_uint(const char *text)
{
    return parse_uint_range(text, 0, 4294967295u);
}

uint16_t parse_uint16(const char *text)
{
    return static_cast<uint16_t>(parse_uint_range(text, 0, 65535));
}

int parse_nonneg_int(const char *text)
{
    return static_cast<int>(parse_uint_range(text, 0, 2147483647));
}

namespace {

bool is_alnum(char c)
{
    return isalnum(static_cast<unsigned char>(c)) != 0;
}

// What is left after a conversion decides between a clean number, EINVAL and a range error.
template <typename T> T classify(const char *text, char *end, char **end_out, T value)
{
    if (end_out)
        *end_out = end;
    // Nothing converted (a sign without digits): not a number at all.
    if (end == text) {
        errno = ERANGE;
        return static_cast<T>(-1);
    }
    if (*end != '\0') {
        // "12ab" is a range error, while "12/" returns 12 with EINVAL and the end at the slash.
        if (is_alnum(*end) || errno != 0) {
            errno = ERANGE;
            return static_cast<T>(-1);
        }
        errno = EINVAL;
    }
    return value;
}

}  // namespace

unsigned long strict_strtou(const char *text, char **end, int base)
{
    // Refuses blanks, signs and empty text, which strtoul would not report as errors itself.
    if (!is_alnum(*text)) {
        if (end)
            *end = const_cast<char *>(text);
        errno = ERANGE;
        return static_cast<unsigned long>(-1);
    }
    errno = 0;
    char *stop = nullptr;
    unsigned long value = strtoul(text, &stop, base);
    return classify(text, stop, end, value);
}

long strict_strtol(const char *text, char **end, int base)
{
    if (!is_alnum(*text) && *text != '-') {
        if (end)
            *end = const_cast<char *>(text);
        errno = ERANGE;
        return -1;
    }
    // strtol leaves errno alone on success, so a stale value would mislead classify.
    errno = 0;
    char *stop = nullptr;
    long value = strtol(text, &stop, base);
    return classify(text, stop, end, value);
}
