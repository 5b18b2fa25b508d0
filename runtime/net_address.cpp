// Socket addresses from text and back, and the socket helpers of the network applets.
#include "runtime/net.h"
#include "runtime/runtime.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <unistd.h>

namespace {

// Copies at most the 28 bytes that the union holds, so a larger length is cut and length never
// claims more than was stored. The block is zeroed first, so the bytes behind a 16-byte IPv4
// address stay zero.
sized_sockaddr *new_sized_sockaddr(const sockaddr *address, socklen_t length)
{
    auto *result = static_cast<sized_sockaddr *>(zalloc_or_die(sizeof(sized_sockaddr)));
    if (length > sizeof result->address)
        length = sizeof result->address;
    std::memcpy(&result->address, address, length);
    result->length = length;
    return result;
}

// A family other than AF_INET6 gets the IPv4 length of 16, so callers must pass one of the two.
socklen_t family_length(int family)
{
    return family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Host and port texts
// ---------------------------------------------------------------------------------------------

sized_sockaddr *parse_host_port(const char *text, int default_port, int family, int flags)
{
    // Splits a private copy of the text into host and port, resolves the host, then writes the
    // port into the result. "[fd00::1]:80" gives host "fd00::1" and port 80, while "fd00::1" has a
    // second colon and so is taken whole as a host with default_port.
    int port = default_port;
    char *copy = strdup_or_die(text);
    char *host = copy;
    const char *port_text = nullptr;
    if (*host == '[') {
        // The bracket must be followed directly by a colon, so "[fd00::1]" without a port ends the
        // process here.
        char *close = strchr(host, ']');
        if (!close || close[1] != ':')
            fatal_msg("bad address '%s'", text);
        *close = '\0';
        host++;
        port_text = close + 2;
    } else {
        char *colon = strchr(host, ':');
        // A second colon after the first marks a bare IPv6 literal, which must not be cut at its
        // first colon.
        if (colon && !strchr(colon + 1, ':')) {
            *colon = '\0';
            port_text = colon + 1;
        }
    }
    if (port_text)
        port = parse_uint16(port_text);

    sized_sockaddr *result = nullptr;
    sized_sockaddr found{};
    // The resolver fills in port 0, so the port has to be set afterwards on the heap copy.
    if (system_resolve_host(host, family, flags & AI_NUMERICHOST, &found)) {
        result = new_sized_sockaddr(&found.address.sa, found.length);
        set_sockaddr_port(result, uint16_t(port));
    } else {
        // The warning is printed in both cases; die_on_error only decides whether the caller then
        // gets null or the process ends.
        warn_msg("bad address '%s'", text);
        if (flags & die_on_error)
            fatal_exit();
    }
    // Free copy and not host, because host has moved one byte past the start when the text began
    // with "[".
    free(copy);
    return result;
}

sized_sockaddr *parse_numeric_host_port(const char *text, int default_port)
{
    // With die_on_error set, a failure does not return, so callers may use the result without a
    // null check.
    return parse_host_port(text, default_port, AF_UNSPEC, AI_NUMERICHOST | die_on_error);
}

sized_sockaddr *resolve_host_port(const char *text, int default_port)
{
    return parse_host_port(text, default_port, AF_UNSPEC, die_on_error);
}

// Stores the port in network byte order; an address of another family is left as it is.
void set_sockaddr_port(sized_sockaddr *address, uint16_t port)
{
    if (address->address.sa.sa_family == AF_INET)
        address->address.sin.sin_port = htons(port);
    else if (address->address.sa.sa_family == AF_INET6)
        address->address.sin6.sin6_port = htons(port);
}

uint16_t lookup_port(const char *text, const char *protocol, uint16_t default_port)
{
    if (!text)
        return default_port;
    int saved = errno;
    char *end;
    unsigned long number = strict_strtou(text, &end, 10);
    int port;
    // The number counts only when it parsed without error, the text is not empty and the value
    // fits 16 bits. "80" gives 80; "http" and "70000" both go on to the service table, and
    // default_port applies if they are not listed there.
    if (errno == 0 && *text && number < 65536)
        port = int(number);
    else if ((port = service_port(text, protocol)) < 0)
        port = default_port;
    errno = saved;
    return uint16_t(port);
}

// ---------------------------------------------------------------------------------------------
// Addresses to text
// ---------------------------------------------------------------------------------------------

char *format_sockaddr(const sockaddr *address, int flags)
{
    // Room for the longest IPv6 text (45 characters), a "%" and an interface name of up to 15
    // characters.
    char host[128];
    unsigned port = 0;
    if (address->sa_family == AF_INET) {
        auto *in = reinterpret_cast<const sockaddr_in *>(address);
        port = ntohs(in->sin_port);
        if (!inet_ntop(AF_INET, &in->sin_addr, host, sizeof host))
            return nullptr;
    } else if (address->sa_family == AF_INET6) {
        auto *in6 = reinterpret_cast<const sockaddr_in6 *>(address);
        port = ntohs(in6->sin6_port);
        if (!inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host))
            return nullptr;
        // A link-local address means nothing without its interface, so the scope is appended as in
        // "fe80::1%br0". When the index has no interface name, the number itself is shown.
        if (in6->sin6_scope_id && IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr)) {
            char name[IF_NAMESIZE];
            size_t used = strlen(host);
            if (if_indextoname(in6->sin6_scope_id, name))
                snprintf(host + used, sizeof host - used, "%%%s", name);
            else
                snprintf(host + used, sizeof host - used, "%%%u", unsigned(in6->sin6_scope_id));
        }
    } else {
        return nullptr;
    }
    // The numeric text is already in host, so a failed reverse look-up simply leaves it there. A
    // name longer than the buffer is cut to fit.
    if (!(flags & format_numeric)) {
        char name[256];
        if (system_reverse_lookup(address, name, sizeof name))
            copy_string_bounded(host, name, sizeof host);
    }
    if (!(flags & format_with_port))
        return strdup_or_die(host);
    // Brackets are needed only while host is still an IPv6 literal, whose colons would run into
    // the port's. A name from the reverse look-up is written as "name:80".
    if (address->sa_family == AF_INET6 && strchr(host, ':'))
        return asprintf_or_die("[%s]:%u", host, port);
    return asprintf_or_die("%s:%u", host, port);
}

