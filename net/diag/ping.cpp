// ping and ping6: ICMP/ICMPv6 echo requests once a second, a line per reply and a summary. With
// -w the run also keeps /var/pingStats (read by the management software) and /var/pingPid.
//
// Sending, the final wait and the summary are all done by the main loop: it waits in ppoll() for
// the socket, the next send time or an interrupt (SIGINT stays blocked outside ppoll and its
// handler only records), so no output ever comes from a signal handler.
#include "runtime/bytes.h"
#include "runtime/net.h"
#include "runtime/runtime.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iterator>
#include <net/if.h>
#include <netinet/icmp6.h>
#include <netinet/ip_icmp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int ping_run(char **argv);

}  // namespace

int ping_main(int, char **argv)
{
    return ping_run(argv);
}

// ping6 is ping with "-6" in front of its arguments.
int ping6_main(int argc, char **argv)
{
    // argv holds argc pointers and a closing null, and "-6" adds one more, hence argc + 2. The
    // loop runs to i == argc so that the null is copied too, because ping_run receives no count.
    // {"ping6", "host", null} becomes {"ping6", "-6", "host", null}.
    char **args = static_cast<char **>(malloc_or_die(sizeof(char *) * size_t(argc + 2)));
    args[0] = argv[0];
    args[1] = const_cast<char *>("-6");
    for (int i = 1; i <= argc; i++)
        args[i + 1] = argv[i];
    return ping_run(args);
}

namespace {

// Bits of the option string "qvc:W:i:ws:I:t:46", in its order.
enum : uint32_t {
    OPT_q = 1 << 0,
    OPT_v = 1 << 1,
    OPT_c = 1 << 2,
    OPT_W = 1 << 3,
    OPT_i = 1 << 4,
    OPT_w = 1 << 5,
    OPT_s = 1 << 6,
    OPT_I = 1 << 7,
    OPT_t = 1 << 8,
    OPT_4 = 1 << 9,
    OPT_6 = 1 << 10,
};

constexpr const char *stats_path = "/var/pingStats";
constexpr const char *pid_path = "/var/pingPid";
constexpr uint32_t no_round_trip = 4294967295u;   // the minimum before any timed reply
// Must be a multiple of 8 for the bit table and a divisor of 65536, so that slots continue in step
// when the 16-bit sequence wraps: 65535 uses slot 1023 and the following 0 uses slot 0.
constexpr unsigned reply_window = 1024;           // sequences remembered for duplicates
constexpr int receive_buffer_bytes = 49152;
constexpr size_t reply_slack = 136;               // room beyond the request: IP header and options
constexpr unsigned ipv6_final_wait = 10;          // seconds after the last request (IPv6)
constexpr size_t icmp_header = 8;
constexpr size_t send_time_bytes = 4;

// Everything one run knows, owned by ping_run and passed by reference. received leaves duplicates
// out, while the round-trip minimum, maximum and sum include them, so an average has to divide by
// received + duplicates. Round-trip values are in microseconds.
struct ping_state {
    int socket = -1;
    unsigned interface_index = 0;
    const char *interface_name = nullptr;
    sized_sockaddr *source = nullptr;
    unsigned data_length = 56;
    uint32_t transmitted = 0;
    uint32_t received = 0;
    uint32_t duplicates = 0;
    // Zero means no limit: ping_loop then sends until it is interrupted.
    uint32_t count = 3;
    // In seconds, and used for IPv4 runs; IPv6 runs take ipv6_final_wait instead.
    uint32_t wait_after_last = 10;
    uint16_t identifier = 0;
    uint32_t round_trip_min = no_round_trip;
    uint32_t round_trip_max = 0;
    uint64_t round_trip_sum = 0;
    sized_sockaddr target{};
    char target_text[INET6_ADDRSTRLEN] = "";
    const char *host = nullptr;
    // One bit per slot, 128 bytes in all. send_ping clears the bit of the sequence it sends and
    // the first reply sets it, so a bit already set on arrival marks a duplicate.
    uint8_t reply_table[reply_window / 8] = {};
    sockaddr_in interface_source{};
    bool have_interface_source = false;
    bool stats_enabled = false;
    // Stays 0 until finish_ping copies transmitted into it, so result files written during the run
    // show 0 as Sent.
    uint32_t final_sent = 0;
    bool quiet = false;
    bool verbose = false;
    uint8_t *packet = nullptr;   // the echo request being built
};

// A handler may portably write only an object of this kind, and volatile makes the loop read it
// afresh after each wait.
volatile sig_atomic_t interrupted = 0;

void record_interrupt(int)
{
    interrupted = 1;
}

// Used for scheduling, because setting the system clock does not move it; a time change can
// therefore neither delay the next request nor release a burst of them.
uint64_t monotonic_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u;
}

