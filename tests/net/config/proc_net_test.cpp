// The readers of /proc/net lines count fields as the classic formats do, never read past the line
// or overflow a field; Ethernet address texts are exactly six bytes; route flag letters.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <string>

#include "runtime/link_types.h"
#include "runtime/proc_net.h"
#include "runtime/route_display.h"
#include "netconfig_support.h"

namespace {

// Passes fixed lines to the parsers and fixed numbers or names to the lookup functions, then
// compares the structs and buffers they fill with literal values. A parser returns how many fields
// it could read, so its count is checked along with the fields. Many tests reuse one result struct
// for several lines, so an expectation refers to the latest parse, and a value left from an
// earlier line can show up as a failure.
TEST(ProcDevLine, CountersFollowTheLayoutOfTheHeading)
{
    // The returned number is the layout that the line parser takes as its second argument: 3 when
    // the heading names compressed counters, 2 when it has bytes without them, 1 when it starts
    // with packets. It decides how many counters a line holds: 16, 13 or 11.
    EXPECT_EQ(proc_dev_layout(" face |bytes    packets errs drop fifo frame compressed multicast|"), 3);
    EXPECT_EQ(proc_dev_layout(" face |bytes    packets errs drop fifo frame|bytes"), 2);
    EXPECT_EQ(proc_dev_layout(" face |packets errs"), 1);

    char name[interface_name_size];
    interface_counters c;
    EXPECT_EQ(parse_proc_dev_line("  eth0: 1536 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n", 3, name, c), 16);
    EXPECT_STREQ(name, "eth0");
    EXPECT_EQ(c.rx_bytes, 1536u);
    EXPECT_EQ(c.rx_multicast, 8u);
    EXPECT_EQ(c.tx_bytes, 9u);
    EXPECT_EQ(c.tx_compressed, 16u);

    // No blank follows the colon, so the name has to end at the colon itself. Layout 2 splits its
    // thirteen numbers into six for receive and seven for transmit, which makes 200 the first
    // transmit counter.
    EXPECT_EQ(parse_proc_dev_line("eth1:100 1 2 3 4 5 200 6 7 8 9 10 11", 2, name, c), 13);
    EXPECT_EQ(c.rx_bytes, 100u);
    EXPECT_EQ(c.tx_bytes, 200u);
    EXPECT_EQ(c.tx_carrier, 11u);
    EXPECT_EQ(c.rx_compressed, 0u);

    EXPECT_EQ(parse_proc_dev_line("ppp0: 1 2 3 4 5 6 7 8 9 10 11", 1, name, c), 11);
    // Layout 1 carries no byte counters: the first number goes to rx_packets, and rx_bytes has to
    // be 0 rather than the 100 of the previous line.
    EXPECT_EQ(c.rx_bytes, 0u);
    EXPECT_EQ(c.rx_packets, 1u);
    EXPECT_EQ(c.tx_carrier, 11u);
}

TEST(ProcDevLine, HostileNamesAndNumbers)
{
    char name[interface_name_size];
    interface_counters c;
    // 16 characters do not fit a name; a blank before the colon means no name either.
    parse_proc_dev_line("abcdefghijklmnop: 1 2", 3, name, c);
    EXPECT_STREQ(name, "");
    parse_proc_dev_line("eth0 : 1 2", 3, name, c);
    EXPECT_STREQ(name, "");
    parse_proc_dev_line("abcdefghijklmno: 1", 3, name, c);
    EXPECT_STREQ(name, "abcdefghijklmno");
    // Numbers beyond 64 bits saturate; letters stop the counters.
    EXPECT_EQ(parse_proc_dev_line("x: 99999999999999999999999 5 z 7", 3, name, c), 2);
    EXPECT_EQ(c.rx_bytes, UINT64_MAX);
    // The saturated number still counts as a field, so 5 lands in rx_packets. The count is 2
    // because z ends the reading before 7.
    EXPECT_EQ(c.rx_packets, 5u);
    EXPECT_EQ(parse_proc_dev_line("", 3, name, c), 0);
}

// The 32 address digits are read as eight groups of four, which with index, prefix length, scope,
// flags and name makes the 13 fields of a whole line. The numbers are hexadecimal: 40 is a prefix
// length of 64.
TEST(IfInet6Line, WholeLineAndFieldWidths)
{
    inet6_interface_address e;
    ASSERT_EQ(parse_if_inet6_line("fe800000000000000000000000000001 02 40 20 80     eth0\n", e), 13);
    EXPECT_STREQ(e.groups[0], "fe80");
    EXPECT_STREQ(e.groups[7], "0001");
    EXPECT_EQ(e.index, 2u);
    EXPECT_EQ(e.prefix_length, 0x40u);
    EXPECT_EQ(e.scope, 0x20u);
    EXPECT_STREQ(e.name, "eth0");
    // A name is cut to its 20 characters; a short address leaves fields unread.
    ASSERT_EQ(parse_if_inet6_line("00000000000000000000000000000001 01 80 10 80 " + std::string(40, 'n'), e), 13);
    EXPECT_EQ(strlen(e.name), 20u);
    EXPECT_LT(parse_if_inet6_line("fe80 02 40", e), 13);
}

struct RouteCase {
    const char *line;
    int fields;
};

TEST(RouteLine, ElevenFieldsMakeARoute)
{
    ipv4_route_line r;
    ASSERT_EQ(parse_ipv4_route_line("br0\t0002A8C0\t0101A8C0\t0003\t0\t0\t5\t00FFFFFF\t0\t0\t0\n", r), 11);
    EXPECT_STREQ(r.interface, "br0");
    EXPECT_EQ(r.flags, 3u);
    EXPECT_EQ(r.metric, 5);
    // The mask keeps the number as the text spells it, without swapping bytes; on a little-endian
    // CPU 00FFFFFF lies in memory as 255.255.255.0.
    EXPECT_EQ(r.mask, 0x00FFFFFFu);
    // Reading stops at the first bad field, and later good ones are not counted: x in fifth place
    // gives 4 although six valid fields follow it.
    const RouteCase short_lines[] = {
        {"br0 0002A8C0", 2},
        {"br0 0002A8C0 0101A8C0 0003 0 0 5 00FFFFFF 0 0", 10},
        {"br0 zz", 1},
        {"", 0},
        {"br0 0002A8C0 0101A8C0 0003 x 0 5 00FFFFFF 0 0 0", 4},
    };
    for (const auto &c : short_lines)
        EXPECT_EQ(parse_ipv4_route_line(c.line, r), c.fields) << c.line;
    // An interface name longer than its buffer is cut, never written past it.
    std::string long_name(500, 'i');
    parse_ipv4_route_line(long_name + " 0 0 1 0 0 0 0 0 0 0", r);
    EXPECT_EQ(strlen(r.interface), sizeof r.interface - 1);
}

// The line has ten words and a full parse returns nine, because the skipped source address is not
// counted.
TEST(Ipv6RouteLine, NineFieldsWithTheSourceSkipped)
{
    ipv6_route_line r;
    ASSERT_EQ(parse_ipv6_route_line("fd000000000000000000000000000000 40 00000000000000000000000000000000 00 "
                                    "00000000000000000000000000000000 00000100 00000001 00000002 00000001     eth0\n",
                                    r),
              9);
    EXPECT_EQ(r.prefix_length, 0x40u);
    EXPECT_EQ(r.metric, 0x100u);
    EXPECT_EQ(r.references, 1u);
    EXPECT_EQ(r.use, 2u);
    EXPECT_STREQ(r.interface, "eth0");
    // Words longer than 32 characters are cut at 32, as the field widths say.
    parse_ipv6_route_line(std::string(100, 'f') + " 40", r);
    EXPECT_EQ(strlen(r.destination), 32u);
}

TEST(InetSocketLine, FieldsAndAddresses)
{
    inet_socket_line s;
    // The line as the kernel of this CPU writes it (for 127.0.0.1: 0100007F little-endian,
    // 7F000001 big-endian).
    ASSERT_EQ(parse_inet_socket_line("   0: " + netconfig_testing::proc_net_ipv4("127.0.0.1") +
                                         ":1F90 00000000:0000 0A 00000000:00000002 00:00000000 "
                                         "00000000     0        0 12345 1 0000000000000000 100 0 0 10 0",
                                     s),
              14);
    // Ports and states are hexadecimal in the text, 1F90 being 4096 + 3840 + 144 = 8080 and 0A
    // being 10, while the inode is decimal.
    EXPECT_EQ(s.local_port, 8080u);
    EXPECT_EQ(s.state, 10u);
    EXPECT_EQ(s.receive_queue, 2u);
    EXPECT_EQ(s.inode, 12345u);

    bool v6 = false;
    uint8_t address[16];
    // The parser leaves the address as hex text; this second call decodes it and reports the
    // family through v6. Eight digits mean IPv4 and 32 mean IPv6, and the bytes come out in
    // network order, as inet_ntop needs them.
    ASSERT_TRUE(inet_socket_address(s.local_address, v6, address));
    EXPECT_FALSE(v6);
    char text[INET6_ADDRSTRLEN];
    EXPECT_STREQ(inet_ntop(AF_INET, address, text, sizeof text), "127.0.0.1");

    // An IPv6 address is four words as the kernel stores them.
    uint32_t words[4];
    in6_addr loopback = IN6ADDR_LOOPBACK_INIT;
    memcpy(words, &loopback, 16);
    char hex[33];
    // Printing each word as a host-order number gives the kernel's text on either byte order. The
    // buffer takes 4 * 8 digits and the terminator.
    snprintf(hex, sizeof hex, "%08X%08X%08X%08X", words[0], words[1], words[2], words[3]);
    ASSERT_TRUE(inet_socket_address(hex, v6, address));
    EXPECT_TRUE(v6);
    EXPECT_STREQ(inet_ntop(AF_INET6, address, text, sizeof text), "::1");

    for (const char *bad : {"", "0100007", "0100007F0", "0100007G"})
        EXPECT_FALSE(inet_socket_address(bad, v6, address)) << bad;

    EXPECT_EQ(parse_inet_socket_line("  sl  local_address rem_address   st tx_queue", s), 0);
    EXPECT_LT(parse_inet_socket_line("0: 0100007F:1F90", s), 10);
    // The address fields hold 64 digits at most.
    parse_inet_socket_line("0: " + std::string(300, 'A') + ":1", s);
    EXPECT_EQ(strlen(s.local_address), 64u);
}

TEST(UnixSocketLine, FieldsAndPath)
{
    std::string line = "0000000000000000: 00000002 00000000 00010000 0001 01 293653 @abstract";
    unix_socket_line s;
    ASSERT_EQ(parse_unix_socket_line(line, s), 7);
    EXPECT_EQ(s.references, 2u);
    EXPECT_EQ(s.flags, 0x10000u);
    EXPECT_EQ(s.type, 1u);
    EXPECT_EQ(s.state, 1u);
    EXPECT_EQ(s.inode, 293653u);
    // The struct holds an offset into the line, not a copy of the path, so the line must be kept
    // for as long as the path is needed. An offset equal to the line's length means no path, and
    // substr then returns an empty string.
    EXPECT_EQ(line.substr(s.path_offset), "@abstract");

    std::string no_path = "0000000000000000: 00000002 00000000 00000000 0002 03 4";
    ASSERT_EQ(parse_unix_socket_line(no_path, s), 7);
    EXPECT_EQ(s.path_offset, no_path.size());
    EXPECT_LT(parse_unix_socket_line("0000000000000000: 00000002 00000000", s), 7);
}

TEST(ArpLine, FieldsDefaultsAndShortLines)
{
    arp_cache_line e;
    ASSERT_EQ(parse_arp_line("10.0.0.2         0x1         0x2         00:11:22:33:44:55     *        br0", e), 6);
    EXPECT_STREQ(e.address, "10.0.0.2");
    EXPECT_EQ(e.hardware_type, 1u);
    EXPECT_EQ(e.flags, 2u);
    EXPECT_STREQ(e.hardware_address, "00:11:22:33:44:55");
    EXPECT_STREQ(e.mask, "*");
    EXPECT_STREQ(e.device, "br0");
    ASSERT_EQ(parse_arp_line("10.0.0.2 0x1 0x2 00:11:22:33:44:55", e), 4);
    // The parse of the whole line left * and br0 in these fields; a line that ends after four
    // fields has to replace them with dashes.
    EXPECT_STREQ(e.mask, "-");
    EXPECT_STREQ(e.device, "-");
    // The hardware type needs its 0x: the bare 1 stops the reading after the address.
    EXPECT_EQ(parse_arp_line("10.0.0.2 1 0x2 00:11", e), 1);
}

struct EtherCase {
    const char *text;
    bool colon_optional;
    bool ok;
    const char *bytes;   // as hex pairs
};

TEST(EtherText, ExactlySixBytes)
{
    const EtherCase cases[] = {
        {"00:11:22:33:44:55", false, true, "001122334455"},
        {"0:1:2:3:4:5", false, true, "000102030405"},
        {"aA:bB:cC:dD:eE:fF", false, true, "aabbccddeeff"},
        {"00:11", false, false, nullptr},
        {"00:11:22:33:44:55:66", false, false, nullptr},
        {"000:11:22:33:44:55", false, false, nullptr},
        {"00:11:22:33:44:5g", false, false, nullptr},
        {"00:11:22:33:44:", false, false, nullptr},
        {"", false, false, nullptr},
        {"001122334455", false, false, nullptr},
        {"001122334455", true, true, "001122334455"},
        {"00:11", true, false, nullptr},
        {"0:1:2:3:4:g", true, false, nullptr},
    };
    for (const auto &c : cases) {
        // The filler shows whether a refused text touched the output: all six bytes must still be
        // 0xee, even when the first five parsed, as in 00:11:22:33:44:5g.
        uint8_t out[6] = {0xee, 0xee, 0xee, 0xee, 0xee, 0xee};
        EXPECT_EQ(ether_from_text(c.text, out, c.colon_optional), c.ok) << c.text;
        char hex[13];
        for (int i = 0; i < 6; ++i)
            snprintf(hex + 2 * i, 3, "%02x", out[i]);
        EXPECT_STREQ(hex, c.ok ? c.bytes : "eeeeeeeeeeee") << c.text;
    }
}

TEST(RouteFlags, LettersInTheirOrder)
{
    char text[route_flags_text_size];
    route_flags_text(text, 0);
    EXPECT_STREQ(text, "U");
    route_flags_text(text, 0x2 | 0x4 | 0x8 | 0x10 | 0x20);
    EXPECT_STREQ(text, "UGHRDM");
    // D stands for two bits: 0x10 gives it above and 0x10000 gives it here.
    route_flags_text(text, 0x10000 | 0x40000 | 0x1000000 | 0x2);
    EXPECT_STREQ(text, "UGDAC");
}

TEST(LinkTypes, LookupsAndFormats)
{
    EXPECT_STREQ(hardware_type_by_number(1).title, "Ethernet");
    EXPECT_STREQ(hardware_type_by_number(772).name, "loop");
    EXPECT_STREQ(hardware_type_by_number(65534).name, "unspec");
    EXPECT_TRUE(hardware_type_by_number(776).hide_all_zero);
    // An unknown name gives a null pointer, while the unknown number below gives the unspec entry,
    // so a lookup by name needs a null check.
    EXPECT_EQ(hardware_type_by_name("nonesuch"), nullptr);
    EXPECT_STREQ(address_family_by_number(12345).name, "unspec");
    EXPECT_EQ(address_family_by_name("ipx"), nullptr);

    char text[hardware_text_size];
    const uint8_t bytes[16] = {0, 0x11, 0x22, 0x33, 0x44, 0x55, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xff};
    hardware_type_by_number(1).format(bytes, text);
    EXPECT_STREQ(text, "00:11:22:33:44:55");
    hardware_type_by_number(9999).format(bytes, text);
    EXPECT_STREQ(text, "00-11-22-33-44-55-06-07-08-09-0A-0B-0C-0D-0E-FF");

    sockaddr unset{};
    unset.sa_family = 0xffff;
    char *none = address_family_by_number(AF_INET).display(&unset);
    EXPECT_STREQ(none, "[NONE SET]");
    // The display function returns allocated memory that the caller must free.
    free(none);
}

}  // namespace