char *format_numeric_host(const sockaddr *address)
{
    return format_sockaddr(address, format_numeric);
}

char *format_numeric_host_port(const sockaddr *address)
{
    return format_sockaddr(address, format_numeric | format_with_port);
}

char *format_host_name(const sockaddr *address)
{
    return format_sockaddr(address, 0);
}

// ---------------------------------------------------------------------------------------------
// The configuration tools' address texts
// ---------------------------------------------------------------------------------------------

namespace {

// Names found for addresses, newest first, kept for the life of the process.
struct display_cache_entry {
    // An entry is found by address and host flag together, since the same address can be shown
    // once as a network and once as a host. The text may be the dotted form, which records that no
    // name was found.
    display_cache_entry *next;
    sockaddr_in address;
    bool host;
    char *text;
};
display_cache_entry *display_cache;

}  // namespace

// Checks run from cheap to costly: family, the zero address, numeric output, the cache, and last a
// reverse look-up. Each returned text is a fresh copy because the caller frees it while the cache
// keeps its own.
char *ipv4_to_display(const sockaddr_in *address, int flags, uint32_t netmask)
{
    if (address->sin_family != AF_INET) {
        errno = EAFNOSUPPORT;
        return nullptr;
    }
    uint32_t host_order = ntohl(address->sin_addr.s_addr);
    bool numeric = flags & display_numeric_mask;
    if (host_order == 0 && !numeric)
        return strdup_or_die(flags & display_default ? "default" : "*");
    char dotted[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &address->sin_addr, dotted, sizeof dotted);
    if (numeric)
        return strdup_or_die(dotted);

    bool host = (host_order & ~netmask) != 0 || (flags & display_host);
    for (display_cache_entry *e = display_cache; e; e = e->next)
        if (e->host == host && e->address.sin_addr.s_addr == address->sin_addr.s_addr)
            return strdup_or_die(e->text);

    char name[256];
    const char *text = dotted;
    // Networks are not looked up and keep their dotted text. That result is cached as well, so a
    // failed look-up is not repeated for the same address.
    if (host && system_reverse_lookup(reinterpret_cast<const sockaddr *>(address), name, sizeof name))
        text = name;
    auto *entry = static_cast<display_cache_entry *>(zalloc_or_die(sizeof(display_cache_entry)));
    entry->address = *address;
    entry->host = host;
    entry->text = strdup_or_die(text);
    entry->next = display_cache;
    display_cache = entry;
    return strdup_or_die(entry->text);
}

char *ipv6_to_display(const sockaddr_in6 *address, int flags)
{
    if (address->sin6_family != AF_INET6) {
        errno = EAFNOSUPPORT;
        return nullptr;
    }
    char text[INET6_ADDRSTRLEN];
    // The mask covers display_host as well as the numeric bits, so a name or "default" can appear
    // only when none of the low 15 bits is set. This test comes first, so numeric output shows the
    // unspecified address as "::".
    if (flags & 0x7fff) {
        inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof text);
        return strdup_or_die(text);
    }
    if (IN6_IS_ADDR_UNSPECIFIED(&address->sin6_addr))
        return strdup_or_die(flags & display_default ? "default" : "*");
    char name[256];
    if (system_reverse_lookup(reinterpret_cast<const sockaddr *>(address), name, sizeof name))
        return strdup_or_die(name);
    if (!inet_ntop(AF_INET6, &address->sin6_addr, name, sizeof name)) {
        warn_msg("getnameinfo failed");
        return nullptr;
    }
    return strdup_or_die(name);
}

