// traceroute: the routers on the IPv4 path to a host, found with probes of growing time-to-live
// (UDP to a range of high ports, or ICMP echo with -I) built whole with their IP header and sent on
// a raw socket. As the management software's diagnostics worker (-D) it keeps its process id in
// /var/TRPid and the hop-by-hop results in /var/TRStats. A host that has only an IPv6 address is
// handed to traceroute6, whose output goes to /var/diagTraceres.txt.
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <span>
#include <utility>
#include <vector>
#include <string>

#include "net/diag/traceroute/reply.h"
#include "runtime/applets.h"
#include "runtime/bytes.h"
#include "runtime/net.h"
#include "runtime/runtime.h"

namespace {

// Bits of the option string "FIlnrdvxt:i:m:p:q:s:w:z:f:Dg:".
enum : uint32_t {
    // A bit's position is its letter's place in the option string, from F at 0 to g at 18, so the
    // string and this list must change together.
    OPT_F = 1 << 0,    // don't fragment
    OPT_I = 1 << 1,    // ICMP echo probes
    OPT_l = 1 << 2,    // print the TTL of each reply
    OPT_n = 1 << 3,    // numeric addresses
    OPT_r = 1 << 4,    // SO_DONTROUTE
    OPT_d = 1 << 5,    // accepted, no effect
    OPT_v = 1 << 6,    // verbose
    OPT_x = 1 << 7,    // each -x toggles: IP checksums off
    OPT_t = 1 << 8,    // type of service
    OPT_i = 1 << 9,    // interface
    OPT_m = 1 << 10,   // max TTL
    OPT_p = 1 << 11,   // base port
    OPT_q = 1 << 12,   // probes per hop
    OPT_s = 1 << 13,   // source address
    OPT_w = 1 << 14,   // wait in milliseconds
    OPT_z = 1 << 15,   // pause between probes
    OPT_f = 1 << 16,   // first TTL
    OPT_D = 1 << 17,   // diagnostics worker: /var/TRPid and /var/TRStats
    OPT_g = 1 << 18,   // loose source route gateway (repeatable)
};

constexpr const char trpid_path[] = "/var/TRPid";
constexpr const char trstats_path[] = "/var/TRStats";
constexpr const char handover_output_path[] = "/var/diagTraceres.txt";

// Eight gateways take 36 option bytes, which makes the IP header 56 bytes long; the 4-bit length
// field cannot express more than 60.
constexpr unsigned max_gateways = 8;
// The same minimum serves -I, because an ICMP echo header is 8 bytes long like a UDP header.
constexpr unsigned probe_fixed_bytes = 38;   // IP header, UDP header, sequence, TTL, 8 zero bytes
// This is also the size of the packet buffer, so it is the upper limit for the packet length on
// the command line.
constexpr unsigned max_packet_length = 32768;
// recvfrom cuts a longer datagram to this size. examine_v4 looks at 140 bytes at most: two IP
// headers of up to 60, the 8-byte ICMP header and 12 bytes of the quoted probe.
constexpr size_t receive_size = 512;         // the ICMP answers quote only the probe's headers
constexpr size_t ifconf_size = 32768;
constexpr unsigned stats_probe_times = 3;    // probe times a hop record keeps

// What one TTL contributes to the result file. probe_hop clears it before the first probe and
// fills it as answers come in, and append_hop writes it out. error_code keeps the code of the last
// unreachable answer other than port unreachable.
struct hop_record {
    char host[64];          // HopHost
    char host_address[32];  // HopHostAddress
    unsigned long error_code;
    unsigned long times[stats_probe_times];
};

// Everything the run shares between its steps. traceroute_main fills in the options, addresses and
// sockets, build_constant_probe and fill_probe turn them into the packet, and wait_for_answer
// leaves the latest datagram in received, where probe_hop still reads it. The next wait overwrites
// that buffer.
struct run_state {
    uint32_t opts = 0;
    uint8_t packet[max_packet_length];
    unsigned packet_length = 0;
    int receive_socket = -1;
    int send_socket = -1;
    sockaddr_in target{};
    sockaddr_in source{};
    std::string host_name;
    // Sent as the UDP source port or the ICMP echo identifier, and compared with what an answer
    // quotes.
    uint16_t identifier = 0;
    uint16_t base_port = 33434;
    unsigned tos = 0;
    unsigned wait_ms = 5000;
    unsigned pause_ms = 0;
    unsigned first_ttl = 1;
    unsigned max_ttl = 30;
    unsigned probes = 3;
    // Governs the IP header checksum and the UDP checksum; the ICMP checksum is computed in either
    // case.
    bool ip_checksums = true;
    unsigned option_bytes = 0;
    in_addr gateways[max_gateways + 1]{};   // the -g gateways, then the target
    unsigned gateway_count = 0;
    // Goes up before each probe and is not reset between hops, so a late answer to an earlier
    // probe does not match the current one until 16 bits have wrapped.
    unsigned sequence = 0;
    uint8_t received[receive_size];
    hop_record hop{};
    // Milliseconds summed over all probes of the run, with a lost probe counted as the full wait
    // time.
    unsigned long response_time = 0;
    bool diagnostics = false;
};

// The addresses a name resolved to: its official name and up to nine IPv4 addresses.
struct resolved_host {
    std::string name;
    in_addr addresses[8];
    unsigned count = 0;
};

// Returns a string of its own rather than a shared buffer, so two results can stand in one printf
// call, as report_foreign needs.
std::string dotted(in_addr address)
{
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

// The monotonic clock in microseconds: round trips must not jump with the wall clock.
uint64_t now_microseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
}

// The one's complement checksum of the IP and ICMP headers. The checksum field inside the range
// must be zero on entry. The words fffe and 0003 add up to 10001, fold to 0002 and give the result
// fffd.
uint16_t internet_checksum(const uint8_t *bytes, size_t length)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2)
        sum += load_be16(bytes + i);
    // An odd last byte counts as the high half of a word whose low half is zero.
    if (length & 1)
        sum += uint32_t(bytes[length - 1]) << 8;
    // One fold can carry again: 1ffff becomes 10000 and needs a second round to reach 0001.
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    const uint16_t result = uint16_t(~sum);
    // Zero and ffff are the same value in one's complement arithmetic, so the receiver's sum still
    // comes out right.
    return result == 0 ? 0xffff : result;
}

