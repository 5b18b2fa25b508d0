// The answer examiners of traceroute and traceroute6 against crafted datagrams: which answers
// belong to the probe waited for, and nothing read past what was received.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "net/diag/traceroute/reply.h"

using traceroute::answer_v4;

namespace {

using bytes = std::vector<uint8_t>;

// Stores v in network byte order: 33441 is 0x82a1 and becomes 0x82, 0xa1. There is no bounds
// check, so b must already reach past at + 1.
void put16(bytes &b, size_t at, unsigned v)
{
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}

// Writes the high half first, so 4242 becomes 00 00 10 92. The caller provides four bytes from at
// on.
void put32(bytes &b, size_t at, uint32_t v)
{
    put16(b, at, v >> 16);
    put16(b, at + 2, v & 0xffff);
}

// An IPv4 header of `words` 32-bit words (5 without options) for protocol `proto`.
bytes ip_header(unsigned words, uint8_t proto)
{
    bytes b(words * 4, 0);
    // The version goes into the high half of the byte and the length in words into the low half: 5
    // gives 0x45 for 20 bytes, 7 gives 0x47 for 28. More than 15 words would spill into the
    // version. Total length and checksum stay zero.
    b[0] = uint8_t(0x40 | words);
    b[8] = 64;
    b[9] = proto;
    return b;
}

// Joins packet parts in wire order. The left side is taken by value, so shared parts such as outer
// stay unchanged.
bytes operator+(bytes a, const bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The two words after the checksum depend on the type: identifier and sequence in an echo, and the
// next-hop MTU in the second word of a "fragmentation needed" error.
bytes icmp(uint8_t type, uint8_t code, unsigned word_at_4 = 0, unsigned word_at_6 = 0)
{
    bytes b(8, 0);
    b[0] = type;
    b[1] = code;
    put16(b, 4, word_at_4);
    put16(b, 6, word_at_6);
    return b;
}

// Eight bytes of header and four of data; only the ports are filled in.
bytes udp(unsigned source, unsigned destination)
{
    bytes b(12, 0);
    put16(b, 0, source);
    put16(b, 2, destination);
    return b;
}

constexpr uint16_t ident = 0x8123;
// The sequence is added to the base port, so probe 7 is expected at 33434 + 7 = 33441, with ident
// as its source port.
constexpr traceroute::probe_v4 udp_probe = {ident, 33434, 7, false};
// With the last field true the match goes by ICMP identifier and sequence instead of ports.
constexpr traceroute::probe_v4 echo_probe = {ident, 33434, 7, true};

// code is compared only when kind is unreachable; elsewhere its 0 is a filler.
struct V4Case {
    const char *name;
    bytes datagram;
    traceroute::probe_v4 probe;
    answer_v4 kind;
    int code;
};

class ExamineV4 : public testing::TestWithParam<V4Case> {};

TEST_P(ExamineV4, ClassifiesTheDatagram)
{
    const V4Case &c = GetParam();
    const traceroute::examined_v4 e = traceroute::examine_v4(c.datagram, c.probe);
    // The casts make a failure print plain numbers.
    EXPECT_EQ(int(e.kind), int(c.kind));
    if (c.kind == answer_v4::unreachable) {
        EXPECT_EQ(e.code, c.code);
    }
}

// Both headers are 20 bytes: outer announces ICMP (1), the quoted one UDP (17).
const bytes outer = ip_header(5, 1);
const bytes quoted_udp = ip_header(5, 17);

// Near misses differ from a match in one respect: port 33440 belongs to sequence 6, and identifier
// 0x8124 is one too high. In quote_cut_short both ports match, yet four quoted bytes are not
// enough. quote_header_only stops at 19 bytes, one short of an IPv4 header. The first byte 0x41
// claims a header of one word, 4 bytes, below the minimum of 20.
INSTANTIATE_TEST_SUITE_P(Answers, ExamineV4, testing::Values(
    V4Case{"time_exceeded", outer + icmp(11, 0) + quoted_udp + udp(ident, 33441), udp_probe,
           answer_v4::time_exceeded, 0},
    V4Case{"port_unreachable", outer + icmp(3, 3) + quoted_udp + udp(ident, 33441), udp_probe,
           answer_v4::unreachable, 3},
    V4Case{"quoted_header_with_options", outer + icmp(11, 0) + ip_header(7, 17) + udp(ident, 33441),
           udp_probe, answer_v4::time_exceeded, 0},
    V4Case{"outer_header_with_options", ip_header(6, 1) + icmp(3, 1) + quoted_udp + udp(ident, 33441),
           udp_probe, answer_v4::unreachable, 1},
    V4Case{"other_port", outer + icmp(11, 0) + quoted_udp + udp(ident, 33440), udp_probe,
           answer_v4::not_ours, 0},
    V4Case{"other_identifier", outer + icmp(11, 0) + quoted_udp + udp(0x8124, 33441), udp_probe,
           answer_v4::not_ours, 0},
    V4Case{"quoted_protocol_not_udp", outer + icmp(11, 0) + ip_header(5, 6) + udp(ident, 33441),
           udp_probe, answer_v4::not_ours, 0},
    V4Case{"quote_cut_short", outer + icmp(11, 0) + quoted_udp + bytes{0x81, 0x23, 0x82, 0xa1},
           udp_probe, answer_v4::not_ours, 0},
    V4Case{"quote_header_only", outer + icmp(11, 0) + bytes(19, 0x45), udp_probe,
           answer_v4::not_ours, 0},
    V4Case{"reassembly_time_exceeded", outer + icmp(11, 1) + quoted_udp + udp(ident, 33441),
           udp_probe, answer_v4::not_ours, 0},
    V4Case{"redirect", outer + icmp(5, 0) + quoted_udp + udp(ident, 33441), udp_probe,
           answer_v4::not_ours, 0},
    V4Case{"echo_request_noise", outer + icmp(8, 0, ident, 7), echo_probe, answer_v4::not_ours, 0},
    V4Case{"shorter_than_icmp_header", outer + bytes{11, 0, 0}, udp_probe, answer_v4::too_short, 0},
    V4Case{"header_length_past_the_end", ip_header(5, 1) + bytes{0, 0} ,
           udp_probe, answer_v4::too_short, 0},
    V4Case{"header_length_below_twenty", bytes{0x41, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                               0, 0, 0, 11, 0, 0, 0, 0, 0, 0, 0},
           udp_probe, answer_v4::too_short, 0},
    V4Case{"echo_reply", outer + icmp(0, 0, ident, 7), echo_probe, answer_v4::echo_reply, 0},
    V4Case{"echo_reply_other_sequence", outer + icmp(0, 0, ident, 6), echo_probe,
           answer_v4::not_ours, 0},
    V4Case{"echo_reply_to_udp_probes", outer + icmp(0, 0, ident, 7), udp_probe, answer_v4::not_ours, 0},
    V4Case{"time_exceeded_for_echo", outer + icmp(11, 0) + ip_header(5, 1) + icmp(8, 0, ident, 7),
           echo_probe, answer_v4::time_exceeded, 0},
    V4Case{"echo_quote_other_sequence", outer + icmp(11, 0) + ip_header(5, 1) + icmp(8, 0, ident, 8),
           echo_probe, answer_v4::not_ours, 0}),
    [](const testing::TestParamInfo<V4Case> &info) { return std::string(info.param.name); });

TEST(ExamineV4, FragmentationNeededCarriesThePathMtu)
{
    // Code 4 carries the MTU in bytes 6 and 7 of the ICMP header, here 1280.
    const traceroute::examined_v4 e =
        traceroute::examine_v4(outer + icmp(3, 4, 0, 1280) + quoted_udp + udp(ident, 33441), udp_probe);
    EXPECT_EQ(int(e.kind), int(answer_v4::unreachable));
    EXPECT_EQ(e.code, 4);
    EXPECT_EQ(e.path_mtu, 1280);
}

// An ICMPv6 error quoting one of traceroute6's probes: the quoted IPv6 header (next header at
// its byte 6), optionally a fragment header, the UDP header, then identifier, sequence, time.
bytes icmp6_error(uint8_t type, uint8_t code, uint8_t next, bool fragment, uint32_t id, uint32_t seq)
{
    bytes b(8 + 40, 0);
    b[0] = type;
    b[1] = code;
    b[8] = 0x60;
    // 44 announces a fragment header, whose own first byte then names the real protocol. An
    // examiner has to follow that chain to find the UDP header.
    b[8 + 6] = fragment ? 44 : next;
    if (fragment) {
        bytes f(8, 0);
        f[0] = next;
        b = b + f;
    }
    b = b + bytes(8, 0);
    // The whole message is 8 + 40 + 8 + 16 = 72 bytes, or 80 with the fragment header.
    bytes payload(16, 0);
    put32(payload, 0, id);
    put32(payload, 4, seq);
    put32(payload, 8, 1700000000);
    put32(payload, 12, 250000);
    return b + payload;
}

// result is 0 for an answer that is not accepted, -1 for time exceeded and the code plus one for
// unreachable, so code 4 gives 5 and code 0 gives 1 rather than 0.
struct V6Case {
    const char *name;
    bytes message;
    int result;
};

class CheckReply6 : public testing::TestWithParam<V6Case> {};

TEST_P(CheckReply6, AcceptsOnlyAnswersToTheProbe)
{
    const V6Case &c = GetParam();
    const traceroute::examined_v6 e = traceroute::check_reply6(c.message, 4242, 9);
    EXPECT_EQ(e.result, c.result);
    // The sending time is compared only for accepted answers; the values are those icmp6_error put
    // in the payload.
    if (c.result != 0) {
        EXPECT_EQ(e.sent_seconds, 1700000000u);
        EXPECT_EQ(e.sent_microseconds, 250000u);
    }
}

// n must not exceed the size, since resize would then append zeros instead of cutting.
bytes cut(bytes b, size_t n)
{
    b.resize(n);
    return b;
}

// Each cut ends inside a different part: 71 drops the last payload byte, 52 leaves four bytes of
// the fragment header that starts at 48, and 20 leaves twelve bytes of the quoted IPv6 header.
INSTANTIATE_TEST_SUITE_P(Answers, CheckReply6, testing::Values(
    V6Case{"time_exceeded", icmp6_error(3, 0, 17, false, 4242, 9), -1},
    V6Case{"port_unreachable", icmp6_error(1, 4, 17, false, 4242, 9), 5},
    V6Case{"no_route", icmp6_error(1, 0, 17, false, 4242, 9), 1},
    V6Case{"behind_a_fragment_header", icmp6_error(3, 0, 17, true, 4242, 9), -1},
    V6Case{"other_sequence", icmp6_error(3, 0, 17, false, 4242, 8), 0},
    V6Case{"other_identifier", icmp6_error(3, 0, 17, false, 4243, 9), 0},
    V6Case{"quoted_tcp", icmp6_error(3, 0, 6, false, 4242, 9), 0},
    V6Case{"reassembly_time_exceeded", icmp6_error(3, 1, 17, false, 4242, 9), 0},
    V6Case{"packet_too_big", icmp6_error(2, 0, 17, false, 4242, 9), 0},
    V6Case{"payload_cut_short", cut(icmp6_error(3, 0, 17, false, 4242, 9), 71), 0},
    V6Case{"fragment_header_cut_short", cut(icmp6_error(3, 0, 17, true, 4242, 9), 52), 0},
    V6Case{"quoted_header_cut_short", cut(icmp6_error(3, 0, 17, false, 4242, 9), 20), 0},
    V6Case{"empty", bytes{}, 0}),
    [](const testing::TestParamInfo<V6Case> &info) { return std::string(info.param.name); });

}  // namespace
