// The examiners of traceroute's and traceroute6's answers, over the received bytes only.
#include "net/diag/traceroute/reply.h"

#include <netinet/icmp6.h>
#include <netinet/in.h>

#include "runtime/bytes.h"

namespace {

// Matches received ICMP errors and echo replies against the probe being waited for, by stepping
// over each layer of headers to the probe quoted behind them. Lengths are checked before the bytes
// they cover are read, and a failed check returns the result as filled so far, whose default kind
// or result means not accepted. The IPv4 and IPv6 halves share no state and can be called in any
// order.
constexpr size_t udp_header_length = 8;
constexpr size_t quoted_ipv6_offset = 8;   // the quoted IPv6 header in an ICMPv6 error
constexpr size_t ipv6_header_length = 40;
constexpr size_t fragment_header_length = 8;

}  // namespace

namespace traceroute {

examined_v4 examine_v4(std::span<const uint8_t> datagram, const probe_v4 &probe)
{
    examined_v4 e;
    if (datagram.size() < 20)
        return e;
    const int h = (datagram[0] & 0x0f) * 4;
    e.header_length = h;
    if (h < 20 || size_t(h) + 8 > datagram.size()) {
        e.kind = answer_v4::too_short;
        return e;
    }
    const uint8_t *icmp = datagram.data() + h;
    e.type = icmp[0];
    e.code = icmp[1];
    // The length test above guarantees bytes 6 and 7. The value is read for code 4 of whatever
    // type and has a meaning only for an unreachable answer.
    if (e.code == 4)
        e.path_mtu = load_be16(icmp + 6);
    // Other types stay not_ours but keep their type and code, so a verbose caller can still report
    // them.
    if (!((e.type == 11 && e.code == 0) || e.type == 3 || e.type == 0))
        return e;

    if (probe.icmp_echo && e.type == 0) {
        if (load_be16(icmp + 4) == probe.identifier && load_be16(icmp + 6) == probe.sequence)
            e.kind = answer_v4::echo_reply;
        return e;
    }
    if (e.type == 0)
        return e;

    // The quoted probe: its IP header, then the first bytes of its UDP or ICMP header.
    const std::span<const uint8_t> quoted = datagram.subspan(size_t(h) + 8);
    if (quoted.size() < 20)
        return e;
    const size_t hq = size_t(quoted[0] & 0x0f) * 4;
    if (hq < 20)
        return e;
    bool ours = false;
    if (probe.icmp_echo) {
        ours = quoted.size() >= hq + 8 && quoted[9] == IPPROTO_ICMP &&
               load_be16(quoted.data() + hq + 4) == probe.identifier &&
               load_be16(quoted.data() + hq + 6) == probe.sequence;
    } else {
        // With base port 33434, sequence 5 must be quoted with destination port 33439; the cast
        // wraps as the sender's does.
        ours = quoted.size() >= hq + 12 && quoted[9] == IPPROTO_UDP &&
               load_be16(quoted.data() + hq) == probe.identifier &&
               load_be16(quoted.data() + hq + 2) == uint16_t(probe.base_port + probe.sequence);
    }
    if (ours)
        e.kind = e.type == 11 ? answer_v4::time_exceeded : answer_v4::unreachable;
    return e;
}


examined_v6 check_reply6(std::span<const uint8_t> message, uint32_t identifier, uint32_t sequence)
{
    examined_v6 e;
    if (message.size() < quoted_ipv6_offset + ipv6_header_length)
        return e;
    const int type = message[0];
    const int code = message[1];
    if (!((type == ICMP6_TIME_EXCEEDED && code == ICMP6_TIME_EXCEED_TRANSIT) ||
          type == ICMP6_DST_UNREACH))
        return e;
    size_t udp = quoted_ipv6_offset + ipv6_header_length;
    int next_header = message[quoted_ipv6_offset + 6];
    if (next_header == IPPROTO_FRAGMENT) {
        if (message.size() < udp + fragment_header_length)
            return e;
        next_header = message[udp];
        udp += fragment_header_length;
    }
    if (next_header != IPPROTO_UDP)
        return e;
    // Without a fragment header the payload starts at 8 + 40 + 8 = 56, so the shortest accepted
    // message has 72 bytes; with one it has 80.
    const size_t payload = udp + udp_header_length;
    if (message.size() < payload + probe6_payload_minimum)
        return e;
    const uint8_t *p = message.data() + payload;
    if (load_be32(p) != identifier || load_be32(p + 4) != sequence)
        return e;
    e.sent_seconds = load_be32(p + 8);
    e.sent_microseconds = load_be32(p + 12);
    // The + 1 keeps unreachable code 0 apart from 0, which means not accepted.
    e.result = type == ICMP6_TIME_EXCEEDED ? -1 : code + 1;
    return e;
}

}  // namespace traceroute