// Cuts a text that is too long and still terminates it. The fixed "%s" keeps percent signs in a
// host name from being taken as a format.
void copy_cut(char *to, size_t size, const char *from)
{
    snprintf(to, size, "%s", from);
}

// ---------------------------------------------------------------------------------------------
// Names and interfaces
// ---------------------------------------------------------------------------------------------

[[noreturn]] void bad_host(const char *name)
{
    errno = ENOENT;
    fatal_errno("bad host %s", name);
}

// IPv4 addresses of a name through the gateway's relay. false when it has none; a result of
// another family is fatal after the "bad host" line.
bool resolve_ipv4(const char *name, resolved_host &out)
{
    hostent *entry = lookup_host(name, AF_INET, nullptr);
    if (!entry)
        return false;
    // The copy below takes exactly 4 bytes per address, so a result of another size must not get
    // that far.
    if (entry->h_addrtype != AF_INET || entry->h_length != 4) {
        printf("traceroute: bad host '%s' \n", name);
        fflush(stdout);
        bad_host(name);
    }
    out.name = entry->h_name ? entry->h_name : name;
    out.count = 0;
    // Ends at the list's null pointer or when the array is full; further addresses are dropped. An
    // empty list leaves the count at 0, which the caller sees as false.
    for (char **a = entry->h_addr_list; *a && out.count < sizeof out.addresses / sizeof *out.addresses; ++a)
        memcpy(&out.addresses[out.count++], *a, 4);
    return out.count > 0;
}

void warn_if_several(const resolved_host &host)
{
    if (host.count > 1)
        warn_msg("warning: %s has multiple addresses; using %s", host.name.c_str(),
                 dotted(host.addresses[0]).c_str());
}

// A gateway or the -s host: an IPv4 address or the end of the run.
void resolve_or_die(const char *name, resolved_host &out)
{
    if (resolve_ipv4(name, out))
        return;
    printf("traceroute: bad host '%s' \n", name);
    fflush(stdout);
    bad_host(name);
}

// The options traceroute6 understands, carried over to the hand-over (its -w is in seconds).
std::vector<std::string> handover_arguments(const run_state &run, const char *interface)
{
    // The first element is argv[0] of the new program. Options without a branch below, such as -s,
    // -g, -f and -I, are not passed on.
    std::vector<std::string> args = {"traceroute6"};
    for (const auto &[bit, letter] : {std::pair{OPT_n, "-n"}, {OPT_r, "-r"}, {OPT_d, "-d"},
                                      {OPT_v, "-v"}})
        if (run.opts & bit)
            args.push_back(letter);
    // A maximum TTL of 1 is passed on as 2.
    if (run.opts & OPT_m)
        args.insert(args.end(), {"-m", std::to_string(run.max_ttl < 2 ? 2 : run.max_ttl)});
    if (run.opts & OPT_q)
        args.insert(args.end(), {"-q", std::to_string(run.probes)});
    if (run.opts & OPT_p)
        args.insert(args.end(), {"-p", std::to_string(run.base_port)});
    if (run.opts & OPT_w) {
        // Rounds up to whole seconds, with 2 as the minimum: 2500 ms becomes 3, while 500 ms
        // becomes 1 and is then raised to 2.
        const unsigned seconds = (run.wait_ms + 999) / 1000;
        args.insert(args.end(), {"-w", std::to_string(seconds < 2 ? 2 : seconds)});
    }
    if (interface)
        args.insert(args.end(), {"-i", interface});
    return args;
}

// The host has an IPv6 address only: traceroute6 traces it, with its output in the result file
// of the hand-over; then this run ends as a failure.
[[noreturn]] void hand_over_to_traceroute6(const run_state &run, const char *name,
                                           const char *interface)
{
    std::vector<std::string> args = handover_arguments(run, interface);
    // The host is the operand and has to follow the options.
    args.push_back(name);
    // Text still buffered at the fork would exist in both processes and could be printed twice.
    fflush(stdout);
    const pid_t child = fork();
    if (child < 0)
        fatal_errno("fork");
    if (child == 0) {
        const int fd = open(handover_output_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            warn_errno("can't open '%s'", handover_output_path);
            // _exit leaves out the exit handlers and stdio flushing, which belong to the parent.
            _exit(1);
        }
        // The duplicate does not inherit close-on-exec, so standard output stays open across an
        // exec while the original descriptor is closed.
        dup2(fd, STDOUT_FILENO);
        close(fd);
        std::vector<char *> argv;
        // The pointers lead into the strings of args, which must therefore stay unchanged and
        // alive while argv is in use.
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        run_applet_by_index(find_applet("traceroute6"), argv.data());
    }
    int status = 0;
    // A signal only interrupts the wait, so it is taken up again. The child's status is not
    // examined, since the run ends as a failure whatever it was.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The normal end of traceroute_main is not reached from here, so the process id file has to be
    // removed now.
    if (run.diagnostics)
        unlink(trpid_path);
    fatal_exit();
}

