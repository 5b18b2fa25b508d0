// Address families and hardware types as the configuration tools (ifconfig, arp) name, read and
// show them.
#pragma once

#include <cstddef>
#include <cstdint>

#include <sys/socket.h>

struct address_family {
    const char *name;       // "inet"
    const char *title;      // "DARPA Internet"
    int family;             // AF_INET
    // The address as the interface display shows it (heap text, caller frees); "[NONE SET]" for
    // an address whose family field is 0 or 65535.
    char *(*display)(const sockaddr *address);
};

// By number: unknown families are "unspec". By name: null when unknown.
const address_family &address_family_by_number(int family);
const address_family *address_family_by_name(const char *name);

constexpr size_t hardware_text_size = 48;   // 16 bytes as "XX-" each

struct hardware_type {
    const char *name;       // "ether"
    const char *title;      // "Ethernet"
    int type;               // ARPHRD_ETHER; -1 for the catch-all "unspec"
    int address_length;     // bytes of an address; 0: the type has no usable address
    // Fills text with the address shown; null for types whose addresses are not shown.
    void (*format)(const uint8_t *bytes, char (&text)[hardware_text_size]);
    bool hide_all_zero;     // an all-zero address is not shown at all
};

// By number: unknown types are "unspec". By name: null when unknown.
const hardware_type &hardware_type_by_number(int type);
const hardware_type *hardware_type_by_name(const char *name);

// An Ethernet address text: exactly six bytes of one or two hexadecimal digits (either case),
// separated by ":" (with colon_optional, two-digit bytes may also follow each other directly),
// nothing after the sixth. false, with out unchanged, for anything else.
bool ether_from_text(const char *text, uint8_t (&out)[6], bool colon_optional);
