// The network layer every network applet builds on: socket addresses with their lengths, host
// and port texts, formatting addresses for display, socket helpers with uniform failure messages,
// raw ICMP sockets, and the gateway's own DNS client that asks the relay on the loopback address.
//
// quillon is linked statically, so the C library's name service (getaddrinfo, gethostbyname,
// getservbyname, getnameinfo) is not used. Where the configuration tools and the host-and-port
// parser want "the system's resolver", net_system.cpp answers instead: numeric literals, then
// /etc/hosts, then a DNS question to the first name server of /etc/resolv.conf (127.0.0.1 when
// none). Services and protocols come from /etc/services and /etc/protocols.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

// ---------------------------------------------------------------------------------------------
// Socket addresses
// ---------------------------------------------------------------------------------------------

// A socket address with the number of its meaningful bytes (16 for IPv4, 28 for IPv6). Made on
// the heap by the functions that return one; the caller frees it with free().
struct sized_sockaddr {
    uint32_t length;
    union {
        sockaddr sa;
        sockaddr_in sin;
        sockaddr_in6 sin6;
    } address;
};

// Bits of parse_host_port's flags: AI_NUMERICHOST (numeric hosts only) and this one.
constexpr int die_on_error = 0x40000000;

// Text → address. Forms: "host", "host:port", "[v6literal]:port", a bare IPv6 literal (several
// ':' mean no port). "[" without "]:" is fatal ("bad address '%s'"); a bad port number is fatal
// through parse_uint16; a host that does not resolve warns "bad address '%s'" and then ends the
// process with die_on_error, else gives null. family 0 = any.
sized_sockaddr *parse_host_port(const char *text, int default_port, int family, int flags);
sized_sockaddr *parse_numeric_host_port(const char *text, int default_port);   // fatal on error
sized_sockaddr *resolve_host_port(const char *text, int default_port);         // names allowed
void set_sockaddr_port(sized_sockaddr *address, uint16_t port);                // IPv4/IPv6 only
// A decimal port below 65536, else the service's port for protocol (e.g. "tcp") from
// /etc/services, else default_port; null text gives default_port. errno is preserved.
uint16_t lookup_port(const char *text, const char *protocol, uint16_t default_port);

// Address → new heap text (caller frees), or null.
constexpr int format_numeric = 1;   // numeric host (else a reverse look-up, numeric when none)
constexpr int format_with_port = 2;
char *format_sockaddr(const sockaddr *address, int flags);
char *format_numeric_host(const sockaddr *address);        // "10.0.0.1", "fd00::1"
char *format_numeric_host_port(const sockaddr *address);   // "10.0.0.1:80", "[fd00::1]:80"
char *format_host_name(const sockaddr *address);           // reverse look-up, no port

// Display flags of ipv4_to_display/ipv6_to_display.
constexpr int display_numeric_mask = 0x0fff;   // any of these bits: numeric output
constexpr int display_host = 0x4000;           // the address is a host, not a network
constexpr int display_default = 0x8000;        // 0.0.0.0 / :: reads "default" (else "*")

// Texts for the configuration tools' tables (heap, caller frees). ipv4_to_display keeps a name
// cache for the life of the process; a non-IPv4/IPv6 address sets errno EAFNOSUPPORT, gives null.
char *ipv4_to_display(const sockaddr_in *address, int flags, uint32_t netmask);
char *ipv6_to_display(const sockaddr_in6 *address, int flags);
// "default" → 0.0.0.0 and 1; a literal or a resolved name → 0; otherwise −1. Port 0.
int ipv4_from_text(const char *text, sockaddr_in *address);
// 0 with the address filled, or −1 after the warning "getaddrinfo: %s: %d".
int ipv6_from_text(const char *text, sockaddr_in6 *address);

// ---------------------------------------------------------------------------------------------
// Sockets
// ---------------------------------------------------------------------------------------------

// family 0: IPv6 first, IPv4 when the system refuses it. *address gets a new sized_sockaddr that
// is zero apart from its length and family. Fatal ("socket") on failure.
int open_socket_any_family(sized_sockaddr **address, int family, int type);
// Fatal on failure: "cannot connect to remote host", for IPv4 as "%s (%s)" with the address.
void connect_or_die(int fd, const sockaddr *address, socklen_t length);
int connect_stream_or_die(const sized_sockaddr *address);
// A socket bound to a numeric local address (null or empty: the wildcard, IPv6 first) and port,
// with address reuse on; a link-local IPv6 address gets the scope of "br0". Fatal ("bind").
int bind_local_socket(const char *local_address, uint16_t port, int type);
int bind_local_stream(const char *local_address, uint16_t port);
void listen_or_die(int fd, int backlog);   // fatal "listen"
void enable_broadcast(int fd);             // failures ignored
void enable_address_reuse(int fd);         // failures ignored
// Raw ICMP/ICMPv6 sockets; afterwards the process runs with its real user id. Fatal:
// "permission denied. (are you root?)" for EPERM, else "can't create raw socket".
int open_raw_icmp_socket();
int open_raw_icmp6_socket();

// ---------------------------------------------------------------------------------------------
// The gateway's DNS client: questions to the relay at 127.0.0.1 / ::1 port 53
// ---------------------------------------------------------------------------------------------

