// Hex text <-> bytes for the test tables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Turns hex digits into bytes pair by pair, and back into lower-case text, so tests can write
// frames as strings and compare them readably. Other characters are skipped, even inside a pair:
// "a b" gives 0xab. A digit left without a partner is dropped.
inline std::vector<uint8_t> from_hex(const std::string &text)
{
    std::vector<uint8_t> out;
    int half = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            continue;  // blanks and separators
        if (half < 0) {
            half = v;
        } else {
            // For "3a", half is 3 and v is 10, giving 0x3a.
            out.push_back(uint8_t(half << 4 | v));
            half = -1;
        }
    }
    return out;
}

inline std::string to_hex(const uint8_t *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

inline std::string to_hex(const std::vector<uint8_t> &v) { return to_hex(v.data(), v.size()); }

inline std::vector<uint8_t> bytes_of(const std::string &s) { return {s.begin(), s.end()}; }