// The name has one byte more than the kernel's field. list_up_interfaces copies IFNAMSIZ bytes
// into a zeroed entry, so the name is terminated even when the kernel's field is full.
struct interface_entry {
    char name[IFNAMSIZ + 1];
    in_addr address;
};

// The interfaces that are up, with their addresses.
std::vector<interface_entry> list_up_interfaces()
{
    const int fd = socket_or_die(AF_INET, SOCK_DGRAM, 0);
    char *buffer = static_cast<char *>(zalloc_or_die(ifconf_size));
    ifconf conf{};
    // Goes in as the room in the buffer and comes back as the number of bytes the kernel filled.
    conf.ifc_len = int(ifconf_size);
    conf.ifc_buf = buffer;
    if (ioctl(fd, SIOCGIFCONF, &conf) < 0) {
        if (errno == EINVAL)
            fatal_msg("SIOCGIFCONF: ifreq struct too small (%u bytes)", unsigned(ifconf_size));
        fatal_errno("SIOCGIFCONF");
    }
    // Less than one whole entry means there is nothing to read, which ends the run like a failed
    // call.
    if (conf.ifc_len < int(sizeof(ifreq))) {
        errno = 0;
        fatal_errno("SIOCGIFCONF");
    }
    std::vector<interface_entry> up;
    const size_t count = size_t(conf.ifc_len) / sizeof(ifreq);
    for (size_t i = 0; i < count; ++i) {
        // A fresh request with only the name set, because the ioctl calls write their answers into
        // a union within it.
        ifreq request{};
        memcpy(request.ifr_name, conf.ifc_req[i].ifr_name, IFNAMSIZ);
        if (ioctl(fd, SIOCGIFFLAGS, &request) < 0) {
            // ENXIO drops this one interface; another error ends the run.
            if (errno == ENXIO)
                continue;
            fatal_errno("SIOCGIFFLAGS: %.*s", int(IFNAMSIZ), request.ifr_name);
        }
        if (!(request.ifr_flags & IFF_UP))
            continue;
        interface_entry entry{};
        memcpy(entry.name, request.ifr_name, IFNAMSIZ);
        // The address overwrites the flags in the same union, so the IFF_UP test has to come
        // before this call.
        if (ioctl(fd, SIOCGIFADDR, &request) < 0)
            fatal_errno("SIOCGIFADDR: %s", entry.name);
        entry.address = reinterpret_cast<sockaddr_in *>(&request.ifr_addr)->sin_addr;
        up.push_back(entry);
    }
    free(buffer);
    close(fd);
    return up;
}

// ---------------------------------------------------------------------------------------------
// The result file
// ---------------------------------------------------------------------------------------------

// The lines of the previous result file, read whole; empty when there is none.
std::vector<std::string> read_lines(const char *path)
{
    std::vector<std::string> lines;
    FILE *f = fopen(path, "re");
    if (!f)
        return lines;
    std::string line;
    // An int, so that EOF stays distinct from a byte of value ff.
    int c;
    while ((c = getc(f)) != EOF) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line.push_back(char(c));
        }
    }
    // A last line without a newline still counts: "a\nb" gives two lines. A file that ends in a
    // newline gets no extra empty line.
    if (!line.empty())
        lines.push_back(line);
    fclose(f);
    return lines;
}

// Writes one hop as exactly five lines. write_tr_stats divides by five to count the records in the
// old file, so a line added here has to be matched there.
void append_hop(std::string &out, unsigned ttl, const hop_record &hop, unsigned probes)
{
    char text[256];
    snprintf(text, sizeof text, "hop: %u\nHopHost: %s\nHopHostAddress: %s\nHopErrorCode: %lu\n",
             ttl, hop.host, hop.host_address, hop.error_code);
    out += text;
    out += "HopRTTimes: ";
    // Fewer than three probes give fewer times, and more than three are cut to the three the
    // record holds.
    const unsigned kept = probes < stats_probe_times ? probes : stats_probe_times;
    for (unsigned i = 0; i < kept; ++i) {
        // The comma goes before each time but the first, as in "12,13,11".
        snprintf(text, sizeof text, i ? ",%lu" : "%lu", hop.times[i]);
        out += text;
    }
    out += "\n";
}

// Rewrites /var/TRStats for the TTL just finished (0: the final write), continuing the hop list
// of the file already there. The new content is written beside it and renamed over it, so a
// reader never sees half a file; a file that cannot be written costs this update only.
void write_tr_stats(const run_state &run, unsigned ttl)
{
    // Zero can serve as the marker because the first TTL is at least 1.
    const bool final_write = ttl == 0;
    const std::vector<std::string> previous = read_lines(trstats_path);

    char text[128];
    // These two lines come first, so RouteHopsNumber is at index 2 and the hop records start at
    // index 3 when the file is read back.
    snprintf(text, sizeof text, "%u\nResponseTime: %lu ms\n", ttl, run.response_time);
    std::string out = text;
    if (previous.empty()) {
        snprintf(text, sizeof text, "RouteHopsNumber:%d\n", final_write ? 0 : 1);
        out += text;
        if (!final_write)
            append_hop(out, ttl, run.hop, run.probes);
    } else if (previous.size() >= 3 && previous[2].find("RouteHopsNumber") != std::string::npos) {
        int stated = 0;
        if (sscanf(previous[2].c_str(), "RouteHopsNumber:%d", &stated) != 1 || stated < 0)
            stated = 0;
        // Only the records the file really holds are carried over and counted.
        const size_t held = (previous.size() - 3) / 5;
        // With 13 lines there are (13 - 3) / 5 = 2 records, so a stated count of 5 is cut to 2.
        // The size test above keeps the unsigned subtraction from wrapping.
        const size_t kept = size_t(stated) < held ? size_t(stated) : held;
        snprintf(text, sizeof text, "RouteHopsNumber:%zu\n", kept + (final_write ? 0 : 1));
        out += text;
        // The old records are copied unchanged, and the finished hop is added behind them.
        for (size_t i = 3; i < 3 + kept * 5; ++i)
            out += previous[i] + "\n";
        if (!final_write)
            append_hop(out, ttl, run.hop, run.probes);
    }

    // The temporary file is in the same directory as the result, since rename replaces a file in
    // one step only within a file system.
    char temporary[] = "/var/TRStats.XXXXXX";
    const int fd = mkostemp(temporary, O_CLOEXEC);
    if (fd < 0)
        return;
    // mkostemp creates the file for its owner alone; the mode is widened before the rename so that
    // other users can read the result.
    const bool written = fchmod(fd, 0644) == 0 && write_fully(fd, out.data(), out.size()) == ssize_t(out.size());
    // close runs in every case, even after a failed write. The rename is reached only if both
    // succeeded, and a failure at any stage removes the temporary file and leaves the old result
    // in place.
    if (close(fd) != 0 || !written || rename(temporary, trstats_path) != 0)
        unlink(temporary);
}