// ---------------------------------------------------------------------------------------------
// Result files
// ---------------------------------------------------------------------------------------------

// The whole pid (the identifier on the wire is only its low 16 bits).
void write_pid_file()
{
    // A pid file that cannot be created is skipped silently and the run goes on without it.
    int fd = open(pid_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    char line[24];
    int length = snprintf(line, sizeof line, "%d\n", int(getpid()));
    write_fully(fd, line, size_t(length));
    close(fd);
}

void remove_pid_file()
{
    unlink(pid_path);
}

// Rounded down: 3 sent and 2 received give 1 * 100 / 3 = 33. The 64-bit product keeps large counts
// from overflowing, and the zero test matters when the IPv4 bind fails and nothing is sent.
unsigned long loss_percent(const ping_state &s)
{
    if (s.transmitted == 0)
        return 0;
    return (unsigned long)((uint64_t(s.transmitted) - s.received) * 100 / s.transmitted);
}

// The result file is written beside its place and renamed over it, so a reader sees either the
// previous version or this one, never half of one.
void write_ping_stats(const ping_state &s, int status)
{
    char text[512];
    // at moves on by what snprintf returns, which is the wanted length and not the stored one, so
    // the buffer must stay larger than the longest possible text. Anyone adding lines should keep
    // that margin.
    char *at = text;
    char *end = text + sizeof text;
    // status 0 is a snapshot during the run and 1 the final result. The meaning of Lost depends on
    // it: a snapshot carries the number of requests sent so far, the final file a loss percentage.
    at += snprintf(at, size_t(end - at), "%d\nHost = %s\nSent = %ld\nReceive = %ld\nLost = %ld\n", status,
                   s.target_text, long(s.final_sent), long(s.received),
                   status ? long(loss_percent(s)) : long(s.transmitted));
    uint32_t max = s.round_trip_max;
    uint32_t average = 0;
    if (s.received + s.duplicates)
        average = uint32_t(s.round_trip_sum / (uint64_t(s.received) + s.duplicates));
    // Without a reply the minimum is still its starting value, and copying it makes all three
    // lines read 4294967.295 ms, so a reader can tell this from a real time of zero.
    if (s.received == 0)
        max = average = s.round_trip_min;
    at += snprintf(at, size_t(end - at), "Min = %lu.%03lu ms\n", (unsigned long)(s.round_trip_min / 1000),
                   (unsigned long)(s.round_trip_min % 1000));
    at += snprintf(at, size_t(end - at), "Max = %lu.%03lu ms\n", (unsigned long)(max / 1000),
                   (unsigned long)(max % 1000));
    at += snprintf(at, size_t(end - at), "Average = %lu.%03lu ms\n", (unsigned long)(average / 1000),
                   (unsigned long)(average % 1000));

    // The temporary name lies in the same directory as the result, since rename cannot cross file
    // systems.
    char temporary[] = "/var/pingStats.XXXXXX";
    int fd = mkstemp(temporary);
    if (fd < 0)
        return;
    // mkstemp creates the file readable by its owner alone, so the ordinary mode is restored by
    // hand. The umask can only be read by setting it, hence the two calls; a mask of 022 gives
    // 0644.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    bool written = write_fully(fd, text, size_t(at - text)) == at - text;
    // close comes first in the condition so that it runs on every path. If any step fails the
    // temporary file is removed and the previous result stays in place.
    if (close(fd) != 0 || !written || rename(temporary, stats_path) != 0)
        unlink(temporary);
}

// ---------------------------------------------------------------------------------------------
// Echo requests and replies
// ---------------------------------------------------------------------------------------------

uint16_t internet_checksum(const uint8_t *data, size_t length)
{
    // One's complement sum of big-endian 16-bit words. A 32-bit sum can take 65537 words of 0xffff
    // before it overflows, so carries may be left until the end.
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2)
        sum += load_be16(data + i);
    // An odd last byte counts as the high half of a word padded with zero.
    if (length & 1)
        sum += uint32_t(data[length - 1]) << 8;
    // One fold may produce a new carry, so it repeats: 0x1ffff becomes 0xffff + 1 = 0x10000, which
    // then becomes 1.
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return uint16_t(~sum);
}

