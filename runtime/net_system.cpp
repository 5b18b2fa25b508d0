// What a dynamically linked program would ask the C library's name service: host names from
// /etc/hosts and the name servers of /etc/resolv.conf, services and protocols from their files.
// Every file is read line by line through a fixed buffer; an over-long line is skipped whole.
#include "runtime/net.h"
#include "runtime/runtime.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <strings.h>

namespace {

// Answers each lookup from the cheapest source first: a literal address, then /etc/hosts, then a
// DNS query to a single server. Reverse lookup also asks the hosts file before DNS, while services
// and protocols come from their files alone. Each scan opens its file anew, pulls lines with
// next_config_line, cuts them with split_words and stops at the first usable match, so nothing is
// cached between calls. A file that cannot be opened counts as holding no match. Numbers go
// through strict_strtou, whose verdict is read from errno.
constexpr size_t line_size = 1024;   // longer lines of these files are not entries we can use

// Reads the next whole line of stream into line (without its newline), skipping lines that do
// not fit, with comments ("#" to the end) removed. false at end of file.
bool next_config_line(FILE *stream, char (&line)[line_size])
{
    while (fgets(line, sizeof line, stream)) {
        size_t length = strlen(line);
        // Without a newline either the buffer filled up or the file ended. A last line that ends
        // the file is kept; otherwise the rest is read away, so that the next call does not take
        // the tail for a new entry.
        if (length && line[length - 1] == '\n') {
            line[length - 1] = '\0';
        } else if (!feof(stream)) {
            int c;
            while ((c = getc(stream)) != EOF && c != '\n') {
            }
            continue;
        }
        if (char *hash = strchr(line, '#'))
            *hash = '\0';
        return true;
    }
    return false;
}

// Splits line in place into blank-separated words; returns their number (at most max).
int split_words(char *line, char **words, int max)
{
    int count = 0;
    char *save = nullptr;
    // The words point into line itself, so they last only until the next line is read into the
    // same buffer.
    for (char *w = strtok_r(line, " \t\r", &save); w && count < max; w = strtok_r(nullptr, " \t\r", &save))
        words[count++] = w;
    return count;
}

// Clears out before trying, so even a failed parse wipes what was there. AF_UNSPEC tries IPv4
// first, then IPv6.
bool parse_numeric(const char *text, int family, sized_sockaddr *out)
{
    std::memset(out, 0, sizeof *out);
    if ((family == AF_UNSPEC || family == AF_INET) && inet_pton(AF_INET, text, &out->address.sin.sin_addr) == 1) {
        out->address.sin.sin_family = AF_INET;
        out->length = sizeof(sockaddr_in);
        return true;
    }
    if (family == AF_UNSPEC || family == AF_INET6) {
        // A scope may follow a link-local literal: "fe80::1%eth0" or "fe80::1%2".
        char copy[INET6_ADDRSTRLEN + 20];
        copy_string_bounded(copy, text, sizeof copy);
        char *percent = strchr(copy, '%');
        if (percent)
            *percent++ = '\0';
        if (inet_pton(AF_INET6, copy, &out->address.sin6.sin6_addr) != 1)
            return false;
        out->address.sin6.sin6_family = AF_INET6;
        out->length = sizeof(sockaddr_in6);
        if (percent) {
            char *end;
            // "%2" converts to 2 with errno 0. "%eth0" converts nothing and sets errno, so the
            // text is looked up as an interface name. That lookup gives 0 for an unknown name,
            // which is refused below.
            unsigned long index = strict_strtou(percent, &end, 10);
            if (errno != 0)
                index = if_nametoindex(percent);
            if (index == 0 || index > UINT32_MAX)
                return false;
            out->address.sin6.sin6_scope_id = uint32_t(index);
        }
        return true;
    }
    return false;
}

// The first /etc/hosts entry naming name (any of its names, case-insensitive) with an address
// of family (0: either).
bool hosts_file_address(const char *name, int family, sized_sockaddr *out)
{
    FILE *hosts = fopen("/etc/hosts", "re");
    if (!hosts)
        return false;
    char line[line_size];
    char *words[32];
    bool found = false;
    while (!found && next_config_line(hosts, line)) {
        int count = split_words(line, words, 32);
        for (int i = 1; i < count && !found; i++)
            if (strcasecmp(words[i], name) == 0)
                found = parse_numeric(words[0], family, out);
    }
    fclose(hosts);
    return found;
}

// Compares family and address bytes, ignoring port and scope. Whatever is not AF_INET is read as
// sockaddr_in6, which relies on system_reverse_lookup refusing other families first.
bool same_address(const sockaddr *a, const sized_sockaddr &b)
{
    if (a->sa_family != b.address.sa.sa_family)
        return false;
    if (a->sa_family == AF_INET)
        return reinterpret_cast<const sockaddr_in *>(a)->sin_addr.s_addr == b.address.sin.sin_addr.s_addr;
    return std::memcmp(&reinterpret_cast<const sockaddr_in6 *>(a)->sin6_addr, &b.address.sin6.sin6_addr,
                       16) == 0;
}

bool hosts_file_name(const sockaddr *address, char *text, size_t size)
{
    FILE *hosts = fopen("/etc/hosts", "re");
    if (!hosts)
        return false;
    char line[line_size];
    char *words[2];
    bool found = false;
    while (!found && next_config_line(hosts, line)) {
        sized_sockaddr entry;
        // Two words suffice: the address and the first name after it, so later aliases are not
        // returned. The split must come first because parse_numeric reads the word it cuts off.
        if (split_words(line, words, 2) == 2 && parse_numeric(words[0], AF_UNSPEC, &entry) &&
            same_address(address, entry)) {
            copy_string_bounded(text, words[1], size);
            found = true;
        }
    }
    fclose(hosts);
    return found;
}

// The first name server of /etc/resolv.conf, port 53; 127.0.0.1 when none is listed.
sized_sockaddr name_server()
{
    sized_sockaddr server{};
    bool found = false;
    if (FILE *conf = fopen("/etc/resolv.conf", "re")) {
        char line[line_size];
        char *words[2];
        // A nameserver line whose address does not parse leaves found false, and the scan moves on
        // to the next one.
        while (!found && next_config_line(conf, line))
            if (split_words(line, words, 2) == 2 && strcmp(words[0], "nameserver") == 0)
                found = parse_numeric(words[1], AF_UNSPEC, &server);
        fclose(conf);
    }
    if (!found)
        parse_numeric("127.0.0.1", AF_INET, &server);
    // The port is set last because parse_numeric zeroes the whole structure.
    set_sockaddr_port(&server, 53);
    return server;
}

}  // namespace