// ---------------------------------------------------------------------------------------------
// Probes
// ---------------------------------------------------------------------------------------------

uint8_t *probe_transport(run_state &run) { return run.packet + 20 + run.option_bytes; }

// The parts of the probe that stay the same for the whole run. With gateways the loose source
// route travels in the header itself (the kernel sends a header of ours as it is): the packet goes
// to the first gateway and the route lists the others and the target.
void build_constant_probe(run_state &run)
{
    uint8_t *p = run.packet;
    // Clears the header fields not set below and the payload. The packet length must be final by
    // now.
    memset(p, 0, run.packet_length);
    const unsigned header_length = 20 + run.option_bytes;
    // Version 4 and the header length in 32-bit words: 45 without options, 47 with one gateway,
    // whose header has 28 bytes.
    p[0] = uint8_t(0x40 | (header_length / 4));
    p[1] = uint8_t(run.tos);
    store_be16(p + 2, uint16_t(run.packet_length));
    // 4000 is the don't-fragment bit; the fragment offset stays 0.
    store_be16(p + 6, (run.opts & OPT_F) ? 0x4000 : 0);
    p[9] = (run.opts & OPT_I) ? IPPROTO_ICMP : IPPROTO_UDP;
    memcpy(p + 12, &run.source.sin_addr, 4);
    if (run.gateway_count) {
        memcpy(p + 16, &run.gateways[0], 4);
        uint8_t *option = p + 20;
        // The one-byte filler and the three bytes of option type, length and pointer make four,
        // which aligns the addresses behind them.
        option[0] = IPOPT_NOP;
        option[1] = IPOPT_LSRR;
        // The length leaves out the filler. For gateways A and B and target T it is 11, the
        // header's destination is A, and the list holds B and T. The pointer value 4 selects the
        // first address of the list.
        option[2] = uint8_t(3 + run.gateway_count * 4);
        option[3] = 4;
        // The last round reads the slot behind the gateways, where traceroute_main must already
        // have stored the target.
        for (unsigned i = 1; i <= run.gateway_count; ++i)
            memcpy(option + 4 + (i - 1) * 4, &run.gateways[i], 4);
    } else {
        memcpy(p + 16, &run.target.sin_addr, 4);
    }
}

// Writes the fields that differ from probe to probe, then the checksums. It relies on
// build_constant_probe for the rest and on the caller having advanced the sequence number. The
// transport part comes before the IP header checksum, and within each part the checksum is
// computed last.
void fill_probe(run_state &run, unsigned ttl)
{
    uint8_t *p = run.packet;
    const unsigned header_length = 20 + run.option_bytes;
    const unsigned transport_length = run.packet_length - header_length;
    const uint16_t sequence = uint16_t(run.sequence);
    p[8] = uint8_t(ttl);
    // The sum wraps at 16 bits, as the IP identification field does.
    store_be16(p + 4, uint16_t(run.identifier + sequence));
    uint8_t *t = probe_transport(run);
    // These payload bytes are part of the transport checksum, so they must be in place before it
    // is computed. Only the low 8 bits of the sequence number fit.
    t[8] = uint8_t(sequence);
    t[9] = uint8_t(ttl);
    if (run.opts & OPT_I) {
        t[0] = 8;
        t[1] = 0;
        // The buffer still holds the previous probe's checksum, which must not enter the new sum.
        store_be16(t + 2, 0);
        store_be16(t + 4, run.identifier);
        store_be16(t + 6, sequence);
        store_be16(t + 2, internet_checksum(t, transport_length));
    } else {
        store_be16(t + 0, run.identifier);
        // Each probe goes to a port of its own, which is how examine_v4 tells the answers apart.
        // The first probe goes to the base port plus 1.
        store_be16(t + 2, uint16_t(run.base_port + sequence));
        store_be16(t + 4, uint16_t(transport_length));
        // With -x the field stays 0, which in UDP over IPv4 means that no checksum was made.
        store_be16(t + 6, 0);
        if (run.ip_checksums) {
            // The UDP checksum covers a pseudo header: source, destination, protocol, length.
            uint8_t pseudo[12];
            memcpy(pseudo, p + 12, 4);
            // With gateways the header's destination is only the next stop. The receiver computes
            // its checksum with the final address, so the target is used here.
            memcpy(pseudo + 4, &run.target.sin_addr, 4);
            pseudo[8] = 0;
            pseudo[9] = IPPROTO_UDP;
            store_be16(pseudo + 10, uint16_t(transport_length));
            // The largest packet has 16384 words, whose sum fits in 32 bits, so the carries can
            // wait until the end.
            uint32_t sum = 0;
            for (unsigned i = 0; i < 12; i += 2)
                sum += load_be16(pseudo + i);
            for (unsigned i = 0; i + 1 < transport_length; i += 2)
                sum += load_be16(t + i);
            if (transport_length & 1)
                sum += uint32_t(t[transport_length - 1]) << 8;
            while (sum >> 16)
                sum = (sum & 0xffff) + (sum >> 16);
            const uint16_t checksum = uint16_t(~sum);
            // A computed 0 is sent as ffff, because 0 would say that there is no checksum.
            store_be16(t + 6, checksum == 0 ? 0xffff : checksum);
        }
    }
    // The header checksum has to be redone for each probe, since the identification and the TTL
    // have changed.
    store_be16(p + 10, 0);
    if (run.ip_checksums)
        store_be16(p + 10, internet_checksum(p, header_length));
}

