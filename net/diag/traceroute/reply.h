// The datagram examiners of traceroute and traceroute6: is a received ICMP message an answer to
// the probe being waited for, and what kind of answer? Pure functions over the received bytes, so
// that the tests and the fuzzers can feed them anything.
#pragma once

#include <cstdint>
#include <span>

namespace traceroute {

// What the IPv4 probes look like, as far as an answer quotes them.
struct probe_v4 {
    uint16_t identifier;   // UDP source port, or the ICMP echo identifier with -I
    uint16_t base_port;
    uint16_t sequence;     // of the probe being waited for
    bool icmp_echo;        // -I
};

enum class answer_v4 {
    not_ours,        // skipped: foreign, malformed or not an answer
    too_short,       // shorter than its IP header + 8
    time_exceeded,
    unreachable,     // code holds the ICMP code (port unreachable is code 3)
    echo_reply,      // -I: the target answered
};

struct examined_v4 {
    answer_v4 kind = answer_v4::not_ours;
    int type = -1;           // ICMP type, -1 when there is no ICMP header
    int code = 0;
    int header_length = 0;   // of the outer IP header
    uint16_t path_mtu = 0;   // next-hop MTU of a fragmentation-needed answer (code 4)
};

// datagram: one datagram of a raw IPv4 ICMP socket, starting with its IP header.
examined_v4 examine_v4(std::span<const uint8_t> datagram, const probe_v4 &probe);

// The IPv6 probes' payload: identifier, sequence number, send time (seconds, microseconds), all
// 32-bit big-endian.
constexpr unsigned probe6_payload_minimum = 16;

struct examined_v6 {
    int result = 0;             // −1 time exceeded, code + 1 for unreachable, 0 not accepted
    uint32_t sent_seconds = 0;  // the send time quoted by an accepted answer
    uint32_t sent_microseconds = 0;
};

// message: one ICMPv6 message of a raw ICMPv6 socket (no IPv6 header in front).
examined_v6 check_reply6(std::span<const uint8_t> message, uint32_t identifier, uint32_t sequence);

}  // namespace traceroute