constexpr int dns_type_a = 1;
constexpr int dns_type_aaaa = 28;
constexpr size_t dns_reply_size = 512;    // UDP replies without extensions; longer ones are cut
constexpr int dns_max_extra = 7;          // addresses kept beyond the first answer

// The first usable answer of a reply (and, with an extra buffer, up to seven more of its type).
struct dns_answer {
    char *name;              // owner name, dotted, heap (caller frees); null when none matched
    int type;
    int rclass;
    uint32_t ttl;
    int data_length;
    const uint8_t *data;     // inside the reply buffer
    int data_offset;         // offset of data in the reply
    uint8_t *extra_buffer;   // set by the caller: room for the data of further records
    int extra_capacity;      // set by the caller: bytes in extra_buffer
    int extra_count;         // set to 0 by the caller; further records copied
};

// Asks the relay for name (type dns_type_a or dns_type_aaaa) from the optional local source
// address (an IPv4 or IPv6 literal). Returns the reply's length (at least 12), or −1. When reply
// is not null it receives the 512-byte reply buffer (caller frees), into which answer->data
// points; otherwise the buffer is freed. Four attempts at most, each waiting two seconds.
int local_dns_query(const char *name, int type, uint8_t **reply, dns_answer *answer,
                    const char *bind_address);

// Look-ups into a caller's host entry and buffer: 0 with *result set, else *result null and
// EINVAL (22: no name, unsupported family, IPv6 switched off), ERANGE (34: buffer too small) or
// ENOENT (2: not found).
int lookup_ipv4_host(const char *name, hostent *entry, char *buffer, size_t size, hostent **result,
                     const char *bind_address);
int lookup_host_by_family(const char *name, int family, hostent *entry, char *buffer, size_t size,
                          hostent **result, const char *bind_address);
// One process-wide entry and buffer, overwritten by every call; null when not found.
hostent *lookup_host(const char *name, int family, const char *bind_address);
// A literal (IPv6, then IPv4) copied unchanged, else the first address of an IPv6 look-up, else
// of an IPv4 one. 1 with the text in out (cleared over size first, size ≥ 46) and *is_ipv6 set;
// 0 when nothing is found.
int resolve_numeric_address(const char *host, char *out, size_t size, int *is_ipv6);

// IPv6 look-ups are off when /proc/sys/net/ipv6/conf/all/enable or /var/dns/ipv6 exists and its
// first line does not read 1.
bool ipv6_lookups_enabled();

// Why the last look-up of this process failed, in the resolver's words ("Unknown host", ...);
// fatal_resolver_msg prints it.
enum resolver_status : int {
    resolver_ok = 0,
    resolver_host_not_found = 1,   // the relay said there is no such name
    resolver_try_again = 2,        // no usable reply from the relay
    resolver_no_recovery = 3,      // the question could not be asked (bad name, no room)
    resolver_no_data = 4,          // the name exists without an address of that family
};
extern resolver_status last_resolver_status;
const char *resolver_status_text(resolver_status status);

// The parts of the client that read and write packets, for the tests and fuzzers.
// The question (header, name, type, class 1) into packet; its length, or −1 when the name is
// empty, has an empty label or one of 64 bytes or more, or does not fit a DNS name or the packet.
int dns_build_question(uint8_t *packet, size_t capacity, const char *name, uint16_t id, int type);
// Walks a reply to a question with this id and type, filling answer as local_dns_query does.
// false when the reply is unusable (wrong id, error code, no answers, malformed records).
bool dns_read_reply(std::span<const uint8_t> reply, uint16_t id, int type, dns_answer *answer);
// One server, no source address, two attempts of two seconds: the system resolver's question.
// The reply goes into reply (dns_reply_size bytes); its length, or −1.
int dns_query_server(const sized_sockaddr &server, const char *name, int type, uint8_t *reply,
                     dns_answer *answer);
// The owner name at offset of reply, decoded into text (at most 254 characters and its zero),
// following at most a bounded number of compression pointers; *next is the offset after the name
// where it starts. false when malformed.
bool dns_decode_name(std::span<const uint8_t> reply, size_t offset, char *text, size_t *next);

// ---------------------------------------------------------------------------------------------
// The system's resolver stand-ins (see the top of this file)
// ---------------------------------------------------------------------------------------------

// name → first address of family (AF_INET, AF_INET6, or 0 for either: the first entry of
// /etc/hosts, then an A question, then an AAAA one). numeric_only refuses names. true when found;
// out gets the address (port 0) and its length.
bool system_resolve_host(const char *name, int family, bool numeric_only, sized_sockaddr *out);
// Address → host name from /etc/hosts, then a reverse (PTR) question to the name server; false
// when there is none. text has room for size bytes.
bool system_reverse_lookup(const sockaddr *address, char *text, size_t size);
// The port of a service for protocol ("tcp", "udp") from /etc/services, −1 when not listed.
int service_port(const char *name, const char *protocol);
// The name of port (host order) for protocol from /etc/services; false when not listed.
bool service_name(int port, const char *protocol, char *text, size_t size);
// The number of a protocol from /etc/protocols, fallback when not listed.
int protocol_number(const char *name, int fallback);