// Prints the packet as 16-bit words, eight to a row: 38 bytes give rows of 8, 8 and 3. An odd last
// byte is printed with two digits, on a new row if the one before is full.
void dump_probe(const run_state &run)
{
    printf("[ %u bytes", run.packet_length);
    const unsigned words = run.packet_length / 2;
    for (unsigned i = 0; i < words; ++i) {
        if (i % 8 == 0)
            printf("\n\t");
        printf(" %04x", load_be16(run.packet + i * 2));
    }
    if (run.packet_length & 1) {
        if (words % 8 == 0)
            printf("\n\t");
        printf(" %02x", run.packet[run.packet_length - 1]);
    }
    printf("]\n");
}

const char *icmp_type_name(int type)
{
    static constexpr const char *names[] = {
        "Echo Reply", "ICMP 1", "ICMP 2", "Dest Unreachable", "Source Quench", "Redirect",
        "ICMP 6", "ICMP 7", "Echo", "Router Advert", "Router Solicit", "Time Exceeded",
        "Param Problem", "Timestamp", "Timestamp Reply", "Info Request", "Info Reply",
        "Mask Request", "Mask Reply"};
    // Ties the table to the 19 in the range test below, so neither can be changed alone.
    static_assert(sizeof names / sizeof *names == 19);
    return type >= 0 && type < 19 ? names[type] : "OUT-OF-RANGE";
}

// Prints a datagram that is not an answer to the current probe. It is called only when the ICMP
// type was set, which means examine_v4 has found the outer header and 8 ICMP bytes within the
// length.
void report_foreign(const run_state &run, size_t length, const sockaddr_in &from,
                    const traceroute::examined_v4 &e)
{
    const int h = e.header_length;
    const int size = int(length) - h;
    in_addr destination{};
    if (length >= 20)
        memcpy(&destination, run.received + 16, 4);
    printf("\n%d bytes from %s to %s: icmp type %d (%s) code %d\n", size,
           dotted(from.sin_addr).c_str(), dotted(destination).c_str(), e.type,
           icmp_type_name(e.type), e.code);
    const uint8_t *icmp = run.received + h;
    for (int i = 4; i < size; i += 4) {
        // The words are read from behind the 8-byte ICMP header, while i starts at 4. With a
        // 20-byte header and 36 bytes in all, i = 4 and i = 8 are printed and i = 12 would pass
        // the end.
        if (size_t(h) + 8 + size_t(i) - 4 + 4 > length)
            break;
        printf("%2d: x%8.8x\n", i, load_be32(icmp + 8 + i - 4));
    }
}

// Filled by wait_for_answer and overwritten by each datagram it looks at, so the contents describe
// an answer only when that method returned true.
struct probe_answer {
    traceroute::examined_v4 examined;
    sockaddr_in from{};
    size_t length = 0;
    uint64_t arrived = 0;
};

// Waits for the answer to the probe just sent, at most the wait time in all: datagrams that
// are not answers to it are skipped without starting the wait again. false after the wait.
bool wait_for_answer(run_state &run, uint64_t sent, probe_answer &answer)
{
    // Fixed once from the send time, so a stream of other ICMP traffic cannot prolong the wait.
    const uint64_t deadline = sent + uint64_t(run.wait_ms) * 1000u;
    const traceroute::probe_v4 probe = {run.identifier, run.base_port, uint16_t(run.sequence),
                                        (run.opts & OPT_I) != 0};
    for (;;) {
        const uint64_t now = now_microseconds();
        if (now >= deadline)
            return false;
        pollfd p = {run.receive_socket, POLLIN, 0};
        // Rounds up to whole milliseconds: 400 microseconds left become 1, where rounding down
        // would give 0 and make the loop spin until the deadline.
        const int ready = poll(&p, 1, int((deadline - now + 999) / 1000));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        // Set anew in each round, since recvfrom replaces it with the length of the sender's
        // address.
        socklen_t from_length = sizeof answer.from;
        const ssize_t n = recvfrom(run.receive_socket, run.received, sizeof run.received, 0,
                                   reinterpret_cast<sockaddr *>(&answer.from), &from_length);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return false;
        }
        // Taken before the datagram is examined or reported, so that work does not count towards
        // the round trip.
        answer.arrived = now_microseconds();
        answer.length = size_t(n);
        answer.examined = traceroute::examine_v4({run.received, size_t(n)}, probe);
        switch (answer.examined.kind) {
        case traceroute::answer_v4::too_short:
            if (run.opts & OPT_v)
                printf("packet too short (%d bytes) from %s\n", int(n),
                       dotted(answer.from.sin_addr).c_str());
            // Inside the switch this continues the outer loop, which works out the remaining time
            // afresh.
            continue;
        case traceroute::answer_v4::not_ours:
            if ((run.opts & OPT_v) && answer.examined.type >= 0)
                report_foreign(run, answer.length, answer.from, answer.examined);
            continue;
        default:
            return true;
        }
    }
}