// These 32 bits wrap about every 71 minutes. The unsigned subtraction in handle_echo_reply still
// works across a wrap: sent at 4294967290 and received at 10 gives 16 microseconds.
uint32_t wall_clock_low32()
{
    return uint32_t(time_microseconds());
}

void send_ping(ping_state &s)
{
    bool ipv6 = s.target.address.sa.sa_family == AF_INET6;
    size_t length = icmp_header + s.data_length;
    uint8_t *p = s.packet;
    std::memset(p, 0, length);
    uint16_t sequence = uint16_t(s.transmitted);
    p[0] = ipv6 ? ICMP6_ECHO_REQUEST : ICMP_ECHO;
    store_be16(p + 4, s.identifier);
    store_be16(p + 6, sequence);
    // The send time travels in the first four payload bytes and comes back in the reply, so no
    // table of send times is kept. A smaller payload has no room for it and its replies go
    // untimed.
    if (s.data_length >= send_time_bytes)
        store_be32(p + 8, wall_clock_low32());
    // This has to come after all other fields are filled, with the checksum field itself still
    // zero from the memset. For ICMPv6 the kernel fills it in.
    if (!ipv6)
        store_be16(p + 2, internet_checksum(p, length));
    // The slot may still hold the mark of a request 1024 earlier, which would make the first reply
    // to this one look like a duplicate. Sequence 1030 shares slot 6 with sequence 6: byte 0, bit
    // 6.
    s.reply_table[(sequence % reply_window) / 8] &= uint8_t(~(1u << (sequence % 8)));
    s.transmitted++;
    ssize_t sent = sendto(s.socket, p, length, 0, &s.target.address.sa, s.target.length);
    if (sent < 0)
        fatal_errno("sendto");
    if (size_t(sent) != length)
        fatal_msg("write error");
}

// A sequence we sent that is still inside the duplicate window.
bool sequence_was_sent(const ping_state &s, uint16_t sequence)
{
    if (s.transmitted == 0)
        return false;
    // Distance back from the newest sequence, modulo 65536. With 5 sent the newest is 4, so
    // sequence 2 is 2 back and accepted, while 5 gives 65535 and is refused. After 65538 requests
    // the newest is 1, and 65535 is correctly 2 back.
    uint16_t distance = uint16_t(uint16_t(s.transmitted - 1) - sequence);
    return distance < s.transmitted && distance < reply_window;
}

