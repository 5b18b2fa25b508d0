// traceroute6: the routers on the IPv6 path to a host. UDP probes with growing hop limits leave
// an ordinary datagram socket; the Time Exceeded and Destination Unreachable messages that quote
// them arrive on a raw ICMPv6 socket. A tool of its own kind inside quillon: the C library's getopt,
// its own messages (no applet prefix) and its own exit numbers. Its standard output is also what
// traceroute's IPv6 hand-over leaves in /var/diagTraceres.txt.
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <span>
#include <string>

#include "net/diag/traceroute/reply.h"
#include "runtime/applets.h"
#include "runtime/bytes.h"
#include "runtime/net.h"

namespace {

// Sends UDP probes whose hop limit grows by one per round and prints who answered each and after
// how long. traceroute6_main opens the raw socket, gives up its privileges, reads the options,
// then binds both sockets to one source address. For each probe, send_probe6 stamps the payload,
// wait_for_reply6 collects messages until that probe's deadline, and check_reply6 decides whether
// a message belongs to it. One static trace6 carries settings, sockets and buffers through these
// calls. The run ends after a round with a port-unreachable answer or enough other unreachable
// answers, or at the hop maximum.
constexpr size_t receive_size = 512;
// Also the smallest size accepted, because send_probe6 writes four 32-bit words, exactly 16 bytes,
// into every payload.
constexpr int payload_default = 16;
// Exclusive bound: 65534 is the largest size that passes the check in traceroute6_main.
constexpr int payload_limit = 65535;

struct settings6 {
    int max_hops = 30;
    int probes = 3;
    int wait_seconds = 5;
    uint16_t port = 33434;
    int payload_size = payload_default;
    bool debug = false;
    bool dont_route = false;
    bool numeric = false;
    int verbose = 0;
    // This and device point into argv and are not copied; null means the option was not given.
    const char *source_text = nullptr;
    const char *device = nullptr;
};

struct trace6 {
    settings6 set;
    int raw_socket = -1;
    int send_socket = -1;
    sockaddr_in6 destination{};
    sockaddr_in6 source{};
    const char *host_name = nullptr;
    uint32_t identifier = 0;
    // Holds payload_size bytes, zeroed once; each probe overwrites the first 16 and leaves the
    // rest zero.
    uint8_t *payload = nullptr;
    // Overwritten by each message, so a span over it is valid only until the next wait_for_reply6.
    // Longer messages are cut to this size.
    uint8_t received[receive_size];
    uint64_t wait_deadline = 0;   // the wait of the probe under way ends here
};

[[noreturn]] void usage6()
{
    fputs("Usage: traceroute6 [-dnrvV] [-m max_ttl] [-p port#] [-q nqueries]\n"
          "\t[-s src_addr] [-t tos] [-w wait] host [data size]\n",
          stderr);
    exit(1);
}

uint64_t monotonic_microseconds()
{
    // The monotonic clock keeps a probe's deadline unaffected when the system time is set during
    // the wait.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
}

std::string numeric6(const in6_addr &address)
{
    char text[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, &address, text, sizeof text);
    return text;
}

void set_flag_option(int fd, int name, bool wanted)
{
    const int on = 1;
    if (wanted)
        setsockopt(fd, SOL_SOCKET, name, &on, sizeof on);
}

// A number of the command line, read as atoi reads it but without its overflow.
long number_argument(const char *text)
{
    // Text without digits gives 0, and values too large for long stop at its limits, so the
    // callers' range checks still see them as out of range.
    return strtol(text, nullptr, 10);
}

void send_probe6(trace6 &t, uint32_t sequence, int hops)
{
    timeval now{};
    // Wall-clock time, since the round trip is later worked out against another gettimeofday
    // reading. The monotonic clock of the deadline must not be mixed in here.
    gettimeofday(&now, nullptr);
    store_be32(t.payload, t.identifier);
    store_be32(t.payload + 4, sequence);
    store_be32(t.payload + 8, uint32_t(now.tv_sec));
    store_be32(t.payload + 12, uint32_t(now.tv_usec));
    // The hop limit is a property of the socket and holds for later sends, so it has to be set
    // before each probe leaves.
    if (setsockopt(t.send_socket, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &hops, sizeof hops) < 0) {
        perror("setsockopt");
        exit(1);
    }
    ssize_t sent;
    do {
        // ECONNREFUSED reports the fate of an earlier datagram, not of this one, so the same probe
        // is sent again.
        sent = sendto(t.send_socket, t.payload, size_t(t.set.payload_size), 0,
                      reinterpret_cast<const sockaddr *>(&t.destination), sizeof t.destination);
    } while (sent < 0 && errno == ECONNREFUSED);
    if (sent < 0)
        perror("sendto");
    // A failed send lands here too, with ret=-1. The run goes on, and the caller still waits for
    // this sequence number.
    if (sent != t.set.payload_size) {
        printf("traceroute: wrote %s %d chars, ret=%d\n", t.host_name, t.set.payload_size,
               int(sent));
        fflush(stdout);
    }
}

// Bytes of one ICMPv6 message, 0 when the wait of this probe is over, −1 on a receive error. The
// wait starts afresh only with restart; otherwise what is left of it goes on.
int wait_for_reply6(trace6 &t, sockaddr_in6 &from, bool restart)
{
    // With a wait of 5 seconds, a foreign message after 2 leaves 3 for the next call. A fresh
    // deadline each time would let unrelated ICMPv6 traffic hold one probe forever.
    if (restart)
        t.wait_deadline = monotonic_microseconds() + uint64_t(t.set.wait_seconds) * 1000000u;
    for (;;) {
        const uint64_t now = monotonic_microseconds();
        if (now >= t.wait_deadline)
            return 0;
        pollfd p = {t.raw_socket, POLLIN, 0};
        // Rounded up to whole milliseconds: 1 microsecond left gives (1 + 999) / 1000 = 1.
        // Rounding down would give 0 and end the wait early.
        const int ready = poll(&p, 1, int((t.wait_deadline - now + 999) / 1000));
        // A signal does not end the wait; the next pass works out the time that is left.
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return 0;
        socklen_t length = sizeof from;
        const ssize_t n = recvfrom(t.raw_socket, t.received, sizeof t.received, 0,
                                   reinterpret_cast<sockaddr *>(&from), &length);
        return n < 0 ? -1 : int(n);
    }
}

const char *icmp6_type_name(int type)
{
    static constexpr const char *low[] = {"Error", "Destination Unreachable", "Packet Too Big",
                                          "Time Exceeded in Transit", "Parameter Problem"};
    static constexpr const char *info[] = {"Echo Reply", "Echo Request", "Membership Query",
                                           "Membership Report", "Membership Reduction"};
    if (type >= 0 && type <= 4)
        return low[type];
    // The informational types start at 128, so type 129 picks index 1, "Echo Request".
    if (type >= 128 && type <= 132)
        return info[type - 128];
    return "OUT-OF-RANGE";
}

void report_not_accepted(std::span<const uint8_t> message)
{
    const size_t n = message.size();
    // Type and code, the first two bytes, are printed whatever else the message holds.
    if (n < 2)
        return;
    printf("\n%d bytes from ", int(n));
    // In an error message the quoted IPv6 header follows 8 bytes of ICMPv6 header. Its addresses
    // lie at its own offsets 8 and 24, hence 16 and 32 here, and the second one ends at 48.
    if (n >= 48) {
        in6_addr source, destination;
        memcpy(&source, message.data() + 16, 16);
        memcpy(&destination, message.data() + 32, 16);
        printf("%s to %s", numeric6(source).c_str(), numeric6(destination).c_str());
    } else {
        printf("? to ?");
    }
    printf(": icmp type %d (%s) code %d\n", message[0], icmp6_type_name(message[0]), message[1]);
    for (size_t i = 40; i < n && i - 32 + 4 <= n; i += 4)
        printf("%2d: x%8.8x\n", int(i), load_be32(message.data() + i - 32));
}

void print_hop6(const trace6 &t, const sockaddr_in6 &from)
{
    const std::string text = numeric6(from.sin6_addr);
    if (t.set.numeric) {
        printf(" %s", text.c_str());
        return;
    }
    char *name = format_host_name(reinterpret_cast<const sockaddr *>(&from));
    // Without a name the address is printed twice, so the output keeps its form. The name is owned
    // here and freed below.
    printf(" %s (%s)", name ? name : text.c_str(), text.c_str());
    free(name);
}

// The source address: given with -s, or the one the kernel would choose towards the destination.
void choose_source(trace6 &t)
{
    t.source = {};
    t.source.sin6_family = AF_INET6;
    if (t.set.source_text) {
        // Only a numeric address is taken; a host name given with -s ends the run.
        if (inet_pton(AF_INET6, t.set.source_text, &t.source.sin6_addr) != 1) {
            printf("traceroute: unknown addr %s\n", t.set.source_text);
            exit(1);
        }
        return;
    }
    const int probe = socket(AF_INET6, SOCK_DGRAM, 0);
    if (probe < 0) {
        perror("socket");
        exit(1);
    }
    if (t.set.device &&
        setsockopt(probe, SOL_SOCKET, SO_BINDTODEVICE, t.set.device,
                   socklen_t(strlen(t.set.device) + 1)) < 0)
        perror("WARNING: interface is ignored");
    sockaddr_in6 towards = t.destination;
    towards.sin6_port = htons(1025);
    // Connecting a datagram socket sends nothing. It makes the kernel pick a route and with it a
    // local address, which getsockname then reads.
    if (connect(probe, reinterpret_cast<const sockaddr *>(&towards), sizeof towards) < 0) {
        perror("connect");
        exit(1);
    }
    socklen_t length = sizeof t.source;
    if (getsockname(probe, reinterpret_cast<sockaddr *>(&t.source), &length) < 0) {
        perror("getsockname");
        exit(1);
    }
    // The port belonged to the temporary socket; zero lets the bind of the sending socket get one
    // of its own.
    t.source.sin6_port = 0;
    close(probe);
}

}  // namespace