struct unreachable_mark {
    const char *text;
    bool reached;
};

// The marker of an unreachable answer and whether it counts as reaching the target.
unreachable_mark mark_for_code(int code)
{
    // The ICMP code is the index. Codes 3 and 4 have no text because probe_hop deals with them
    // itself: it handles 3 before asking for a mark and prints the MTU for 4.
    static constexpr unreachable_mark marks[] = {
        {" !N", false}, {" !H", false}, {" !P", true},  {nullptr, true},  {nullptr, false},
        {" !S", false}, {" !U", false}, {" !U", false}, {" !I", false}, {" !A", false},
        {" !C", false}, {" !T", false}, {" !T", false}, {" !A", false}, {" !V", false},
        {" !C", false},
    };
    static_assert(sizeof marks / sizeof *marks == 16);
    if (code >= 0 && code < 16)
        return marks[code];
    // A code past the table is printed as a number, so 16 appears as " !<16>", and does not count
    // as reaching the target.
    return {nullptr, false};
}

// One TTL: its probes and their line. true when the run ends after it.
bool probe_hop(run_state &run, unsigned ttl)
{
    run.hop = {};
    printf("%2u ", ttl);
    in_addr last{};
    bool have_last = false;
    bool reached = false;
    unsigned unreachable = 0;
    for (unsigned probe = 0; probe < run.probes; ++probe) {
        // The pause falls between the probes of one hop; there is none before the first.
        if (probe && run.pause_ms)
            usleep(useconds_t(run.pause_ms) * 1000u);
        const uint64_t sent = now_microseconds();
        // Must come before fill_probe and the wait, which both take the current number from the
        // run state.
        ++run.sequence;
        fill_probe(run, ttl);
        if (run.opts & OPT_v)
            dump_probe(run);
        const sockaddr_in &to_address = run.target;
        sockaddr_in to = to_address;
        // The packet goes to the first gateway, in agreement with the destination that
        // build_constant_probe put in the header.
        if (run.gateway_count)
            to.sin_addr = run.gateways[0];
        const ssize_t sent_bytes = sendto(run.send_socket, run.packet, run.packet_length, 0,
                                          reinterpret_cast<const sockaddr *>(&to), sizeof to);
        if (sent_bytes < 0)
            fatal_errno("sendto");
        // A failed send ends the run, while a short one is only reported and the answer is still
        // waited for.
        if (size_t(sent_bytes) != run.packet_length)
            info_msg("wrote %s %u chars, ret=%d", run.host_name.c_str(), run.packet_length,
                     int(sent_bytes));

        probe_answer answer;
        if (!wait_for_answer(run, sent, answer)) {
            printf(" *");
            run.response_time += run.wait_ms;
            copy_cut(run.hop.host, sizeof run.hop.host, "*");
            copy_cut(run.hop.host_address, sizeof run.hop.host_address, "*");
            fflush(stdout);
            continue;
        }

        const traceroute::examined_v4 &e = answer.examined;
        const in_addr from = answer.from.sin_addr;
        // The address is printed when it differs from that of the last answer in this hop, so
        // three answers from one router show it once.
        if (!have_last || from.s_addr != last.s_addr) {
            const std::string address_text = dotted(from);
            if (run.opts & OPT_n) {
                printf(" %s", address_text.c_str());
            } else {
                char *name = from.s_addr ? format_host_name(reinterpret_cast<sockaddr *>(&answer.from))
                                         : nullptr;
                const char *shown = name ? name : address_text.c_str();
                printf(" %s (%s)", shown, address_text.c_str());
                copy_cut(run.hop.host, sizeof run.hop.host, shown);
                // The name is owned here and has to be released; free accepts the null pointer of
                // a missing name.
                free(name);
            }
            copy_cut(run.hop.host_address, sizeof run.hop.host_address, address_text.c_str());
            last = from;
            have_last = true;
        }
        if (run.opts & OPT_v) {
            in_addr destination;
            memcpy(&destination, run.received + 16, 4);
            printf(" %d bytes to %s", int(answer.length) - e.header_length,
                   dotted(destination).c_str());
        }
        const uint64_t rtt = answer.arrived - sent;
        // 12345 microseconds are printed as 12.345 ms. The zero padding matters for values such as
        // 12.005.
        printf("  %u.%03u ms", unsigned(rtt / 1000), unsigned(rtt % 1000));
        // Byte 8 of the outer IP header is the TTL the answer had left on arrival.
        const int reply_ttl = run.received[8];
        if (run.opts & OPT_l)
            printf(" (%d)", reply_ttl);
        run.response_time += static_cast<unsigned long>(rtt / 1000);
        // Later probes are still printed and added to the response time, but have no place in the
        // record. Times are whole milliseconds, so less than one is stored as 0.
        if (probe < stats_probe_times)
            run.hop.times[probe] = static_cast<unsigned long>(rtt / 1000);

        switch (e.kind) {
        case traceroute::answer_v4::echo_reply:
            reached = true;
            // Marks an answer from the target that arrived with its TTL used up.
            if (reply_ttl <= 1)
                printf(" !");
            break;
        case traceroute::answer_v4::unreachable: {
            // A UDP probe that reaches the target normally finds no listener on its port, so this
            // is the expected end of the path and sets no error code.
            if (e.code == 3) {
                reached = true;
                if (reply_ttl <= 1)
                    printf(" !");
                break;
            }
            run.hop.error_code = static_cast<unsigned long>(e.code);
            const unreachable_mark mark = mark_for_code(e.code);
            if (e.code == 4)
                printf(" !F-%d", e.path_mtu);
            else if (mark.text)
                printf("%s", mark.text);
            else
                printf(" !<%d>", e.code);
            if (mark.reached)
                reached = true;
            else
                ++unreachable;
            break;
        }
        default:
            break;
        }
        fflush(stdout);
    }
    printf("\n");
    fflush(stdout);
    // Written after each hop, so a reader of the file can follow the run while it is going on.
    if (run.diagnostics) {
        write_tr_stats(run, ttl);
        usleep(1);
    }
    // Besides reaching the target, a hop ends the run when at most one probe was not answered as
    // unreachable. Of three probes, two such answers are enough and one is not. The test for more
    // than 0 matters with a single probe, where no such answer at all would otherwise satisfy the
    // comparison.
    return reached || (unreachable > 0 && unreachable + 1 >= run.probes);
}

