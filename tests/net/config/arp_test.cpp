// arp end to end: entries set and deleted through the ARP ioctls and read back with ip -j neigh,
// the listing over the kernel's cache and over fabricated tables, the refusals, and the announce
// mode's three frames captured byte for byte by tcpdump on the peer's side of the link.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "netconfig_support.h"

using namespace netconfig_testing;
using testing_support::RunResult;
using testing_support::TempDir;

namespace {

// GoogleTest builds a new fixture for every test, so each one starts with an empty ARP cache in a
// namespace of its own. Both ends of the veth pair are in that namespace, which gives the tests a
// second device to name.
class ArpNamespace : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With its /24 address and the link up, v0 has a connected route to 10.9.0.x, which is how
        // an entry set without naming a device ends up on v0. The && chain stops at the first
        // command that fails.
        ns.must("ip link add v0 type veth peer name v1 && ip addr add 10.9.0.1/24 dev v0 && "
                "ip link set v0 up && ip link set v1 up");
    }
    std::string neighbours(const std::string &args = "") const
    {
        return ns.ip_json("-4 neigh show " + args,
                          "sorted((n['dst'], n.get('lladdr'), n['state'] if 'state' in n else 'proxy') for n in j)");
    }
    Namespace ns;
};

TEST_F(ArpNamespace, EntriesSetShownAndDeleted)
{
    struct Step {
        std::vector<std::string> argv;
    };
    // Four ways to give an entry: a plain permanent one, a temporary one with single-digit bytes,
    // a published one in bare hex digits on a chosen device, and one with -Ds, which takes the
    // address from device v1.
    for (const auto &argv : std::vector<std::vector<std::string>>{
             {"arp", "-s", "10.9.0.9", "00:11:22:33:44:55"},
             {"arp", "-s", "10.9.0.10", "0:1:2:3:4:5", "temp"},
             {"arp", "-i", "v0", "-s", "10.9.0.11", "001122AABBCC", "pub"},
             {"arp", "-Ds", "10.9.0.12", "v1", "dev", "v1", "pub"},
         }) {
        RunResult r = ns.quillon(argv);
        EXPECT_EQ(r.status, 0) << argv[2] << " " << r.err;
        EXPECT_EQ(r.err, "");
    }
    // Only two of the four entries appear, since ip lists published ones apart, under proxy. The
    // temporary entry reads STALE, and 0:1:2:3:4:5 has become 00:01:02:03:04:05.
    EXPECT_EQ(neighbours(), "[('10.9.0.10', '00:01:02:03:04:05', ['STALE']), "
                            "('10.9.0.9', '00:11:22:33:44:55', ['PERMANENT'])]");
    EXPECT_EQ(ns.ip_json("-4 neigh show proxy", "sorted((n['dst'], n['dev']) for n in j)"),
              "[('10.9.0.11', 'v0'), ('10.9.0.12', 'v1')]");

    RunResult shown = ns.quillon({"arp", "-n"});
    EXPECT_EQ(shown.status, 0);
    std::string out = shown.out;
    for (const char *line : {"? (10.9.0.9) at 00:11:22:33:44:55 [ether] PERM on v0\n",
                             "? (10.9.0.10) at 00:01:02:03:04:05 [ether] on v0\n",
                             "? (10.9.0.11) at * PERM PUP on v0\n", "? (10.9.0.12) at * PERM PUP on v1\n"}) {
        // Each line is searched for separately, so the order in which the kernel lists its table
        // does not matter.
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
    }
    EXPECT_EQ(ns.quillon({"arp", "-n", "-a", "10.9.0.9"}).out, "? (10.9.0.9) at 00:11:22:33:44:55 [ether] PERM on v0\n");
    EXPECT_EQ(ns.quillon({"arp", "-n", "-i", "v1"}).out, "? (10.9.0.12) at * PERM PUP on v1\n");
    // The count covers the entries read, not those that match: two ordinary and two published make
    // 4.
    EXPECT_EQ(ns.quillon({"arp", "-an", "10.9.0.77"}).out, "No match found in 4 entries\n");

    EXPECT_EQ(ns.quillon({"arp", "-d", "10.9.0.9"}).status, 0);
    EXPECT_EQ(ns.quillon({"arp", "-i", "v0", "-d", "10.9.0.11", "pub"}).status, 0);
    EXPECT_EQ(neighbours(), "[('10.9.0.10', '00:01:02:03:04:05', ['STALE'])]");
    EXPECT_EQ(ns.ip_json("-4 neigh show proxy", "sorted(n['dst'] for n in j)"), "['10.9.0.12']");

    for (const auto &argv : std::vector<std::vector<std::string>>{
             {"arp", "-d", "10.9.0.9"},
             {"arp", "-d", "10.9.0.9", "netmask", "255.255.255.255"},
             {"arp", "-d", "10.9.0.9", "priv"},
             {"arp", "-d", "10.9.0.9", "pub"},
         }) {
        RunResult again = ns.quillon(argv);
        EXPECT_EQ(again.status, 255);
        EXPECT_EQ(again.out, "No ARP entry for 10.9.0.9\n");
        EXPECT_EQ(again.err, "");
    }
}

