/*
 * Holds the tables of address families and hardware types, and turns addresses into text and
 * Ethernet text into bytes. Callers look up a row by name or number and then use the function
 * pointer in it to show an address. Lookups by number fall back to the "unspec" row, while lookups
 * by name return null. The family display functions return heap text, whereas the hardware
 * formatters fill a buffer the caller provides.
 */
#include "runtime/link_types.h"

#include <cstdio>
#include <cstring>

#include <net/if_arp.h>
#include <netinet/in.h>

#include "runtime/net.h"
#include "runtime/runtime.h"

namespace {

bool family_unset(const sockaddr *address)
{
    return address->sa_family == 0 || address->sa_family == 0xffff;
}

// Null means the address is set and the caller must format it itself. The placeholder is a heap
// copy, so the display functions' callers can free whatever they get.
char *none_set_or(const sockaddr *address)
{
    return family_unset(address) ? strdup_or_die("[NONE SET]") : nullptr;
}

void format_dashed(const uint8_t *bytes, char (&text)[hardware_text_size])
{
    char *p = text;
    for (int i = 0; i < 16; ++i, p += 3)
        snprintf(p, 4, "%02X-", bytes[i]);
    p[-1] = '\0';
}

void format_ether(const uint8_t *bytes, char (&text)[hardware_text_size])
{
    snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", bytes[0], bytes[1], bytes[2],
             bytes[3], bytes[4], bytes[5]);
}

char *display_inet(const sockaddr *address)
{
    if (char *text = none_set_or(address))
        return text;
    return ipv4_to_display(reinterpret_cast<const sockaddr_in *>(address), display_numeric_mask,
                           0xffffff00);
}

char *display_inet6(const sockaddr *address)
{
    if (char *text = none_set_or(address))
        return text;
    return ipv6_to_display(reinterpret_cast<const sockaddr_in6 *>(address), display_numeric_mask);
}

char *display_unspec(const sockaddr *address)
{
    if (char *text = none_set_or(address))
        return text;
    char text[hardware_text_size];
    // sa_data holds 14 bytes but format_dashed reads 16, so the last two are shown as 00.
    uint8_t bytes[16] = {};
    memcpy(bytes, address->sa_data, sizeof address->sa_data);
    format_dashed(bytes, text);
    return strdup_or_die(text);
}

// address_family_by_number falls back to the first row, so "unspec" must stay there.
constexpr address_family families[] = {
    {"unspec", "UNSPEC", AF_UNSPEC, display_unspec},
    {"inet", "DARPA Internet", AF_INET, display_inet},
    {"inet6", "IPv6", AF_INET6, display_inet6},
};

// Looked up by number in this order; the first row that matches wins, "unspec" catches the rest.
constexpr hardware_type hardware_types[] = {
    {"loop", "Local Loopback", ARPHRD_LOOPBACK, 0, nullptr, false},
    {"ether", "Ethernet", ARPHRD_ETHER, 6, format_ether, false},
    {"ppp", "Point-to-Point Protocol", ARPHRD_PPP, 0, nullptr, false},
    {"unspec", "UNSPEC", -1, 0, format_dashed, false},
    {"sit", "IPv6-in-IPv4", ARPHRD_SIT, 0, format_dashed, true},
};
// Tied to the row's position: a row inserted before "unspec" requires a new index. Rows after it,
// such as "sit", are still found by number, because the fallback applies only after the whole
// table was searched.
constexpr const hardware_type &unspec_hardware = hardware_types[3];

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

const address_family &address_family_by_number(int family)
{
    for (const auto &f : families)
        if (f.family == family)
            return f;
    return families[0];
}

const address_family *address_family_by_name(const char *name)
{
    for (const auto &f : families)
        if (strcmp(f.name, name) == 0)
            return &f;
    return nullptr;
}

const hardware_type &hardware_type_by_number(int type)
{
    for (const auto &t : hardware_types)
        if (t.type == type)
            return t;
    return unspec_hardware;
}

const hardware_type *hardware_type_by_name(const char *name)
{
    for (const auto &t : hardware_types)
        if (strcmp(t.name, name) == 0)
            return &t;
    return nullptr;
}

// Parses into a local array and copies it out only after the whole text has matched, which keeps
// out unchanged on failure.
bool ether_from_text(const char *text, uint8_t (&out)[6], bool colon_optional)
{
    uint8_t bytes[6];
    const char *p = text;
    bool previous_had_two = false;
    for (int i = 0; i < 6; ++i) {
        if (i > 0) {
            if (*p == ':')
                ++p;
            else if (!colon_optional || !previous_had_two)
                return false;
        }
        int high = hex_digit(*p);
        if (high < 0)
            return false;
        ++p;
        // The terminator is no hex digit, so a text that ends early fails at the next byte without
        // being read past its end. For "1b" high is 1 and low is 11, giving 0x1b; for "b:" the
        // byte is 0x0b and p stays on the colon.
        int low = hex_digit(*p);
        previous_had_two = low >= 0;
        if (low >= 0) {
            bytes[i] = uint8_t(high << 4 | low);
            ++p;
        } else {
            bytes[i] = uint8_t(high);
        }
    }
    if (*p != '\0')
        return false;
    memcpy(out, bytes, sizeof bytes);
    return true;
}