// One echo reply of ours: counts, times, the result file and the line. length is the ICMP
// message's, address the text shown for the sender.
void handle_echo_reply(ping_state &s, std::span<const uint8_t> icmp, const char *address, int ttl)
{
    uint16_t sequence = load_be16(icmp.data() + 6);
    if (!sequence_was_sent(s, sequence))
        return;   // never sent, or so old that its slot belongs to a newer request
    // Both sizes matter: the reply must be long enough to read the time from, and the request must
    // have been long enough to carry one.
    bool timed = icmp.size() >= icmp_header + send_time_bytes && s.data_length >= send_time_bytes;
    uint32_t round_trip = 0;
    // Counted at once and taken back below if the reply proves a duplicate; its time stays in the
    // totals either way.
    s.received++;
    if (timed) {
        round_trip = wall_clock_low32() - load_be32(icmp.data() + 8);
        s.round_trip_sum += round_trip;
        if (round_trip < s.round_trip_min)
            s.round_trip_min = round_trip;
        if (round_trip > s.round_trip_max)
            s.round_trip_max = round_trip;
    }
    uint8_t &slot = s.reply_table[(sequence % reply_window) / 8];
    uint8_t bit = uint8_t(1u << (sequence % 8));
    bool duplicate = slot & bit;
    if (duplicate) {
        s.duplicates++;
        s.received--;
    } else {
        slot |= bit;
    }
    // This stands before the quiet test, so -q silences the lines without stopping the result
    // file.
    if (s.stats_enabled) {
        write_ping_stats(s, 0);
        usleep(1);
    }
    if (s.quiet)
        return;
    printf("%d bytes from %s: seq=%u ttl=%d", int(icmp.size()), address, unsigned(sequence), ttl);
    // Microseconds shown as milliseconds: 1234 prints as 1.234.
    if (timed)
        printf(" time=%u.%03u ms", round_trip / 1000, round_trip % 1000);
    if (duplicate)
        printf(" (DUP!)");
    putchar('\n');
    // Makes each line appear as its reply arrives even when the output is a pipe, where stdio
    // would otherwise hold it back.
    fflush(stdout);
}

const char *icmp_type_name(unsigned type)
{
    // Indexed by ICMP type; null marks types without a name here, which get the same answer as
    // types past the end.
    static constexpr const char *names[] = {
        "Echo Reply",          nullptr,              nullptr,
        "Destination Unreachable", "Source Quench", "Redirect (change route)",
        nullptr,               nullptr,              "Echo Request",
        nullptr,               nullptr,              "Time Exceeded",
        "Parameter Problem",   "Timestamp Request",  "Timestamp Reply",
        "Information Request", "Information Reply",  "Address Mask Request",
        "Address Mask Reply",
    };
    static_assert(std::size(names) == 19, "ICMP types 0 to 18");
    if (type < std::size(names) && names[type])
        return names[type];
    return "unknown ICMP type";
}

const char *icmp6_type_name(unsigned type)
{
    struct entry {
        unsigned type;
        const char *name;
    };
    // ICMPv6 types jump from 4 to 129, so pairs are searched instead of indexing an array.
    static constexpr entry names[] = {
        {1, "Destination Unreachable"}, {2, "Packet too big"}, {3, "Time Exceeded"},
        {4, "Parameter Problem"},       {129, "Echo Reply"},   {130, "Listener Query"},
        {131, "Listener Report"},       {132, "Listener Reduction"},
    };
    for (const entry &e : names)
        if (e.type == type)
            return e.name;
    return "unknown ICMP type";
}

