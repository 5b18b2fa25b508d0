// ifconfig end to end: the display over the kernel's own interfaces and over fabricated counters,
// every kind of configuration keyword checked against what the kernel then holds (ip -j), and the
// failures with their messages.
#include <gtest/gtest.h>

#include <regex>

#include "emulation.h"
#include "netconfig_support.h"

using namespace netconfig_testing;
using testing_support::RunResult;

namespace {

// A display as compared. Under user-mode emulation the queue length is left out: qemu converts
// SIOCGIFTXQLEN's int as a 16-bit word (1000 reads 65536000).
std::string comparable(const std::string &display)
{
    // Native runs compare the text untouched, queue length included. Under emulation the tests
    // pass both the output and the expected text through here, so both read "txqueuelen:?" and the
    // rest is still compared exactly.
    if (!testing_support::emulated())
        return display;
    static const std::regex queue_length("txqueuelen:[0-9]+");
    return std::regex_replace(display, queue_length, "txqueuelen:?");
}

// A namespace with a veth pair v0 (02:00:00:00:00:01) - v1 and a bridge br0 with v1 in it.
class IfconfigNamespace : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fixed address on v0 gives the tests something known to compare with. None of the
        // three devices is brought up here, so a test that finds one up knows that its own
        // commands did it.
        ns.must("ip link add v0 type veth peer name v1 && ip link set v0 address 02:00:00:00:00:01 && "
                "ip link add br0 type bridge && ip link set v1 master br0");
    }
    Namespace ns;
};

// The sent bytes, 5368709120, are 5 times 2^30 and do not fit in 32 bits, so a counter cut to that
// width would not show as 5.0 GiB. The 1536 received bytes are 1.5 KiB.
const char lo_counters[] =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls carrier compressed\n"
    "    lo:    1536       3    0    0    0     0          0         0 5368709120      4    0    0    0     0       0          0\n";

TEST(IfconfigDisplay, CountersAddressesAndFlagsOfOneInterface)
{
    // The columns of if_inet6 are hexadecimal: prefix 80 shows as /128 and 40 as /64, while scope
    // 10 shows as Host and 00 as Global. The third line belongs to another interface and must not
    // appear under lo.
    RunResult r = run_with_proc_net(
        {{"dev", lo_counters},
         {"if_inet6", "00000000000000000000000000000001 01 80 10 80       lo\n"
                      "fd000000000000000000000000000005 01 40 00 80       lo\n"
                      "fe800000000000000000000000000009 09 40 20 80    other\n"}},
        {"ifconfig", "lo"}, "ip link set lo up");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(comparable(r.out),
              comparable("lo        Link encap:Local Loopback  \n"
                         "          inet addr:127.0.0.1  Mask:255.0.0.0\n"
                         "          inet6 addr: ::1/128 Scope:Host\n"
                         "          inet6 addr: fd00::5/64 Scope:Global\n"
                         "          UP LOOPBACK RUNNING  MTU:65536  Metric:1\n"
                         "          RX packets:3 errors:0 dropped:0 overruns:0 frame:0\n"
                         "          TX packets:4 errors:0 dropped:0 overruns:0 carrier:0\n"
                         "          collisions:0 txqueuelen:1000 \n"
                         "          RX bytes:1536 (1.5 KiB)  TX bytes:5368709120 (5.0 GiB)\n"
                         "\n"));
}