// With numeric_only neither the files nor the network are consulted. For AF_UNSPEC the A query
// goes first, and AAAA is asked only when it yields no address. After a false return out may have
// been cleared.
bool system_resolve_host(const char *name, int family, bool numeric_only, sized_sockaddr *out)
{
    if (!name || !*name)
        return false;
    if (parse_numeric(name, family, out))
        return true;
    if (numeric_only)
        return false;
    if (hosts_file_address(name, family, out))
        return true;
    sized_sockaddr server = name_server();
    uint8_t reply[dns_reply_size];
    uint8_t extra[dns_max_extra * 16];
    static constexpr int types[] = {dns_type_a, dns_type_aaaa};
    for (int type : types) {
        if ((type == dns_type_a && family == AF_INET6) || (type == dns_type_aaaa && family == AF_INET))
            continue;
        dns_answer answer{};
        answer.extra_buffer = extra;
        answer.extra_capacity = sizeof extra;
        // Only a record of the type asked for counts. found is settled before the free below
        // because the test reads answer.name, which this function must release on every turn, hit
        // or miss.
        bool found = dns_query_server(server, name, type, reply, &answer) >= 0 && answer.name &&
                     answer.type == type;
        free(answer.name);
        if (!found)
            continue;
        std::memset(out, 0, sizeof *out);
        // The length is checked before copying, 4 bytes for A and 16 for AAAA; a record of another
        // length is passed over.
        if (type == dns_type_a && answer.data_length == 4) {
            out->address.sin.sin_family = AF_INET;
            std::memcpy(&out->address.sin.sin_addr, answer.data, 4);
            out->length = sizeof(sockaddr_in);
            return true;
        }
        if (type == dns_type_aaaa && answer.data_length == 16) {
            out->address.sin6.sin6_family = AF_INET6;
            std::memcpy(&out->address.sin6.sin6_addr, answer.data, 16);
            out->length = sizeof(sockaddr_in6);
            return true;
        }
    }
    return false;
}