// The address the kernel would send from towards `to`. A probe header with source 0 would get it
// filled in by the kernel only after its UDP checksum was computed over 0, and the target would
// drop every probe as corrupt: the header carries the real source from the start.
in_addr kernel_source_towards(in_addr to)
{
    in_addr chosen{};
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return chosen;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    // Connecting a UDP socket sends nothing; it only makes the kernel choose a route and a local
    // address. If a step fails, the result stays 0.0.0.0.
    peer.sin_port = htons(1025);
    peer.sin_addr = to;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (connect(fd, reinterpret_cast<const sockaddr *>(&peer), sizeof peer) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) == 0)
        chosen = local.sin_addr;
    close(fd);
    return chosen;
}

void set_int_option(int fd, int level, int name, int value, const char *what)
{
    if (setsockopt(fd, level, name, &value, sizeof value) < 0)
        fatal_errno("%s", what);
}

}  // namespace


// Sets up the run and traces it hop by hop. The order matters: gateways fix the option size, which
// fixes the smallest packet; the raw sockets are opened before the privileges are given up; and
// the source address must be settled before the constant part of the probe is built. An unusable
// argument ends the run before the first probe.
int traceroute_main(int argc, char **argv)
{
    // Static storage keeps the large packet buffer off the stack.
    static run_state run;
    char *tos_text = nullptr, *interface = nullptr, *max_ttl_text = nullptr,
         *port_text = nullptr, *probes_text = nullptr, *source_text = nullptr,
         *wait_text = nullptr, *pause_text = nullptr, *first_ttl_text = nullptr;
    list_node *gateway_names = nullptr;
    // The pointers follow the order in which the letters with a value appear in the option string,
    // from t to f and then g.
    run.opts = parse_options(argv, "FIlnrdvxt:i:m:p:q:s:w:z:f:Dg:", "x-x:g::", &tos_text,
                             &interface, &max_ttl_text, &port_text, &probes_text, &source_text,
                             &wait_text, &pause_text, &first_ttl_text, &gateway_names);
    argv += optind;
    argc -= optind;
    if (argc < 1 || argc > 2)
        show_usage_and_exit();

    if (run.opts & OPT_x) {
        run.ip_checksums = false;
        warn_msg("warning: ip checksums disabled");
    }
    if (run.opts & OPT_t)
        run.tos = parse_uint_range(tos_text, 0, 255);
    if (run.opts & OPT_m)
        run.max_ttl = parse_uint_range(max_ttl_text, 1, 255);
    if (run.opts & OPT_p)
        run.base_port = parse_uint16(port_text);
    if (run.opts & OPT_q)
        run.probes = parse_uint_range(probes_text, 1, INT_MAX);
    // The real user is asked, not the effective one, so raised privileges of the program do not
    // grant this option.
    if ((run.opts & OPT_s) && getuid() != 0)
        fatal_msg("-s %s: permission denied", source_text);
    if (run.opts & OPT_w)
        run.wait_ms = parse_uint_range(wait_text, 2, 86400);
    if (run.opts & OPT_z)
        run.pause_ms = parse_uint_range(pause_text, 0, 3600000);
    if (run.opts & OPT_f)
        run.first_ttl = parse_uint_range(first_ttl_text, 1, 255);

    if (run.opts & OPT_D) {
        run.diagnostics = true;
        FILE *f = fopen(trpid_path, "we");
        // A process id file that cannot be written does not stop the trace.
        if (f) {
            fprintf(f, "%d\n", int(getpid()));
            fclose(f);
        }
    }

    for (list_node *g = gateway_names; g; g = g->next) {
        if (run.gateway_count == max_gateways)
            fatal_msg("no more than %d gateways", int(max_gateways));
        resolved_host gateway;
        resolve_or_die(static_cast<const char *>(g->data), gateway);
        run.gateways[run.gateway_count++] = gateway.addresses[0];
    }
    // Four bytes for the filler and option head, then four for each listed address. Two gateways
    // take 12: the second gateway and the target are listed, while the first goes into the header.
    if (run.gateway_count)
        run.option_bytes = (run.gateway_count + 1) * 4;

    if (run.first_ttl > run.max_ttl)
        fatal_msg("first ttl (%u) may not be greater than max ttl (%u)", run.first_ttl,
                  run.max_ttl);

    // The length counts the whole packet with its IP header: 38 bytes without gateways, 50 with
    // two. A length given by the user may not go below this minimum.
    run.packet_length = run.option_bytes + probe_fixed_bytes;
    if (argc == 2)
        run.packet_length = parse_uint_range(argv[1], run.option_bytes + probe_fixed_bytes,
                                             max_packet_length);

    resolved_host target;
    if (!resolve_ipv4(argv[0], target)) {
        printf("traceroute: bad host '%s' \n", argv[0]);
        fflush(stdout);
        // Asked only after the IPv4 lookup found nothing, so a host with both kinds of address is
        // traced over IPv4.
        if (lookup_host(argv[0], AF_INET6, nullptr))
            hand_over_to_traceroute6(run, argv[0], interface);
        bad_host(argv[0]);
    }
    warn_if_several(target);
    run.host_name = target.name;
    run.target.sin_family = AF_INET;
    run.target.sin_addr = target.addresses[0];
    // Completes the source route: the slot behind the last gateway holds the final destination.
    if (run.gateway_count)
        run.gateways[run.gateway_count] = run.target.sin_addr;

    run.receive_socket = open_raw_icmp_socket();
    if (run.opts & OPT_r)
        set_int_option(run.receive_socket, SOL_SOCKET, SO_DONTROUTE, 1, "SO_DONTROUTE");
    run.send_socket = socket_or_die(AF_INET, SOCK_RAW, IPPROTO_RAW);
    set_int_option(run.send_socket, SOL_SOCKET, SO_SNDBUF, int(run.packet_length), "SO_SNDBUF");
    {
        const int on = 1;
        // ENOPROTOOPT is tolerated because a raw socket of protocol IPPROTO_RAW already expects
        // the caller's own header on Linux.
        if (setsockopt(run.send_socket, IPPROTO_IP, IP_HDRINCL, &on, sizeof on) < 0 &&
            errno != ENOPROTOOPT)
            fatal_errno("IP_HDRINCL");
    }
    if (run.opts & OPT_r)
        set_int_option(run.send_socket, SOL_SOCKET, SO_DONTROUTE, 1, "SO_DONTROUTE");
    // The group goes first, since without the user's privileges it could no longer be changed.
    // Both raw sockets are open by now and stay usable.
    if (setgid(getgid()) < 0 || setuid(getuid()) < 0)
        fatal_errno("setuid");

    // The set high bit keeps the number at 32768 or above: process 1234 gets 34002. Process ids
    // beyond 16 bits are cut.
    run.identifier = uint16_t(getpid() | 0x8000);

    const std::vector<interface_entry> interfaces = list_up_interfaces();
    if (interfaces.empty()) {
        printf("traceroute: can't find any network interfaces \n");
        fatal_msg("can't find any network interfaces");
    }
    // Points into the interface list, which must not change from here on.
    const interface_entry *chosen = nullptr;
    if (run.opts & OPT_i) {
        // The search does not stop at a match, so among entries of the same name the last one is
        // used.
        for (const interface_entry &entry : interfaces)
            if (strncmp(entry.name, interface, IFNAMSIZ) == 0 && strlen(interface) < IFNAMSIZ + 1)
                chosen = &entry;
        if (!chosen) {
            printf("traceroute: can't find interface %s \n", interface);
            fatal_msg("can't find interface %s", interface);
        }
    }

    resolved_host source_host;
    if (run.opts & OPT_s) {
        resolve_or_die(source_text, source_host);
        if (chosen) {
            bool on_interface = false;
            // With -s and -i together, one of the host's addresses has to be that of the
            // interface.
            for (unsigned i = 0; i < source_host.count; ++i)
                on_interface |= source_host.addresses[i].s_addr == chosen->address.s_addr;
            if (!on_interface)
                fatal_msg("%s is not on interface %s", source_text, chosen->name);
            run.source.sin_addr = chosen->address;
        } else {
            warn_if_several(source_host);
            run.source.sin_addr = source_host.addresses[0];
        }
    } else if (chosen) {
        run.source.sin_addr = chosen->address;
    }
    run.source.sin_family = AF_INET;
    if (chosen) {
        // The interface's address now, as the kernel has it.
        const int fd = socket_or_die(AF_INET, SOCK_DGRAM, 0);
        ifreq request{};
        memcpy(request.ifr_name, chosen->name, IFNAMSIZ);
        ioctl_or_die_fmt(fd, SIOCGIFADDR, &request, "SIOCGIFADDR: %s", chosen->name);
        close(fd);
        const sockaddr_in *address = reinterpret_cast<sockaddr_in *>(&request.ifr_addr);
        // The address asked for just now replaces the one from the list. An answer of another
        // family sets it to 0, which leaves the choice to the kernel below.
        if (address->sin_family == AF_INET) {
            run.source.sin_addr = address->sin_addr;
            bind_or_die(run.send_socket, reinterpret_cast<const sockaddr *>(&run.source),
                        sizeof run.source);
        } else {
            run.source.sin_addr.s_addr = 0;
        }
    }

    // Reached with 0 when neither -s nor -i gave an address. With gateways the first one decides
    // the route, because the packet goes there first.
    if (run.source.sin_addr.s_addr == 0)
        run.source.sin_addr = kernel_source_towards(run.gateway_count ? run.gateways[0]
                                                                      : run.target.sin_addr);
    // Source, target, gateways and packet length all go into this part, so none of them may change
    // afterwards.
    build_constant_probe(run);

    printf("traceroute to %s (%s)", run.host_name.c_str(), dotted(run.target.sin_addr).c_str());
    if (run.opts & OPT_s)
        printf(" from %s", source_text);
    printf(", %u hops max, %u byte packets\n", run.max_ttl, run.packet_length);
    fflush(stdout);

    run.response_time = 0;
    // The counter is wider than the 8-bit TTL field, so a maximum of 255 ends the loop instead of
    // wrapping to 0.
    for (unsigned ttl = run.first_ttl; ttl <= run.max_ttl; ++ttl)
        if (probe_hop(run, ttl))
            break;

    if (run.diagnostics) {
        // The final result is in place before the process id file disappears.
        write_tr_stats(run, 0);
        unlink(trpid_path);
    }
    // The run counts as successful even if the last hop was not the target.
    return 0;
}
