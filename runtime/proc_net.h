// Readers of the kernel's network tables under /proc/net (dev, if_inet6, route, ipv6_route,
// tcp/udp/raw and their IPv6 twins, unix, arp), one line at a time over a bounded view of its
// bytes. Each reader gives the number of fields it could read, the way the tables' classic scanf
// formats count them, so callers decide about short lines exactly as before; nothing is read past
// the line and no field overflows its buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// A cursor over one line with the conversions those formats use. A failed conversion leaves the
// cursor where it was.
class line_scanner {
public:
    explicit line_scanner(std::string_view text) : text_(text) {}
    size_t position() const { return pos_; }
    std::string_view rest() const { return text_.substr(pos_); }
    bool at_end() const { return pos_ >= text_.size(); }
    void skip_space();
    bool literal(char c);                               // after optional white space
    bool literal_here(char c);                          // no white space skipped
    bool decimal(long long &value);                     // %d / %ld (saturating)
    bool unsigned_decimal(unsigned long long &value);   // %lu / %llu (saturating)
    bool hex(unsigned long long &value, size_t width = 0);   // %x / %lX / %08x (0: any width)
    bool word(char *out, size_t width);                 // %Ns: out has room for width + 1
    bool skip_word();                                   // %*s
    bool hex_digits(char *out, size_t width);           // %N[0-9A-Fa-f]
private:
    std::string_view text_;
    size_t pos_ = 0;
};

// ---- /proc/net/dev -------------------------------------------------------------------------

struct interface_counters {
    uint64_t rx_bytes, rx_packets, rx_errors, rx_dropped, rx_fifo, rx_frame, rx_compressed,
        rx_multicast;
    uint64_t tx_bytes, tx_packets, tx_errors, tx_dropped, tx_fifo, collisions, tx_carrier,
        tx_compressed;
};

constexpr size_t interface_name_size = 16;   // IFNAMSIZ: 15 characters and the zero

// The layout from the file's second (heading) line: 3 with compressed counters, 2 with byte
// counters, 1 without either.
int proc_dev_layout(std::string_view heading);
// One interface line: the name (empty when 16 or more characters, or when white space comes
// before the ":") and its counters in the layout's fields, missing ones left 0. The name is
// always set; the result is the number of counters read.
int parse_proc_dev_line(std::string_view line, int layout, char (&name)[interface_name_size],
                        interface_counters &counters);

// ---- /proc/net/if_inet6 --------------------------------------------------------------------

struct inet6_interface_address {
    char groups[8][5];          // eight groups of (up to) four characters
    unsigned index, prefix_length, scope, flags;
    char name[21];
};
int parse_if_inet6_line(std::string_view line, inet6_interface_address &entry);   // 13 when whole

// ---- /proc/net/route and /proc/net/ipv6_route ----------------------------------------------

struct ipv4_route_line {
    char interface[64];
    uint32_t destination, gateway, mask;      // as the kernel prints them: network order words
    unsigned flags;
    int references, use, metric, mtu, window, irtt;
};
int parse_ipv4_route_line(std::string_view line, ipv4_route_line &route);          // 11 when whole

struct ipv6_route_line {
    char destination[33], next_hop[33];       // 32 hex digits each (fewer on a bad line)
    unsigned prefix_length, source_prefix_length, metric, references, use, flags;
    char interface[64];
};
int parse_ipv6_route_line(std::string_view line, ipv6_route_line &route);          // 9 when whole

// ---- /proc/net/tcp, tcp6, udp, udp6, raw, raw6 ---------------------------------------------

struct inet_socket_line {
    long long slot;
    char local_address[65], remote_address[65];   // hex texts
    unsigned local_port, remote_port, state;
    unsigned long long transmit_queue, receive_queue;
    unsigned timer_kind;
    unsigned long long timer_length, retransmits;
    long long uid, timeout;
    unsigned long long inode;
};
int parse_inet_socket_line(std::string_view line, inet_socket_line &socket);      // 14 when whole

// The address text of such a line: 8 digits are an IPv4 word printed as the kernel stores it,
// more are four such words of an IPv6 address. false for a text that is neither.
bool inet_socket_address(const char *text, bool &is_ipv6, uint8_t (&address)[16]);

// ---- /proc/net/unix ------------------------------------------------------------------------

struct unix_socket_line {
    unsigned long long references, protocol, flags;
    unsigned type, state;
    unsigned long long inode;
    size_t path_offset;         // where the path starts in the line (its end when none)
};
int parse_unix_socket_line(std::string_view line, unix_socket_line &socket);       // 7 when whole

// ---- /proc/net/arp -------------------------------------------------------------------------

struct arp_cache_line {
    char address[128], hardware_address[128], mask[128], device[128];
    unsigned hardware_type, flags;
};
// Mask and device default to "-". 6 when whole; fewer than 4 ends a listing.
int parse_arp_line(std::string_view line, arp_cache_line &entry);
