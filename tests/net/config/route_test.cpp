// route end to end: changes made through the routing ioctls read back with ip -j route, the
// tables shown beside net-tools' own (the reference where the layout is not fixed otherwise) and
// over fabricated /proc tables, and the refusals with their messages.
#include <gtest/gtest.h>

#include "emulation.h"
#include "netconfig_support.h"

using namespace netconfig_testing;
using testing_support::RunResult;

namespace {

// Runs route and netstat and compares their status, output and messages with literal text, with
// ip's view of the kernel's table, or with net-tools. The fixture sets up interfaces and addresses
// inside a network namespace; its route() reads a route back through ip, so a change is confirmed
// by a program other than the one that made it. The table tests outside the fixture need no kernel
// routes: they hand run_with_proc_net the contents of files under /proc/net and check the rows or
// the error.
class RouteNamespace : public ::testing::Test {
protected:
    void SetUp() override
    {
        ns.must("ip link add v0 type veth peer name v1 && ip addr add 10.9.0.1/24 dev v0 && "
                "ip link set v0 up && ip link set v1 up && "
                "sysctl -qw net.ipv6.conf.v0.accept_dad=0 && ip addr add fd00::1/64 dev v0 nodad");
    }
    // One route of the table as ip shows it, reduced to the fields the tests compare.
    std::string route(const std::string &selector, const std::string &family = "-4") const
    {
        // ip leaves out keys that do not apply, so get() turns a missing gateway, device or metric
        // into None and a missing type into unicast. A metric of 0 thus reads None, and an absent
        // route makes the whole result [].
        return ns.ip_json(family + " route show " + selector,
                          "[(r['dst'], r.get('gateway'), r.get('dev'), r.get('metric'), r.get('type', 'unicast')) for r in j]");
    }
    Namespace ns;
};

struct ChangeCase {
    std::vector<std::string> argv;
    std::string selector;   // for ip route show
    std::string expected;   // the reduced ip -j output
};

TEST_F(RouteNamespace, ChangesReachTheKernel)
{
    const ChangeCase cases[] = {
        {{"route", "add", "-net", "192.168.2.0/24", "gw", "10.9.0.2", "metric", "3"}, "192.168.2.0/24",
         "[('192.168.2.0/24', '10.9.0.2', 'v0', 3, 'unicast')]"},
        // A netmask given as text reaches the kernel in network byte order.
        {{"route", "add", "-net", "192.168.3.0", "netmask", "255.255.255.0", "dev", "v0"}, "192.168.3.0/24",
         "[('192.168.3.0/24', None, 'v0', None, 'unicast')]"},
        {{"route", "add", "-net", "172.16.0.0/12", "v0"}, "172.16.0.0/12",
         "[('172.16.0.0/12', None, 'v0', None, 'unicast')]"},
        // A prefix length of 32 is a whole host, for a host and for a network alike; never the
        // default route.
        {{"route", "add", "192.168.1.5/32", "dev", "v0"}, "192.168.1.5",
         "[('192.168.1.5', None, 'v0', None, 'unicast')]"},
        {{"route", "add", "-net", "0.0.0.0/32", "dev", "v0"}, "0.0.0.0/32",
         "[('0.0.0.0', None, 'v0', None, 'unicast')]"},
        {{"route", "add", "-host", "10.1.1.1", "reject"}, "10.1.1.1",
         "[('10.1.1.1', None, None, None, 'unreachable')]"},
        {{"route", "add", "-net", "192.168.4.0/24", "metric", "0", "dev", "v0"}, "192.168.4.0/24",
         "[('192.168.4.0/24', None, 'v0', None, 'unicast')]"},
        {{"route", "add", "default", "gw", "10.9.0.254"}, "default",
         "[('default', '10.9.0.254', 'v0', None, 'unicast')]"},
        {{"route", "del", "default", "gw", "10.9.0.254"}, "default", "[]"},
        {{"route", "delete", "-net", "192.168.2.0/24", "gw", "10.9.0.2", "metric", "3"}, "192.168.2.0/24", "[]"},
    };
    for (const auto &c : cases) {
        RunResult r = ns.quillon(c.argv);
        EXPECT_EQ(r.status, 0) << c.argv[2] << " " << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(route(c.selector), c.expected) << c.argv[2];
    }
}

TEST_F(RouteNamespace, Ipv6ChangesReachTheKernel)
{
    GATEWAY_SKIP_IF_EMULATED("qemu converts SIOCADDRT's argument as IPv4's struct rtentry: IPv6's in6_rtmsg arrives garbled (EFAULT)");
    RunResult r = ns.quillon({"route", "-A", "inet6", "add", "2001:db8::/32", "dev", "v0"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = ns.quillon({"route", "-A", "inet6", "add", "2001:db9::/48", "gw", "fd00::2", "metric", "7"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Neither a prefix length nor dev is given: a bare address is a host route, and the last word
    // names the device by itself.
    r = ns.quillon({"route", "-A", "inet6", "add", "2001:dba::5", "v0"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Without a metric option an IPv6 route reads metric 1, not None as for IPv4; the option's 7
    // is kept as given.
    EXPECT_EQ(route("2001:db8::/32", "-6"), "[('2001:db8::/32', None, 'v0', 1, 'unicast')]");
    EXPECT_EQ(route("2001:db9::/48", "-6"), "[('2001:db9::/48', 'fd00::2', 'v0', 7, 'unicast')]");
    EXPECT_EQ(route("2001:dba::5", "-6"), "[('2001:dba::5', None, 'v0', 1, 'unicast')]");
    r = ns.quillon({"route", "-A", "inet6", "del", "2001:db8::/32", "dev", "v0"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(route("2001:db8::/32", "-6"), "[]");
}

TEST_F(RouteNamespace, RefusalsAndTheirMessages)
{
    const std::vector<Refusal> cases = {
        {{"route", "add", "10.0.0.0/8", "dev", "v0"}, "route: netmask 00ffffff and host route conflict\n"},
        {{"route", "add", "-net", "10.0.0.1", "netmask", "255.0.0.0"}, "route: netmask and route address conflict\n"},
        {{"route", "add", "-net", "10.0.0.0", "netmask", "255.0.255.0"}, "route: bogus netmask 255.0.255.0\n"},
        {{"route", "add", "default", "gw", "default"}, "route: gateway default is a NETWORK\n"},
        {{"route", "add", "-net", "10.0.0.0/33"}, "route: number 33 is not in 0..32 range\n"},
        {{"route", "add", "-net", "10.0.0.0/8", "metric", "32767"}, "route: number 32767 is not in 0..32766 range\n"},
        {{"route", "add", "-net", "10.0.0.0/8", "window", "100"}, "route: number 100 is not in 128..2147483647 range\n"},
        {{"route", "add", "-net", "10.0.0.0/8", "mss", "40000"}, "route: number 40000 is not in 64..32768 range\n"},
        {{"route", "add", "-net", "10.0.0.0/8", "irtt", "70000"}, "route: number 70000 is not in 0..65535 range\n"},
        {{"route", "add", "-net", "10.0.0.0/8", "metric", "x1"}, "route: invalid number 'x1'\n"},
        {{"route", "add", "-net", "10.2.0.0/16", "dev", "v0xxxxxxxxxxxxxxx"}, "route: SIOCADDRT: No such device\n"},
        {{"route", "add", "-net", "10.2.0.0/16", "dev", "nosuch0"}, "route: SIOCADDRT: No such device\n"},
        {{"route", "del", "-net", "10.3.0.0/16", "dev", "v0"}, "route: SIOCDELRT: No such process\n"},
        {{"route", "add", "-net", "999.0.0.0/8"}, "route: resolving 999.0.0.0\n"},
        {{"route", "-A", "inet6", "add", "-net", "2001:db8::1"}, "route: getaddrinfo: #net: -2\nroute: resolving #net\n"},
        {{"route", "-A", "inet6", "add", "2001:db8::/32", "dev", "nosuch0"}, "route: SIOGIFINDEX: No such device\n"},
        {{"route", "add", "-net", "192.168.2.0/24", "v0", "metric", "2"}, ""},
        {{"route", "add", "-net", "10.0.0.0/8", "gw", "10.9.0.2", "gw", "10.9.0.3"}, ""},
        {{"route", "add", "-net", "10.0.0.0/8", "metric"}, ""},
        {{"route", "-A", "inet6", "add", "2001:db8::/32", "reject"}, ""},
        {{"route", "-A", "ipx"}, ""},
        {{"route", "flush"}, ""},
        {{"route", "add"}, ""},
    };
    expect_refusals(ns, cases);
    EXPECT_EQ(route("10.0.0.0/8"), "[]");
}

TEST_F(RouteNamespace, TablesAsNetToolsShowThem)
{
    ns.must("ip route add 192.168.2.0/24 via 10.9.0.2 metric 3 && ip route add 10.5.5.5 dev v0 && "
            "ip route add default via 10.9.0.254");
    for (std::vector<std::string> argv : {std::vector<std::string>{"route", "-n"}, {"route", "-ne"},
                                          {"netstat", "-rn"}, {"netstat", "-rne"}}) {
        RunResult ours = ns.quillon(argv);
        std::string command;
        for (const auto &a : argv)
            command += a + " ";
        // Both listings are taken from the same unchanged table, so a difference points to how the
        // rows are shown.
        RunResult theirs = ns.sh(command);
        EXPECT_EQ(ours.status, 0);
        EXPECT_EQ(ours.out, theirs.out) << command;
    }
    // Without -n, 0.0.0.0 reads "default" as a destination and "*" as a gateway.
    RunResult named = ns.quillon({"route"});
    EXPECT_NE(named.out.find("\ndefault         10.9.0.254      0.0.0.0         UG    0      0        0 v0\n"),
              std::string::npos)
        << named.out;
    EXPECT_NE(named.out.find("\n10.9.0.0        *               255.255.255.0   U     0      0        0 v0\n"),
              std::string::npos)
        << named.out;
}

const char route_heading[] = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

TEST(RouteTable, FabricatedTableRowsAndFlags)
{
    // Addresses are hex words in little-endian order: 0001A8C0 holds the bytes C0 A8 01 00, which
    // is 192.168.1.0. Flags are bit sums: 0205 is 0x200 + 0x4 + 0x1 and shows as !H, the ! taking
    // the place of U, and 0039 is 0x20 + 0x10 + 0x8 + 0x1, shown as URDM. The row named down has
    // no 0x1 bit and is missing from the output; the blank last line is passed over without an
    // error.
    std::string table = std::string(route_heading) +
                        "br0\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
                        "eth1\t00000000\t0101A8C0\t0003\t2\t17\t5\t00000000\t1400\t64\t3\n"
                        "*\t0101010A\t00000000\t0205\t0\t0\t0\tFFFFFFFF\t0\t0\t0\n"
                        "down\t0002000A\t00000000\t0000\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
                        "ppp0\t0003000A\t00000000\t0039\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
                        "\n";
    RunResult r = run_with_proc_net({{"route", table}}, {"route", "-n"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "Kernel IP routing table\n"
              "Destination     Gateway         Genmask         Flags Metric Ref    Use Iface\n"
              "192.168.1.0     0.0.0.0         255.255.255.0   U     0      0        0 br0\n"
              "0.0.0.0         192.168.1.1     0.0.0.0         UG    5      2       17 eth1\n"
              "10.1.1.1        0.0.0.0         255.255.255.255 !H    0      0        0 *\n"
              "10.0.3.0        0.0.0.0         255.255.255.0   URDM  0      0        0 ppp0\n");
    r = run_with_proc_net({{"route", table}}, {"netstat", "-rn"});
    // netstat replaces metric, references and use by the last three fields of the line, here 1400,
    // 64 and 3.
    EXPECT_NE(r.out.find("0.0.0.0         192.168.1.1     0.0.0.0         UG     1400 64         3 eth1\n"),
              std::string::npos)
        << r.out;
}

// One run that must fail: the files to place under /proc/net by name, the command line and the
// exact message. An empty map leaves the table absent, which tests the open error.
struct FatalTable {
    std::map<std::string, std::string> files;
    std::vector<std::string> argv;
    std::string err;
};

// Standard output is not compared, so a heading printed before the failure does not matter.
void expect_fatal(const std::vector<FatalTable> &cases)
{
    for (const auto &c : cases) {
        RunResult r = run_with_proc_net(c.files, c.argv);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(RouteTable, MalformedIpv4TablesAreFatal)
{
    GATEWAY_SKIP_IF_EMULATED("qemu rewrites /proc/net/route for the other byte order: it drops short lines and fills an empty table with garbage");
    // The first table breaks off after five of the eleven fields. The second lacks even the
    // heading line: an empty file is an error, not an empty table.
    expect_fatal({
        {{{"route", std::string(route_heading) + "br0\t0001A8C0\t00000000\t0001\t0\n"}}, {"route", "-n"}, "route: fscanf\n"},
        {{{"route", ""}}, {"route", "-n"}, "route: fscanf\n"},
    });
}

TEST(RouteTable, MalformedTablesAreFatal)
{
    // Destination and source with their prefix lengths, the start that two of the cases share. The
    // bad lines still have ten words, so they are refused for their digits and not for their word
    // count: a next hop shorter than 32 digits, addresses of one to four digits, and a last digit
    // g.
    const std::string v6_route = "00000000000000000000000000000000 00 00000000000000000000000000000000 00 ";
    expect_fatal({
        {{}, {"route", "-n"}, "route: can't open '/proc/net/route': No such file or directory\n"},
        {{{"ipv6_route", v6_route + "0000000000000000000000000000 00000001 00000000 00000000 00000001 lo\n"}},
         {"route", "-A", "inet6"}, "route: fscanf\n"},
        {{{"ipv6_route", "fe80 40 0 0 0 1 0 0 1 lo\n"}}, {"route", "-A", "inet6"}, "route: fscanf\n"},
        {{{"ipv6_route", v6_route + "0000000000000000000000000000000g 00000001 00000000 00000000 00000001 lo\n"}},
         {"route", "-A", "inet6"}, "route: fscanf\n"},
    });
}

TEST(RouteTable, Ipv6TableIsNumericWithItsFlags)
{
    // Numbers are hexadecimal, so metric 00000400 shows as 1024. Flags 00050003 are 0x40000 +
    // 0x10000 + 0x2 + 0x1 and give UGDA. The fd00::/64 line has flags 0, so the route is not up
    // and must not appear.
    std::string table =
        "20010db8000000000000000000000000 20 00000000000000000000000000000000 00 fd000000000000000000000000000002 00000007 00000001 00000009 00000003     eth0\n"
        "00000000000000000000000000000000 00 00000000000000000000000000000000 00 fe800000000000000000000000000001 00000400 00000000 00000000 00050003      br0\n"
        "fd000000000000000000000000000000 40 00000000000000000000000000000000 00 00000000000000000000000000000000 00000100 00000000 00000000 00000000      br0\n";
    RunResult r = run_with_proc_net({{"ipv6_route", table}}, {"route", "-A", "inet6"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "Kernel IPv6 routing table\n"
              "Destination                                 Next Hop                                Flags Metric Ref    Use Iface\n"
              "2001:db8::/32                               fd00::2                                 UG    7      9        1 eth0    \n"
              "::/0                                        fe80::1                                 UGDA  1024   0        0 br0     \n");
}

}  // namespace