// One received IPv4 datagram (IP header included).
void handle_datagram4(ping_state &s, std::span<const uint8_t> datagram, const sockaddr_in &from)
{
    // Bytes 0 and 8 of the IP header are read below, so a datagram shorter than the fixed 20-byte
    // header is dropped first.
    if (datagram.size() < 20)
        return;
    // The message after the IP header must be as long as a request: the check counts the
    // header's real length, so nothing is read past what arrived.
    size_t header_length = size_t(datagram[0] & 0x0f) * 4;
    // The low four bits count 32-bit words, so 0x45 means 5 * 4 = 20 bytes. With the default
    // payload a datagram needs 20 + 8 + 56 = 84 bytes, and anything shorter is dropped silently.
    if (header_length < 20 || datagram.size() < header_length + icmp_header + s.data_length)
        return;
    std::span<const uint8_t> icmp = datagram.subspan(header_length);
    // A raw ICMP socket also receives replies meant for other processes; the identifier picks out
    // those of this run.
    if (load_be16(icmp.data() + 4) != s.identifier)
        return;
    unsigned type = icmp[0];
    if (type == ICMP_ECHOREPLY) {
        char address[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
        // Byte 8 of the IPv4 header is the time to live.
        handle_echo_reply(s, icmp, address, datagram[8]);
    } else if (type != ICMP_ECHO) {
        // Echo requests are passed over without a warning, because pinging one of this host's own
        // addresses brings the run's own requests back to the socket.
        warn_msg("warning: got ICMP %d (%s)", int(type), icmp_type_name(type));
    }
}

// One received ICMPv6 message (the kernel strips the IPv6 header).
void handle_message6(ping_state &s, std::span<const uint8_t> icmp, int hop_limit)
{
    if (icmp.size() < s.data_length + icmp_header || icmp.size() < icmp_header)
        return;
    if (load_be16(icmp.data() + 4) != s.identifier)
        return;
    unsigned type = icmp[0];
    // The line shows the target's text, as the sender's address is not handed down to this
    // function.
    if (type == ICMP6_ECHO_REPLY)
        handle_echo_reply(s, icmp, s.target_text, hop_limit);
    else if (type != ICMP6_ECHO_REQUEST)
        warn_msg("warning: got ICMP %d (%s)", int(type), icmp6_type_name(type));
}

// Reads what is waiting on the socket (one datagram).
void receive_one(ping_state &s, uint8_t *buffer, size_t size)
{
    // The IPv6 structure is the larger of the two, so it can receive a sender of either family;
    // the IPv4 path reads it as sockaddr_in.
    sockaddr_in6 from{};
    iovec io{buffer, size};
    // CMSG_FIRSTHDR reads a cmsghdr in place, so the bytes need its alignment.
    alignas(cmsghdr) uint8_t control[48];
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // Readiness reported by ppoll may be gone by now, for example when the kernel discards a bad
    // datagram. A blocking read would then hold up the next request.
    ssize_t got = recvmsg(s.socket, &message, MSG_DONTWAIT);
    if (got < 0) {
        if (errno != EINTR && errno != EAGAIN)
            warn_errno("recvfrom");
        return;
    }
    size_t length = size_t(got) < size ? size_t(got) : size;
    std::span<const uint8_t> bytes(buffer, length);
    if (s.target.address.sa.sa_family == AF_INET) {
        handle_datagram4(s, bytes, *reinterpret_cast<sockaddr_in *>(&from));
        return;
    }
    // Remains -1, and is printed so, when the kernel supplies no hop limit with the message.
    int hop_limit = -1;
    for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
        if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT &&
            c->cmsg_len >= CMSG_LEN(sizeof(int)))
            std::memcpy(&hop_limit, CMSG_DATA(c), sizeof hop_limit);
    handle_message6(s, bytes, hop_limit);
}

// ---------------------------------------------------------------------------------------------
// The two variants' sockets
// ---------------------------------------------------------------------------------------------

void bind_to_device(const ping_state &s)
{
    if (!s.interface_name)
        return;
    if (setsockopt(s.socket, SOL_SOCKET, SO_BINDTODEVICE, s.interface_name,
                   socklen_t(strlen(s.interface_name) + 1)) != 0)
        fatal_errno("can't bind to interface %s", s.interface_name);
}