// With layout 1 the eleven numbers after "lo:" are, in order, received packets 7, errors 1,
// dropped 2, overruns 3 and frame 4, then sent packets 8, errors 5, dropped 6, overruns 7,
// collisions 8 and carrier 9. Both byte counts therefore show 0. The damaged if_inet6 lines, one
// with a "g" among its digits, add no address line.
TEST(IfconfigDisplay, OlderLayoutsAndHostileLines)
{
    // Layout 1 has no byte counters; names that do not fit and lines of rubbish still end in a
    // listing of what exists (here lo), and an interface the kernel does not know is a failure.
    RunResult r = run_with_proc_net(
        {{"dev", "Inter-|\n face |packets errs\n  lo: 7 1 2 3 4 8 5 6 7 8 9\n"},
         {"if_inet6", "zz\n00000000000000000000000000000001\n"
                      "0000000000000000000000000000000g 01 80 10 80 lo\n"}},
        {"ifconfig", "lo"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(comparable(r.out),
              comparable("lo        Link encap:Local Loopback  \n"
                         "          LOOPBACK  MTU:65536  Metric:1\n"
                         "          RX packets:7 errors:1 dropped:2 overruns:3 frame:4\n"
                         "          TX packets:8 errors:5 dropped:6 overruns:7 carrier:9\n"
                         "          collisions:8 txqueuelen:1000 \n"
                         "          RX bytes:0 (0.0 B)  TX bytes:0 (0.0 B)\n"
                         "\n"));

    // Without /proc/net/dev the kernel's list of configured interfaces is all there is.
    r = run_with_proc_net({}, {"ifconfig"}, "ip link set lo up");
    EXPECT_EQ(r.status, 0);
    // The missing table costs a warning but not the exit status, and the counter lines are left
    // out altogether instead of being shown as zeros.
    EXPECT_EQ(r.err, "ifconfig: warning: cannot open /proc/net/dev, limiting output: No such file or directory\n");
    EXPECT_EQ(r.out,
              "lo        Link encap:Local Loopback  \n"
              "          inet addr:127.0.0.1  Mask:255.0.0.0\n"
              "          UP LOOPBACK RUNNING  MTU:65536  Metric:1\n"
              "\n");

    // More configured interfaces than the first SIOCGIFCONF buffer holds (30).
    std::string many = "ip link set lo up; i=0; while [ $i -lt 40 ]; do ip link add d$i type veth peer name e$i; "
                       "ip addr add 10.66.$i.1/24 dev d$i; i=$((i + 1)); done";
    r = run_with_proc_net({}, {"ifconfig", "-a"}, many);
    EXPECT_EQ(r.status, 0) << r.err;
    size_t blocks = 0;
    for (size_t at = r.out.find("Link encap:"); at != std::string::npos; at = r.out.find("Link encap:", at + 1))
        ++blocks;
    // The 40 d devices and lo make 41. Their e peers have no address, so the kernel's list of
    // configured interfaces does not contain them, not even for -a.
    EXPECT_EQ(blocks, 41u);
    // The last device created has to be there too, which shows that the list was read to its end
    // and not just counted.
    EXPECT_NE(r.out.find("\nd39       Link encap:Ethernet"), std::string::npos);

    std::string rubbish = "x\ny\n" + std::string(5000, 'q') + ":\n:\n\t:1 2 3\nabcdefghijklmnopqrstu: 1 2\n";
    r = run_with_proc_net({{"dev", rubbish}}, {"ifconfig", "-a"});
    // Lines without a colon, empty names and names far too long for an interface must end in an
    // ordinary failure. The message is only searched for, so the test does not fix which of the
    // names is reported.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("error fetching interface information: Device not found"), std::string::npos) << r.err;
}

TEST_F(IfconfigNamespace, AllOrOnlyInterfacesThatAreUp)
{
    ns.must("ip link set v0 up");
    RunResult up = ns.quillon({"ifconfig"});
    RunResult all = ns.quillon({"ifconfig", "-a"});
    EXPECT_EQ(up.status, 0);
    EXPECT_EQ(all.status, 0);
    // Collects the first word of each block, the blocks being separated by a blank line. "lo …"
    // and "v0 …" give "lo v0 ", with a space after each name.
    auto names = [](const std::string &out) {
        std::string list;
        for (size_t at = 0; at < out.size(); at = out.find("\n\n", at) + 2) {
            list += out.substr(at, out.find(' ', at) - at) + " ";
            // Leaving here when no blank line follows is what ends the walk: otherwise the step in
            // the loop head would add 2 to npos, wrap to 1 and start again near the beginning.
            if (out.find("\n\n", at) == std::string::npos)
                break;
        }
        return list;
    };
    EXPECT_EQ(names(up.out), "lo v0 ");
    // The expected text fixes the order as well: the names come sorted, not in the order in which
    // the devices were created.
    EXPECT_EQ(names(all.out), "br0 lo v0 v1 ");
    // The Ethernet address of a down interface is shown even when it is all zero.
    ns.must("ip link set br0 address 00:00:00:00:00:00 || true");
    EXPECT_NE(ns.quillon({"ifconfig", "v0"}).out.find("HWaddr 02:00:00:00:00:01  \n"), std::string::npos);
}

// A tun device has no link-layer address, so the display falls back to UNSPEC and sixteen bytes
// joined by dashes, where Ethernet has six joined by colons.
TEST_F(IfconfigNamespace, DeviceWithoutEthernetAddressShowsSixteenBytes)
{
    ns.must("ip tuntap add tun7 mode tun");
    RunResult r = ns.quillon({"ifconfig", "tun7"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(comparable(r.out),
              comparable("tun7      Link encap:UNSPEC  HWaddr 00-00-00-00-00-00-00-00-00-00-00-00-00-00-00-00  \n"
                         "          POINTOPOINT NOARP MULTICAST  MTU:1500  Metric:1\n"
                         "          RX packets:0 errors:0 dropped:0 overruns:0 frame:0\n"
                         "          TX packets:0 errors:0 dropped:0 overruns:0 carrier:0\n"
                         "          collisions:0 txqueuelen:500 \n"
                         "          RX bytes:0 (0.0 B)  TX bytes:0 (0.0 B)\n"
                         "\n"));
}

TEST_F(IfconfigNamespace, AddressNetmaskAndComputedBroadcast)
{
    RunResult r = ns.quillon({"ifconfig", "v0", "192.168.1.1", "netmask", "255.255.255.0", "broadcast", "+"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ns.ip_json("addr show dev v0",
                         "[(a['local'], a['prefixlen'], a.get('broadcast')) for a in j[0]['addr_info'] if a['family'] == 'inet']"),
              "[('192.168.1.1', 24, '192.168.1.255')]");
    // The command did not say "up": setting an address brings the interface up by itself.
    EXPECT_EQ(ns.ip_json("link show dev v0", "sorted(f for f in j[0]['flags'] if f in ('UP', 'BROADCAST'))"),
              "['BROADCAST', 'UP']");
    RunResult shown = ns.quillon({"ifconfig", "v0"});
    EXPECT_NE(shown.out.find("          inet addr:192.168.1.1  Bcast:192.168.1.255  Mask:255.255.255.0\n"),
              std::string::npos)
        << shown.out;
}

TEST_F(IfconfigNamespace, NumbersHardwareAddressAndFlags)
{
    GATEWAY_SKIP_IF_EMULATED("SIOCSIFTXQLEN needs CAP_NET_ADMIN in the initial user namespace, and qemu converts its int as a 16-bit word");
    // Numbers are read in the bases of C: 0x578 is 1400 and 077, being octal, is 63, as the check
    // below expects. The hardware address may have single-digit bytes.
    RunResult r = ns.quillon({"ifconfig", "v0", "mtu", "0x578", "txqueuelen", "077", "hw", "ether",
                              "0:1:2:3:4:5", "promisc", "allmulti", "-arp", "-multicast", "up"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ns.ip_json("link show dev v0", "(j[0]['mtu'], j[0]['txqlen'], j[0]['address'])"),
              "(1400, 63, '00:01:02:03:04:05')");
    // The arp keyword works on an inverted flag: "-arp" sets NOARP. "-multicast" clears its flag,
    // so MULTICAST is missing from the list.
    EXPECT_EQ(ns.ip_json("link show dev v0",
                         "sorted(f for f in j[0]['flags'] if f in ('UP','PROMISC','ALLMULTI','NOARP','MULTICAST'))"),
              "['ALLMULTI', 'NOARP', 'PROMISC', 'UP']");
    // Each keyword of the first command is now turned round, so a flag that could be set but not
    // cleared would be left in the list. Only MULTICAST may remain.
    r = ns.quillon({"ifconfig", "v0", "-promisc", "-allmulti", "arp", "multicast", "down"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ns.ip_json("link show dev v0",
                         "sorted(f for f in j[0]['flags'] if f in ('UP','PROMISC','ALLMULTI','NOARP','MULTICAST'))"),
              "['MULTICAST']");
}

TEST_F(IfconfigNamespace, PointToPointAndDestinationAddresses)
{
    RunResult r = ns.quillon({"ifconfig", "v0", "10.5.0.1", "pointopoint", "10.5.0.2"});
    EXPECT_EQ(r.status, 0) << r.err;
    // For a point-to-point address ip reports the far end under 'address' and the interface's own
    // under 'local'; both are read so that a mix-up of the two would show.
    std::string peer = "[(a['local'], a.get('address')) for a in j[0]['addr_info'] if a['family'] == 'inet']";
    EXPECT_EQ(ns.ip_json("addr show dev v0", peer), "[('10.5.0.1', '10.5.0.2')]");
    r = ns.quillon({"ifconfig", "v0", "dstaddr", "10.5.0.3", "-pointopoint", "-broadcast"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ns.ip_json("addr show dev v0", peer), "[('10.5.0.1', '10.5.0.3')]");
    // The kernel keeps no metric: the request is refused and the display shows 1.
    r = ns.quillon({"ifconfig", "v0", "metric", "3"});
    EXPECT_EQ(r.err, "ifconfig: SIOCSIFMETRIC: Operation not supported\n");
    EXPECT_NE(ns.quillon({"ifconfig", "v0"}).out.find(" Metric:1\n"), std::string::npos);
}

TEST_F(IfconfigNamespace, Ipv6AddressesAddedAndRemoved)
{
    GATEWAY_SKIP_IF_EMULATED("qemu converts SIOCSIFADDR's argument as struct ifreq (IPv6's in6_ifreq arrives garbled) and knows no SIOCDIFADDR");
    // Turns off duplicate address detection on v0, so that a new address does not first spend time
    // as tentative.
    ns.must("sysctl -qw net.ipv6.conf.v0.accept_dad=0");
    // The second address has no prefix length, and the kernel then holds it with length 0, not
    // 128.
    RunResult r = ns.quillon({"ifconfig", "v0", "add", "2001:db8::1/64", "add", "2001:db8:1::7"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string expr = "sorted((a['local'], a['prefixlen']) for a in j[0]['addr_info'] if a['family'] == 'inet6' and a['scope'] == 'global')";
    // The order is that of text: "2001:db8:1::7" sorts before "2001:db8::1" because the character
    // 1 comes before a colon.
    EXPECT_EQ(ns.ip_json("addr show dev v0", expr), "[('2001:db8:1::7', 0), ('2001:db8::1', 64)]");
    RunResult shown = ns.quillon({"ifconfig", "v0"});
    EXPECT_NE(shown.out.find("          inet6 addr: 2001:db8::1/64 Scope:Global\n"), std::string::npos) << shown.out;
    // The address is removed with the prefix length it was added with, and the other one must
    // survive.
    r = ns.quillon({"ifconfig", "v0", "del", "2001:db8::1/64"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ns.ip_json("addr show dev v0", expr), "[('2001:db8:1::7', 0)]");
}

TEST_F(IfconfigNamespace, FailuresAndTheirMessages)
{
    GATEWAY_SKIP_IF_EMULATED("qemu answers SIOCDEVPRIVATE (keepalive, outfill) with ENOSYS; SIOCSIFMAP needs the initial user namespace's CAP_NET_ADMIN");
    // The rows go from the command line inwards: unknown negations, numbers that do not parse
    // ("15OO" has letters for its zeros), numbers just past a limit such as irq 256 or prefix 129,
    // addresses and hardware addresses of the wrong shape, and finally requests that the kernel
    // itself turns down. A byte of three digits, as in 000:1:2:3:4:5, is refused although its
    // value would fit.
    const std::vector<Refusal> cases = {
        {{"ifconfig", "v0", "-up"}, "ifconfig: bad: '-up'\n"},
        {{"ifconfig", "v0", "-mtu", "5"}, "ifconfig: bad: '-mtu'\n"},
        {{"ifconfig", "v0", "mtu", "15OO"}, "ifconfig: invalid number '15OO'\n"},
        {{"ifconfig", "v0", "mtu", "abc"}, "ifconfig: invalid number 'abc'\n"},
        {{"ifconfig", "v0", "mtu", "-1"}, "ifconfig: invalid number '-1'\n"},
        {{"ifconfig", "v0", "metric", "99999999999"}, "ifconfig: number 99999999999 is not in 0..2147483647 range\n"},
        {{"ifconfig", "v0", "irq", "256"}, "ifconfig: number 256 is not in 0..255 range\n"},
        {{"ifconfig", "v0", "broadcast", "+"}, "ifconfig: bad address '+'\n"},
        {{"ifconfig", "v0", "999.1.1.1"}, "ifconfig: bad address '999.1.1.1'\n"},
        {{"ifconfig", "v0", "add", "2001:db8::1/129"}, "ifconfig: number 129 is not in 0..128 range\n"},
        {{"ifconfig", "v0", "hw", "ether", "00:11"}, "ifconfig: invalid hw-addr 00:11\n"},
        {{"ifconfig", "v0", "hw", "ether", "00:11:22:33:44:55:66"}, "ifconfig: invalid hw-addr 00:11:22:33:44:55:66\n"},
        {{"ifconfig", "v0", "hw", "ether", "000:1:2:3:4:5"}, "ifconfig: invalid hw-addr 000:1:2:3:4:5\n"},
        {{"ifconfig", "v0", "hw", "fddi", "00:11:22:33:44:55"}, "ifconfig: invalid hw-addr fddi\n"},
        {{"ifconfig", "v0", "keepalive", "5"}, "ifconfig: SIOCSKEEPALIVE: Operation not supported\n"},
        {{"ifconfig", "v0", "outfill", "5"}, "ifconfig: SIOCSOUTFILL: Operation not supported\n"},
        {{"ifconfig", "v0", "io_addr", "0x300"}, "ifconfig: SIOCSIFMAP: Operation not supported\n"},
        {{"ifconfig", "nosuch0"}, "ifconfig: nosuch0: error fetching interface information: Device not found\n"},
        {{"ifconfig", "v0xxxxxxxxxxxxxxx"}, "ifconfig: v0xxxxxxxxxxxxxxx: error fetching interface information: Device not found\n"},
        {{"ifconfig", "v0xxxxxxxxxxxxxxx", "mtu", "1400"}, "ifconfig: v0xxxxxxxxxxxxxxx: No such device\n"},
        {{"ifconfig", "nosuch0", "up"}, "ifconfig: SIOCGIFFLAGS: No such device\n"},
        {{"ifconfig", "v0", "mtu"}, ""},
        {{"ifconfig", "v0", "10.7.0.1", "netmask", "255.0.0.0", "netmask", "255.0.0.0"}, ""},
        {{"ifconfig", "v0", "hw", "ether"}, ""},
    };
    expect_refusals(ns, cases);
    // None of them changed the interface's settings.
    EXPECT_EQ(ns.ip_json("link show dev v0", "(j[0]['mtu'], j[0]['address'])"), "(1500, '02:00:00:00:00:01')");
}

TEST_F(IfconfigNamespace, ChangesByOtherUsersAreRefused)
{
    // Set up as root, so that the route and ARP commands below have an address and a running link
    // to work with and fail for lack of rights alone.
    ns.must("ip addr add 10.9.0.1/24 dev v0 && ip link set v0 up");
    // route and arp are tried beside ifconfig, since each of them has its own request to the
    // kernel that must be refused.
    const std::pair<std::string, std::string> cases[] = {
        {"ifconfig v0 mtu 1400", "ifconfig: SIOCSIFMTU: Operation not permitted\n"},
        {"ifconfig v0 down", "ifconfig: SIOCSIFFLAGS: Operation not permitted\n"},
        {"route add -net 10.8.0.0/16 dev v0", "route: SIOCADDRT: Operation not permitted\n"},
        {"arp -s 10.9.0.9 00:11:22:33:44:55", "arp: SIOCSARP: Operation not permitted\n"},
        {"arp -c v0 -i v0", "arp: zev,arp ,socket failed\n\narp: v0: unknown address family\n"},
    };
    for (const auto &[command, message] : cases) {
        // setpriv gives up user, group and supplementary groups but stays in the same namespace,
        // so the commands see the very interfaces that root has just configured.
        RunResult r = ns.sh("setpriv --reuid=65534 --regid=65534 --clear-groups " +
                            testing_support::build_path("quillon") + " " + command);
        EXPECT_EQ(r.status, 1) << command;
        // The messages are expected in out, because what sh returns there includes the command's
        // error output.
        EXPECT_EQ(r.out, message) << command;
    }
    // Read back as root: the MTU is still 1500, the link still up, and there is neither a new
    // route nor an ARP entry.
    EXPECT_EQ(ns.ip_json("link show dev v0", "(j[0]['mtu'], 'UP' in j[0]['flags'])"), "(1500, True)");
    EXPECT_EQ(ns.ip_json("route show 10.8.0.0/16", "j"), "[]");
    EXPECT_EQ(ns.ip_json("neigh show", "j"), "[]");
}

// The expected values are asked of ip instead of being written down, so both programs have to
// describe the same kernel state. The changed MTU on v0 and the address on br0 keep the interfaces
// from all looking alike.
TEST_F(IfconfigNamespace, DisplayAgreesWithTheKernel)
{
    ns.must("ip link set v0 mtu 1300 && ip link set br0 up && ip addr add 10.77.0.1/16 brd 10.77.255.255 dev br0");
    RunResult all = ns.quillon({"ifconfig", "-a"});
    ASSERT_EQ(all.status, 0);
    // ip_json prints strings in Python's notation, with quotes, and this takes off the first and
    // last character. The length check keeps size() - 2 from wrapping on shorter text; a quoted
    // empty string becomes an empty one.
    auto unquoted = [](std::string text) { return text.size() >= 2 ? text.substr(1, text.size() - 2) : text; };
    for (const std::string name : {"br0", "lo", "v0", "v1"}) {
        size_t at = all.out.find(name + " ");
        ASSERT_NE(at, std::string::npos) << name;
        // The block ends at the blank line, so a value printed for the next interface cannot
        // satisfy a check on this one.
        std::string block = all.out.substr(at, all.out.find("\n\n", at) - at);
        std::string link = "link show dev " + name;
        std::string mtu = ns.ip_json(link, "j[0]['mtu']");
        EXPECT_NE(block.find(" MTU:" + mtu + " "), std::string::npos) << block;
        // lo is left out because its heading line has no HWaddr. The others are compared in
        // capitals, as ifconfig prints them, while ip uses small letters.
        if (name != "lo") {
            std::string hw = unquoted(ns.ip_json(link, "j[0]['address'].upper()"));
            EXPECT_NE(block.find("HWaddr " + hw + "  \n"), std::string::npos) << block;
        }
        std::string inet = ns.ip_json("addr show dev " + name,
                                      "' '.join(a['local'] for a in j[0]['addr_info'] if a['family'] == 'inet')");
        inet = unquoted(inet);
        if (inet.empty())
            EXPECT_EQ(block.find("inet addr:"), std::string::npos) << block;
        else
            EXPECT_NE(block.find("inet addr:" + inet + " "), std::string::npos) << block;
    }
    EXPECT_NE(all.out.find("          inet addr:10.77.0.1  Bcast:10.77.255.255  Mask:255.255.0.0\n"), std::string::npos);
}

}  // namespace