int traceroute6_main(int argc, char **argv)
{
    static trace6 t;
    // Raw sockets need privileges, so this comes before setuid gives them up. A failure is only
    // reported after the options are read, which keeps -V and the usage text working without
    // privileges.
    t.raw_socket = socket(AF_INET6, SOCK_RAW, IPPROTO_ICMPV6);
    const int raw_error = errno;
    if (setuid(getuid()) < 0) {
        perror("setuid");
        exit(1);
    }

    // getopt keeps its position in globals, so it is set back to the first argument here.
    optind = 1;
    opterr = 1;
    int c;
    while ((c = getopt(argc, argv, "dm:np:q:rs:t:w:vi:g:V")) != -1) {
        switch (c) {
        case 'd':
            t.set.debug = true;
            break;
        case 'm': {
            const long value = number_argument(optarg);
            if (value <= 1) {
                fputs("traceroute: max ttl must be >1.\n", stderr);
                exit(1);
            }
            if (value > 255) {
                fputs("traceroute: max ttl must be <256.\n", stderr);
                exit(1);
            }
            t.set.max_hops = int(value);
            break;
        }
        case 'n':
            t.set.numeric = true;
            break;
        case 'p': {
            const long value = number_argument(optarg);
            if (value <= 0 || value > 65535) {
                fputs("traceroute: port must be >0.\n", stderr);
                exit(1);
            }
            t.set.port = uint16_t(value);
            break;
        }
        case 'q': {
            const long value = number_argument(optarg);
            if (value <= 0) {
                fputs("traceroute: nprobes must be >0.\n", stderr);
                exit(1);
            }
            t.set.probes = value > INT_MAX ? INT_MAX : int(value);
            break;
        }
        case 'r':
            t.set.dont_route = true;
            break;
        case 's':
            t.set.source_text = optarg;
            break;
        case 'i':
            t.set.device = optarg;
            break;
        case 'g':
            fputs("Sorry, rthdr is not yet supported\n", stderr);
            break;
        case 'v':
            ++t.set.verbose;
            break;
        case 'w': {
            const long value = number_argument(optarg);
            if (value <= 1) {
                fputs("traceroute: wait must be >1 sec.\n", stderr);
                exit(1);
            }
            // The cap of one day keeps the poll timeout, at most 86400000 milliseconds, within an
            // int.
            t.set.wait_seconds = value > 86400 ? 86400 : int(value);
            break;
        }
        case 'V':
            printf("traceroute6 utility, tessaly-ss020927\n");
            exit(0);
        default:
            usage6();
        }
    }
    argv += optind;
    argc -= optind;
    if (argc < 1)
        usage6();
    // Line buffering makes each finished hop appear at once even when the output goes to a file.
    setvbuf(stdout, nullptr, _IOLBF, 0);

    t.destination = {};
    t.destination.sin6_family = AF_INET6;
    t.destination.sin6_port = htons(t.set.port);
    if (inet_pton(AF_INET6, argv[0], &t.destination.sin6_addr) == 1) {
        t.host_name = argv[0];
    } else {
        const hostent *entry = lookup_host(argv[0], AF_INET6, nullptr);
        if (!entry || entry->h_addrtype != AF_INET6 || entry->h_length != 16 ||
            !entry->h_addr_list[0]) {
            fprintf(stderr, "traceroute: unknown host %s\n", argv[0]);
            exit(1);
        }
        memcpy(&t.destination.sin6_addr, entry->h_addr_list[0], 16);
        // Copied so that the name does not depend on the lookup's entry, as later lookups for the
        // hops may reuse it.
        t.host_name = strdup(entry->h_name ? entry->h_name : argv[0]);
    }

    if (argc > 1) {
        const long size = number_argument(argv[1]);
        // Out-of-range sizes become -1 before the narrowing to int. Otherwise 4294967316 could
        // wrap to 20 and pass the check below.
        t.set.payload_size = size == 0 ? payload_default : int(size < 0 || size > payload_limit ? -1 : size);
    }
    if (t.set.payload_size < payload_default || t.set.payload_size >= payload_limit) {
        fprintf(stderr, "traceroute: packet size must be %d <= s < %d.\n", payload_default,
                payload_limit);
        exit(1);
    }

    t.identifier = uint32_t(getpid());
    t.payload = static_cast<uint8_t *>(calloc(size_t(t.set.payload_size), 1));
    if (!t.payload) {
        fputs("malloc failed\n", stderr);
        exit(1);
    }

    if (t.raw_socket < 0) {
        errno = raw_error;
        perror("traceroute6: icmp socket");
        exit(1);
    }
    set_flag_option(t.raw_socket, SO_DEBUG, t.set.debug);
    set_flag_option(t.raw_socket, SO_DONTROUTE, t.set.dont_route);
    // The checksum of an ICMPv6 header follows the type and code bytes, at offset 2.
    const int checksum_offset = 2;
    if (setsockopt(t.raw_socket, SOL_RAW, IPV6_CHECKSUM, &checksum_offset,
                   sizeof checksum_offset) < 0) {
        perror("setsockopt(RAW_CHECKSUM)");
        exit(2);
    }

    t.send_socket = socket(AF_INET6, SOCK_DGRAM, 0);
    if (t.send_socket < 0) {
        perror("traceroute: UDP socket");
        exit(5);
    }
    if (setsockopt(t.send_socket, SOL_SOCKET, SO_SNDBUF, &t.set.payload_size,
                   sizeof t.set.payload_size) < 0) {
        perror("traceroute: SO_SNDBUF");
        exit(6);
    }
    set_flag_option(t.send_socket, SO_DEBUG, t.set.debug);
    set_flag_option(t.send_socket, SO_DONTROUTE, t.set.dont_route);

    // Needs the destination and the options, and must precede both binds. Bound to this address,
    // the raw socket receives only messages sent to the address the probes leave from.
    choose_source(t);
    if (bind(t.send_socket, reinterpret_cast<const sockaddr *>(&t.source), sizeof t.source) < 0) {
        perror("traceroute: bind sending socket");
        exit(1);
    }
    if (bind(t.raw_socket, reinterpret_cast<const sockaddr *>(&t.source), sizeof t.source) < 0) {
        perror("traceroute: bind icmp6 socket");
        exit(1);
    }

    // The heading goes to standard error, so standard output holds only the hop lines.
    fprintf(stderr, "traceroute to %s (%s)", t.host_name, numeric6(t.destination.sin6_addr).c_str());
    fprintf(stderr, " from %s", numeric6(t.source.sin6_addr).c_str());
    fprintf(stderr, ", %d hops max, %d byte packets\n", t.set.max_hops, t.set.payload_size);
    fflush(stderr);

    // Never reset between hops: with 3 probes, hop 2 starts at 4, and a late answer to hop 1
    // cannot pass for one of hop 2.
    uint32_t sequence = 0;
    for (int hops = 1; hops <= t.set.max_hops; ++hops) {
        printf("%2d ", hops);
        // Starts as the all-zero address, so the first router to answer is printed; later probes
        // print an address only when it changes.
        in6_addr last{};
        int reached = 0, unreachable = 0;
        for (int probe = 0; probe < t.set.probes; ++probe) {
            ++sequence;
            send_probe6(t, sequence, hops);
            bool restart = true;
            for (;;) {
                sockaddr_in6 from{};
                const int n = wait_for_reply6(t, from, restart);
                restart = false;
                if (n == 0) {
                    printf(" *");
                    break;
                }
                if (n < 0)
                    continue;
                // Taken before print_hop6, whose name lookup may be slow and would otherwise count
                // as travel time.
                timeval arrived{};
                gettimeofday(&arrived, nullptr);
                const std::span<const uint8_t> message(t.received, size_t(n));
                const traceroute::examined_v6 e =
                    traceroute::check_reply6(message, t.identifier, sequence);
                if (e.result == 0) {
                    if (t.set.verbose)
                        report_not_accepted(message);
                    continue;
                }
                if (memcmp(&from.sin6_addr, &last, sizeof last) != 0) {
                    print_hop6(t, from);
                    last = from.sin6_addr;
                }
                // The differences are signed because the microseconds may go backwards: sent at
                // 10.900000 and received at 11.050000 gives 1000 - 850 = 150 ms.
                const double ms = (double(int64_t(arrived.tv_sec) - int64_t(e.sent_seconds))) * 1000.0 +
                                  (double(int64_t(arrived.tv_usec) - int64_t(e.sent_microseconds))) / 1000.0;
                printf("  %g ms", ms);
                // The result is one above the ICMPv6 code, since 0 means not accepted: code 0, no
                // route, arrives as 1 and prints !N.
                switch (e.result - 1) {
                case ICMP6_DST_UNREACH_NOPORT:
                    // No listener on the probed port means the probe got to the host itself, so
                    // this round is the last.
                    ++reached;
                    break;
                case ICMP6_DST_UNREACH_NOROUTE:
                    printf(" !N");
                    ++unreachable;
                    break;
                case ICMP6_DST_UNREACH_ADMIN:
                    printf(" !S");
                    ++unreachable;
                    break;
                case ICMP6_DST_UNREACH_ADDR:
                    printf(" !H");
                    ++unreachable;
                    break;
                default:
                    break;
                }
                break;
            }
            fflush(stdout);
        }
        printf("\n");
        // One probe may go without such an answer: with 3 probes, 2 unreachable ones end the run.
        // With a single probe the limit is 0, so the first test still demands one.
        if (reached || (unreachable > 0 && unreachable >= t.set.probes - 1))
            exit(0);
    }
    return 0;
}