void set_receive_buffer(int fd)
{
    int size = receive_buffer_bytes;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

// false when the -i address cannot be bound: then nothing is sent.
bool open_ipv4_socket(ping_state &s)
{
    s.socket = open_raw_icmp_socket();
    if (s.source) {
        // Binding sets the source address but does not choose the outgoing interface for multicast
        // targets, so that is set separately.
        if (setsockopt(s.socket, IPPROTO_IP, IP_MULTICAST_IF, &s.source->address.sin.sin_addr,
                       sizeof s.source->address.sin.sin_addr) != 0)
            fatal_msg("can't set multicast source interface");
        bind_or_die(s.socket, &s.source->address.sa, s.source->length);
    }
    bind_to_device(s);
    // The address was read earlier and may have left the interface since. The caller then skips
    // the loop, but the summary and the final result file are still produced with zero requests.
    if (s.have_interface_source &&
        bind(s.socket, reinterpret_cast<sockaddr *>(&s.interface_source), sizeof s.interface_source) != 0)
        return false;
    enable_broadcast(s.socket);
    set_receive_buffer(s.socket);
    return true;
}

void open_ipv6_socket(ping_state &s)
{
    s.socket = open_raw_icmp6_socket();
    if (s.source)
        bind_or_die(s.socket, &s.source->address.sa, s.source->length);
    bind_to_device(s);
    // The kernel applies this filter before queueing, which keeps neighbour discovery and similar
    // traffic off the socket. Warnings about other message types can therefore appear only with
    // -v.
    icmp6_filter filter;
    if (s.verbose) {
        ICMP6_FILTER_SETPASSALL(&filter);
    } else {
        ICMP6_FILTER_SETBLOCKALL(&filter);
        ICMP6_FILTER_SETPASS(ICMP6_ECHO_REPLY, &filter);
    }
    if (setsockopt(s.socket, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter) != 0)
        fatal_msg("setsockopt(ICMP6_FILTER)");
    enable_broadcast(s.socket);
    set_receive_buffer(s.socket);
    int offset = 2;   // the kernel computes ICMPv6 checksums itself and may refuse this
    setsockopt(s.socket, IPPROTO_IPV6, IPV6_CHECKSUM, &offset, sizeof offset);
    int on = 1;
    // Without this the hop limit does not arrive as a control message, since the IPv6 header
    // itself is not delivered.
    setsockopt(s.socket, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof on);
    // A link-local address such as fe80::1 is meaningful only together with an interface, which
    // the scope id names.
    if (s.interface_index)
        s.target.address.sin6.sin6_scope_id = s.interface_index;
}

// ---------------------------------------------------------------------------------------------
// The run
// ---------------------------------------------------------------------------------------------

// Sends once a second until the count of requests is sent, then waits the final time; reads
// replies throughout. Returns when the summary is due.
void ping_loop(ping_state &s, unsigned final_wait)
{
    sigset_t blocked, during_wait;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    // The old mask is saved into during_wait, so SIGINT can be taken out of it only afterwards.
    // ppoll swaps that mask in atomically, so an interrupt arriving just before the wait ends it
    // at once instead of being missed.
    sigprocmask(SIG_BLOCK, &blocked, &during_wait);
    sigdelset(&during_wait, SIGINT);
    struct sigaction action{};
    action.sa_handler = record_interrupt;
    sigaction(SIGINT, &action, nullptr);

    // For the default payload this is 56 + 8 + 136 = 200 bytes.
    size_t buffer_size = s.data_length + icmp_header + reply_slack;
    auto *buffer = static_cast<uint8_t *>(malloc_or_die(buffer_size));
    send_ping(s);
    // While sending, next_event is the time of the next request; once the last one is out, it is
    // the time to give up waiting.
    uint64_t next_event = monotonic_ms() + 1000;
    // With a count of 1 the request just sent was also the last, so the final wait begins before
    // the loop is entered.
    bool sending = !(s.count && s.transmitted >= s.count);
    if (!sending)
        next_event = monotonic_ms() + uint64_t(final_wait) * 1000;
    for (;;) {
        uint64_t now = monotonic_ms();
        // A due request goes before waiting replies, which the next pass reads. The following time
        // is counted from now, so a late pass shifts the schedule and does not send extra requests
        // to catch up.
        if (now >= next_event) {
            if (!sending)
                break;
            send_ping(s);
            if (s.count && s.transmitted >= s.count) {
                sending = false;
                next_event = now + uint64_t(final_wait) * 1000;
            } else {
                next_event = now + 1000;
            }
            continue;
        }
        // now is below next_event here, so the unsigned difference cannot wrap. A wait of 1500 ms
        // becomes 1 second and 500000000 nanoseconds.
        uint64_t wait = next_event - now;
        timespec timeout{time_t(wait / 1000), long(wait % 1000) * 1000000};
        pollfd readable{s.socket, POLLIN, 0};
        int ready = ppoll(&readable, 1, &timeout, &during_wait);
        // Tested ahead of ready, so an interrupt ends the loop even if a reply is waiting.
        if (interrupted)
            break;
        if (ready > 0) {
            receive_one(s, buffer, buffer_size);
            // Once every request is answered the rest of the final wait is skipped. Duplicates are
            // not in received and so cannot end the run early.
            if (s.count && s.received >= s.count)
                break;
        }
    }
    free(buffer);
}

int finish_ping(ping_state &s)
{
    // A further interrupt must not cut off the summary, the last result file or the removal of the
    // pid file.
    signal(SIGINT, SIG_IGN);
    s.final_sent = s.transmitted;
    printf("\n--- %s ping statistics ---\n", s.host);
    printf("%lu packets transmitted, ", (unsigned long)s.transmitted);
    printf("%lu packets received, ", (unsigned long)s.received);
    if (s.duplicates)
        printf("%lu duplicates, ", (unsigned long)s.duplicates);
    printf("%lu%% packet loss\n", loss_percent(s));
    // The minimum moves only when a timed reply has been counted, so this test also guarantees
    // that the divisor below is not zero.
    if (s.round_trip_min != no_round_trip) {
        uint32_t average = uint32_t(s.round_trip_sum / (uint64_t(s.received) + s.duplicates));
        printf("round-trip min/avg/max = %u.%03u/%u.%03u/%u.%03u ms\n", s.round_trip_min / 1000,
               s.round_trip_min % 1000, average / 1000, average % 1000, s.round_trip_max / 1000,
               s.round_trip_max % 1000);
    }
    if (s.stats_enabled) {
        // The final result is written before the pid file goes, so a watcher that sees the pid
        // file vanish does not find a mere snapshot because of the order.
        write_ping_stats(s, 1);
        remove_pid_file();
    }
    fflush(stdout);
    // The exit status is success as soon as one reply has come, however many were lost.
    return s.received ? 0 : 1;
}

// The -i interface's IPv4 address, or false.
bool interface_address(const char *name, sockaddr_in &address)
{
    ifreq request{};
    // At most 15 characters pass, and the zeroed request supplies the terminator that the memcpy
    // leaves out.
    if (strlen(name) >= sizeof request.ifr_name)
        return false;   // longer names would silently name another interface
    std::memcpy(request.ifr_name, name, strlen(name));
    int fd = socket_or_die(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    bool found = ioctl(fd, SIOCGIFADDR, &request) == 0 && request.ifr_addr.sa_family == AF_INET;
    close(fd);
    if (found) {
        std::memcpy(&address, &request.ifr_addr, sizeof address);
        address.sin_port = 0;
    }
    return found;
}

// The target: an IPv6 literal, an IPv4 literal, then names through the relay, IPv6 first.
bool resolve_target(const char *host, sized_sockaddr &target)
{
    // Port, flow information and scope id are not set below and must be zero.
    std::memset(&target, 0, sizeof target);
    if (inet_pton(AF_INET6, host, &target.address.sin6.sin6_addr) == 1) {
        target.address.sin6.sin6_family = AF_INET6;
        target.length = sizeof(sockaddr_in6);
        return true;
    }
    if (inet_pton(AF_INET, host, &target.address.sin.sin_addr) == 1) {
        target.address.sin.sin_family = AF_INET;
        target.length = sizeof(sockaddr_in);
        return true;
    }
    // Only the first address of the answer is used, and IPv4 is asked for only when the IPv6
    // lookup finds nothing.
    if (hostent *entry = lookup_host(host, AF_INET6, nullptr)) {
        target.address.sin6.sin6_family = AF_INET6;
        std::memcpy(&target.address.sin6.sin6_addr, entry->h_addr_list[0], 16);
        target.length = sizeof(sockaddr_in6);
        return true;
    }
    if (hostent *entry = lookup_host(host, AF_INET, nullptr)) {
        target.address.sin.sin_family = AF_INET;
        std::memcpy(&target.address.sin.sin_addr, entry->h_addr_list[0], 4);
        target.length = sizeof(sockaddr_in);
        return true;
    }
    return false;
}

int ping_run(char **argv)
{
    ping_state s;
    char *count_text = nullptr, *wait_text = nullptr, *interface_text = nullptr, *size_text = nullptr,
         *bind_text = nullptr, *ttl_text = nullptr;
    // The text pointers must follow the order of the options that take a value: c, W, i, s, I, t.
    // The w in the string has no colon and so no pointer.
    uint32_t options = parse_options(argv, "qvc:W:i:ws:I:t:46", "=1:q--v:v--q", &count_text, &wait_text,
                                     &interface_text, &size_text, &bind_text, &ttl_text);
    s.quiet = options & OPT_q;
    s.verbose = options & OPT_v;
    if (options & OPT_c)
        s.count = parse_uint(count_text);
    if (options & OPT_W)
        s.wait_after_last = parse_uint(wait_text);
    if (options & OPT_i) {
        // This exit comes before the pid file is written, so there is nothing to remove.
        if (!interface_address(interface_text, s.interface_source)) {
            printf("Interface not get address yet");
            fflush(stdout);
            return 0;
        }
        s.have_interface_source = true;
    }
    if (options & OPT_s)
        s.data_length = parse_uint16(size_text);
    if (options & OPT_I) {
        // -I takes an interface name or a numeric address: index 0 means that no interface has the
        // name, and the text is then parsed as a source address.
        s.interface_index = if_nametoindex(bind_text);
        if (s.interface_index)
            s.interface_name = bind_text;
        else
            s.source = parse_numeric_host_port(bind_text, 0);
    }
    s.identifier = uint16_t(getpid());
    if (options & OPT_w) {
        // Written before the target is resolved, so the failed lookup below has to remove it
        // again.
        write_pid_file();
        s.stats_enabled = true;
    }
    s.host = argv[optind];
    if (!resolve_target(s.host, s.target)) {
        warn_msg("bad address '%s'", s.host);
        if (s.stats_enabled)
            remove_pid_file();
        return 0;
    }
    char *target_text = format_numeric_host(&s.target.address.sa);
    copy_string_bounded(s.target_text, target_text ? target_text : "", sizeof s.target_text);
    // A socket of one family cannot bind an address of the other, so an IPv4 -I address is dropped
    // for an IPv6 target and the run goes on without it.
    if (s.source && s.source->address.sa.sa_family != s.target.address.sa.sa_family) {
        free(s.source);
        s.source = nullptr;
    }
    printf("PING %s (%s)", s.host, s.target_text);
    if (s.source) {
        char *source_text = format_numeric_host(&s.source->address.sa);
        printf(" from %s", source_text ? source_text : "");
        free(source_text);
    }
    printf(": %d data bytes\n", int(s.data_length));
    fflush(stdout);
    free(target_text);

    // Allocated once, after -s has settled the payload size, and refilled by each send_ping.
    s.packet = static_cast<uint8_t *>(malloc_or_die(icmp_header + s.data_length));
    if (s.target.address.sa.sa_family == AF_INET6) {
        open_ipv6_socket(s);
        ping_loop(s, ipv6_final_wait);
    } else if (open_ipv4_socket(s)) {
        ping_loop(s, s.wait_after_last);
    }
    return finish_ping(s);
}

}  // namespace