// The address is zeroed with its family set before parsing, so "default" has nothing more to fill
// in, and after −1 it still holds 0.0.0.0.
int ipv4_from_text(const char *text, sockaddr_in *address)
{
    std::memset(address, 0, sizeof *address);
    address->sin_family = AF_INET;
    if (strcmp(text, "default") == 0)
        return 1;
    if (inet_aton(text, &address->sin_addr))
        return 0;
    sized_sockaddr found{};
    if (!system_resolve_host(text, AF_INET, false, &found))
        return -1;
    address->sin_addr = found.address.sin.sin_addr;
    return 0;
}

int ipv6_from_text(const char *text, sockaddr_in6 *address)
{
    // Resolves into a local variable, so the caller's address is untouched on failure. The
    // resolver reports only success or failure, hence the fixed code EAI_NONAME in the warning.
    sized_sockaddr found{};
    if (!system_resolve_host(text, AF_INET6, false, &found)) {
        warn_msg("getaddrinfo: %s: %d", text, EAI_NONAME);
        return -1;
    }
    std::memcpy(address, &found.address.sin6, sizeof *address);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Sockets
// ---------------------------------------------------------------------------------------------

int open_socket_any_family(sized_sockaddr **address, int family, int type)
{
    int fd;
    if (family == AF_UNSPEC) {
        family = AF_INET6;
        // Plain socket() is used here because failure must lead to the IPv4 attempt; socket_or_die
        // would end the process on a system without IPv6.
        fd = socket(AF_INET6, type, 0);
        if (fd < 0) {
            family = AF_INET;
            fd = socket_or_die(AF_INET, type, 0);
        }
    } else {
        fd = socket_or_die(family, type, 0);
    }
    // The zeroed address with its family set is the wildcard address with port 0, so it can be
    // bound once a port is filled in.
    auto *result = static_cast<sized_sockaddr *>(zalloc_or_die(sizeof(sized_sockaddr)));
    result->length = family_length(family);
    result->address.sa.sa_family = sa_family_t(family);
    *address = result;
    return fd;
}

void connect_or_die(int fd, const sockaddr *address, socklen_t length)
{
    if (connect(fd, address, length) == 0)
        return;
    if (address->sa_family == AF_INET) {
        char dotted[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(address)->sin_addr, dotted,
                  sizeof dotted);
        fatal_errno("%s (%s)", "cannot connect to remote host", dotted);
    }
    fatal_errno("cannot connect to remote host");
}

// The socket takes its family from the address, so the two agree at connect.
int connect_stream_or_die(const sized_sockaddr *address)
{
    int fd = socket_or_die(address->address.sa.sa_family, SOCK_STREAM, 0);
    connect_or_die(fd, &address->address.sa, address->length);
    return fd;
}

int bind_local_socket(const char *local_address, uint16_t port, int type)
{
    sized_sockaddr *address;
    int fd;
    if (local_address && *local_address) {
        address = parse_numeric_host_port(local_address, port);
        fd = socket_or_die(address->address.sa.sa_family, type, 0);
    } else {
        fd = open_socket_any_family(&address, AF_UNSPEC, type);
        set_sockaddr_port(address, port);
    }
    // Has to come before bind, which is where the kernel looks at the option. It lets a restarted
    // server take its port while old connections are still in TIME_WAIT.
    enable_address_reuse(fd);
    // The kernel refuses to bind a link-local address without knowing its interface.
    // if_nametoindex gives 0 when there is no "br0".
    if (address->address.sa.sa_family == AF_INET6 &&
        IN6_IS_ADDR_LINKLOCAL(&address->address.sin6.sin6_addr))
        address->address.sin6.sin6_scope_id = if_nametoindex("br0");
    bind_or_die(fd, &address->address.sa, address->length);
    free(address);
    return fd;
}

int bind_local_stream(const char *local_address, uint16_t port)
{
    return bind_local_socket(local_address, port, SOCK_STREAM);
}

void listen_or_die(int fd, int backlog)
{
    if (listen(fd, backlog) != 0)
        fatal_errno("listen");
}

static void set_int_option(int fd, int option)
{
    int one = 1;
    setsockopt(fd, SOL_SOCKET, option, &one, sizeof one);
}

void enable_broadcast(int fd)
{
    set_int_option(fd, SO_BROADCAST);
}

void enable_address_reuse(int fd)
{
    set_int_option(fd, SO_REUSEADDR);
}

static int open_raw_socket(int family, int protocol)
{
    // The raw socket needs privilege, so it is opened before the user id changes, and the
    // descriptor stays usable afterwards. A later raw socket in the same process has to be
    // permitted for the real user.
    int fd = socket(family, SOCK_RAW, protocol);
    if (fd < 0) {
        if (errno == EPERM)
            fatal_msg("permission denied. (are you root?)");
        fatal_errno("can't create raw socket");
    }
    setuid_or_die(getuid());
    return fd;
}

int open_raw_icmp_socket()
{
    // The protocol number from the table is preferred; the constant serves when the name is not
    // listed.
    return open_raw_socket(AF_INET, protocol_number("icmp", IPPROTO_ICMP));
}

int open_raw_icmp6_socket()
{
    return open_raw_socket(AF_INET6, protocol_number("ipv6-icmp", IPPROTO_ICMPV6));
}