TEST_F(ArpNamespace, RefusalsAndTheirMessages)
{
    // An Ethernet address must have exactly six bytes, so both two and seven are refused. A device
    // name too long for the kernel's name buffer must fail like an unknown one; cut short, it
    // could name some other device.
    const std::vector<Refusal> cases = {
        {{"arp", "-s", "10.9.0.9", "00:11"}, "arp: invalid hardware address\n"},
        {{"arp", "-s", "10.9.0.9", "00:11:22:33:44:55:66"}, "arp: invalid hardware address\n"},
        {{"arp", "-s", "10.9.0.9", "0g:11:22:33:44:55"}, "arp: invalid hardware address\n"},
        {{"arp", "-s", "10.9.0.9"}, "arp: need hardware address\n"},
        {{"arp", "-s"}, "arp: need host name\n"},
        {{"arp", "-d"}, "arp: need host name\n"},
        {{"arp", "-d", "10.9.0.9", "netmask", "255.255.255.0"}, "arp: SIOCDARP(priv): Invalid argument\n"},
        {{"arp", "-H", "loop", "-a"}, "arp: loop: hardware type without ARP support\n"},
        {{"arp", "-H", "token", "-a"}, "arp: token: unknown hardware type\n"},
        {{"arp", "-A", "inet6", "-a"}, "arp: inet6: kernel only supports 'inet'\n"},
        {{"arp", "-A", "ipx", "-a"}, "arp: ipx: unknown address family\n"},
        {{"arp", "-Ds", "10.9.0.9", "nosuch0"}, "arp: cant get HW-Address for 'nosuch0': No such device\n"},
        {{"arp", "-H", "ether", "-Ds", "10.9.0.9", "lo", "pub"}, "arp: protocol type mismatch\n"},
        {{"arp", "-s", "10.9.0.9", "00:11:22:33:44:55", "dev", "v0xxxxxxxxxxxxxxx"}, "arp: SIOCSARP: No such device\n"},
        {{"arp", "-s", "10.9.0.9", "00:11:22:33:44:55", "dev", "nosuch0"}, "arp: SIOCSARP: No such device\n"},
        {{"arp", "-s", "10.9.0.9", "00:11:22:33:44:55", "dev"}, ""},
        {{"arp", "-s", "10.9.0.9", "00:11:22:33:44:55", "bogus"}, ""},
        {{"arp", "-d", "10.9.0.9", "netmask"}, ""},
        {{"arp", "-c", "v0"}, "arp: v0: unknown address family\n"},
        {{"arp", "-c", "nosuch0", "-i", "v1"}, "arp: zev,arp ,SIOCGIFADDR failed\n\narp: nosuch0: unknown address family\n"},
        {{"arp", "-c", "v0", "-i", "nosuch0"}, "arp: SIOCGIFINDEX failed\n\narp: v0: unknown address family\n"},
    };
    expect_refusals(ns, cases);
    // No refused command may have left an entry behind.
    EXPECT_EQ(neighbours(), "[]");

    // A host that does not resolve is the resolver's failure.
    RunResult r = ns.quillon({"arp", "-s", "999.9.9.9", "00:11:22:33:44:55"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "arp: 999.9.9.9: Host name lookup failure\n");
}

TEST(ArpTable, FabricatedTableAndNoEntries)
{
    std::string table = "IP address       HW type     Flags       HW address            Mask     Device\n"
                        "10.0.0.2         0x1         0x0         00:00:00:00:00:00     *        br0\n"
                        "10.0.0.3         0x1         0x3e        00:11:22:33:44:55     255.255.255.0 br0\n"
                        "10.0.0.4         0x305       0x2         00:00:00:00           *        tun0\n"
                        "10.0.0.5         0x1\n"
                        "10.0.0.6         0x1         0x2         00:11:22:33:44:56     *        br0\n";
    RunResult r = run_with_proc_net({{"arp", table}}, {"arp", "-n"});
    EXPECT_EQ(r.status, 0) << r.err;
    // A line with fewer than four fields ends the listing.
    EXPECT_EQ(r.out,
              "? (10.0.0.2) at <incomplete> on br0\n"
              "? (10.0.0.3) at 00:11:22:33:44:55 [ether] netmask 255.255.255.0 PERM PUP TRAIL on br0\n"
              "? (10.0.0.4) at 00:00:00:00 [ether] on tun0\n");
    // The three lines before the short one are counted even though none is on eth9.
    r = run_with_proc_net({{"arp", table}}, {"arp", "-n", "-H", "ether", "-i", "eth9"});
    EXPECT_EQ(r.out, "No match found in 3 entries\n");
    // A table with nothing but its header prints nothing at all, not a "No match" line.
    r = run_with_proc_net({{"arp", "IP address       HW type     Flags       HW address            Mask     Device\n"}},
                          {"arp", "-a"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    // The heading is skipped as one line whatever its length; if it were read in pieces, its rest
    // would be taken for an entry. Mask b is not shown, as flags 0x2 do not ask for it.
    r = run_with_proc_net({{"arp", std::string(100000, 'x') + "\n1 0x1 0x2 a b c\n"}}, {"arp", "-n"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "? (1) at a [ether] on c\n");
}

// The frames of a capture file (pcap). Its numbers are in the byte order of the machine that wrote
// it, which the magic number at the start tells: under emulation the capture comes from the host's
// tcpdump while this test may run on a CPU of the other order.
std::vector<std::string> pcap_frames(const std::string &file)
{
    std::vector<std::string> frames;
    uint32_t magic = 0;
    // A file of fewer than four bytes leaves magic at 0, and the loop below then finds no room for
    // a record, so the result is empty.
    if (file.size() >= 4)
        memcpy(&magic, file.data(), 4);
    const bool swapped = magic == __builtin_bswap32(0xa1b2c3d4u);
    // Records start after the 24-byte file header. Each has a 16-byte header with the captured
    // length at offset 8, so a first frame of 60 bytes lies at 40 to 99 and the next header starts
    // at 100.
    size_t at = 24;
    while (at + 16 <= file.size()) {
        uint32_t captured;
        memcpy(&captured, file.data() + at + 8, 4);
        if (swapped)
            captured = __builtin_bswap32(captured);
        at += 16;
        // A record cut off at the end of the file is dropped, not returned short.
        if (at + captured > file.size())
            break;
        frames.push_back(file.substr(at, captured));
        at += captured;
    }
    return frames;
}

TEST(ArpAnnounce, ThreeGratuitousRequestsOutOfTheDevice)
{
    Namespace gateway, peer;
    // br0 and eth0 get different hardware addresses, ending in 0b and 0e, so the frames show which
    // one arp used: they leave through eth0 but must carry the address of br0.
    gateway.must("ip link add br0 type bridge && ip link set br0 address 02:00:00:00:00:0b && "
                 "ip addr add 192.168.1.1/24 dev br0 && ip link set br0 up && "
                 "ip link add eth0 type veth peer name peer0 && ip link set peer0 netns " + peer.name() +
                 " && ip link set eth0 address 02:00:00:00:00:0e && ip link set eth0 up");
    peer.must("ip link set peer0 up");
    TempDir dir;
    std::string capture = dir / "arp.pcap";
    // The first loop waits up to 5 seconds (100 times 0.05) for tcpdump to report that it is
    // listening; frames sent earlier would be lost. -U writes out each packet as it comes and -c 3
    // ends the capture after three. The second loop gives tcpdump as long again to finish before
    // it is killed, so a missing frame cannot hang the test.
    std::string script = "tcpdump -i peer0 -U -c 3 -w " + capture + " arp 2> " + dir / "tcpdump.err" +
                         " & pid=$!\nfor i in $(seq 100); do grep -q listening " + dir / "tcpdump.err" +
                         " && break; sleep 0.05; done\n"
                         "ip netns exec " + gateway.name() + " " + testing_support::build_path("quillon") +
                         " arp -c br0 -i eth0 > " + dir / "out" + " 2>&1; echo $? > " + dir / "status" +
                         "\nfor i in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.05; done\n"
                         "kill $pid 2>/dev/null; wait $pid\n";
    RunResult r = peer.sh(script);
    if (r.out.find("tcpdump: not found") != std::string::npos)
        GTEST_SKIP() << "tcpdump missing";
    EXPECT_EQ(dir.read("status"), "0\n");
    EXPECT_EQ(dir.read("out"), "");

    std::string frame(60, '\0');
    const unsigned char head[] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 2, 0, 0, 0, 0, 0x0b, 0x08, 0x06,
                                  0, 1, 0x08, 0, 6, 4, 0, 1, 2, 0, 0, 0, 0, 0x0b, 192, 168, 1, 1,
                                  0, 0, 0, 0, 0, 0, 192, 168, 1, 1};
    frame.replace(0, sizeof head, reinterpret_cast<const char *>(head), sizeof head);
    auto frames = pcap_frames(dir.read("arp.pcap"));
    ASSERT_EQ(frames.size(), 3u) << dir.read("tcpdump.err");
    for (const auto &f : frames)
        EXPECT_EQ(f, frame);
    // The cache is left alone.
    EXPECT_EQ(gateway.ip_json("-4 neigh show", "j"), "[]");
}

}  // namespace