// text is written only on success, so callers must not read it after false.
bool system_reverse_lookup(const sockaddr *address, char *text, size_t size)
{
    if (address->sa_family != AF_INET && address->sa_family != AF_INET6)
        return false;
    if (hosts_file_name(address, text, size))
        return true;
    // The reverse name: a.b.c.d → d.c.b.a.in-addr.arpa; IPv6 nibbles backwards under ip6.arpa.
    char question[80];
    // IPv6 needs the most room: 32 nibbles with a dot each take 64 characters, "ip6.arpa" 8 and
    // the terminator 1, so 73 of the 80 bytes.
    size_t used = 0;
    if (address->sa_family == AF_INET) {
        auto *b = reinterpret_cast<const uint8_t *>(&reinterpret_cast<const sockaddr_in *>(address)->sin_addr);
        snprintf(question, sizeof question, "%u.%u.%u.%u.in-addr.arpa", b[3], b[2], b[1], b[0]);
    } else {
        auto *b = reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr.s6_addr;
        static constexpr char hex[] = "0123456789abcdef";
        for (int i = 15; i >= 0; i--) {
            // The low nibble goes before the high one: a last byte of 0x1f starts the name with
            // "f.1.".
            question[used++] = hex[b[i] & 15];
            question[used++] = '.';
            question[used++] = hex[b[i] >> 4];
            question[used++] = '.';
        }
        snprintf(question + used, sizeof question - used, "ip6.arpa");
    }
    constexpr int dns_type_ptr = 12;
    sized_sockaddr server = name_server();
    uint8_t reply[dns_reply_size];
    dns_answer answer{};
    int length = dns_query_server(server, question, dns_type_ptr, reply, &answer);
    bool found = false;
    if (length >= 0 && answer.name && answer.type == dns_type_ptr) {
        char name[256];
        size_t next;
        // The decoder gets the whole reply plus an offset, since DNS names may be compressed into
        // pointers to earlier parts of the message. An empty name counts as not found.
        found = dns_decode_name({reply, size_t(length)}, size_t(answer.data_offset), name, &next) && *name;
        if (found)
            copy_string_bounded(text, name, size);
    }
    free(answer.name);
    return found;
}

// For "http 80/tcp www" both "http" and "www" give 80. A null protocol accepts the first matching
// line of any protocol. The comparison is case-sensitive, unlike that of host names; -1 means no
// match.
int service_port(const char *name, const char *protocol)
{
    FILE *services = fopen("/etc/services", "re");
    if (!services)
        return -1;
    char line[line_size];
    char *words[16];
    int port = -1;
    while (port < 0 && next_config_line(services, line)) {
        int count = split_words(line, words, 16);
        if (count < 2)
            continue;
        // The slash is cut out once the protocol has matched, because strict_strtou would report
        // EINVAL for "80/tcp" as a whole.
        char *slash = strchr(words[1], '/');
        if (!slash || (protocol && strcmp(slash + 1, protocol) != 0))
            continue;
        *slash = '\0';
        bool named = strcmp(words[0], name) == 0;
        for (int i = 2; i < count && !named; i++)
            named = strcmp(words[i], name) == 0;
        char *end;
        // strict_strtou clears or sets errno on each call, so the test below judges this line's
        // number alone. A bad one leaves port at -1 and the scan continues.
        unsigned long number = strict_strtou(words[1], &end, 10);
        if (named && errno == 0 && number < 65536)
            port = int(number);
    }
    fclose(services);
    return port;
}

// "tcp 6 TCP" gives 6 for either spelling. fallback is returned when the file cannot be opened or
// no line fits.
int protocol_number(const char *name, int fallback)
{
    FILE *protocols = fopen("/etc/protocols", "re");
    if (!protocols)
        return fallback;
    char line[line_size];
    char *words[16];
    int number = fallback;
    bool found = false;
    while (!found && next_config_line(protocols, line)) {
        int count = split_words(line, words, 16);
        bool named = count >= 2 && strcmp(words[0], name) == 0;
        for (int i = 2; i < count && !named; i++)
            named = strcmp(words[i], name) == 0;
        char *end;
        // With fewer than two words nothing is converted and errno may be stale, but named is then
        // false and decides the test.
        unsigned long value = count >= 2 ? strict_strtou(words[1], &end, 10) : 0;
        if (named && errno == 0 && value < 256) {
            number = int(value);
            found = true;
        }
    }
    fclose(protocols);
    return number;
}

// The inverse of service_port: it yields the first word of the line, not an alias. Here protocol
// must not be null, since it goes straight to strcmp.
bool service_name(int port, const char *protocol, char *text, size_t size)
{
    FILE *services = fopen("/etc/services", "re");
    if (!services)
        return false;
    char line[line_size];
    char *words[16];
    bool found = false;
    while (!found && next_config_line(services, line)) {
        int count = split_words(line, words, 16);
        if (count < 2)
            continue;
        char *slash = strchr(words[1], '/');
        if (!slash || strcmp(slash + 1, protocol) != 0)
            continue;
        *slash = '\0';
        char *end;
        unsigned long number = strict_strtou(words[1], &end, 10);
        if (errno == 0 && number == static_cast<unsigned long>(port)) {
            copy_string_bounded(text, words[0], size);
            found = true;
        }
    }
    fclose(services);
    return found;
}
