// Host look-ups through the relay on the loopback addresses: the real relay (dnsmasq) in a network
// namespace of the test's own, and a responder of the test's own for replies no relay sends.
#include "netlab.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

using testing_support::build_path;
using testing_support::NetLab;
using testing_support::RunResult;
using testing_support::shell_quote;
using testing_support::source_path;

namespace {

std::string probe()
{
    return shell_quote(build_path("tests/runtime/dns_probe"));
}

int count_lines(const std::string &text, const std::string &needle)
{
    int n = 0;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
        n += line.find(needle) != std::string::npos;
    return n;
}

int count_starting(const std::string &text, const std::string &start)
{
    int n = 0;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
        n += line.rfind(start, 0) == 0;
    return n;
}

const char *relay_hosts =
    "10.91.1.2 peer.test\n"
    "fd91:1::2 peer.test\n"
    "10.91.1.2 v4only.test\n"
    "fd91:1::2 v6only.test\n"
    "10.91.3.1 target.test\n10.91.3.2 target.test\n10.91.3.3 target.test\n10.91.3.4 target.test\n"
    "10.91.3.5 target.test\n10.91.3.6 target.test\n10.91.3.7 target.test\n10.91.3.8 target.test\n"
    "10.91.3.9 target.test\n10.91.3.10 target.test\n"
    "fd91:3::1 many6.test\nfd91:3::2 many6.test\nfd91:3::3 many6.test\nfd91:3::4 many6.test\n"
    "fd91:3::5 many6.test\nfd91:3::6 many6.test\nfd91:3::7 many6.test\nfd91:3::8 many6.test\n"
    "fd91:3::9 many6.test\nfd91:3::a many6.test\n";

class RelayLookup : public testing_support::NetLabTest {
protected:
    void SetUp() override
    {
        NetLabTest::SetUp();
        if (!IsSkipped())
            lab->start_relay(relay_hosts, "cname=alias.test,target.test\n");
    }
    RunResult run(const std::string &script) { return lab->in_host("P=" + probe() + "\n" + script); }
    // The relay's query log once it holds the line marking the end of what a test asked (the
    // relay writes its log on its own time).
    std::string relay_log()
    {
        RunResult r = run("$P -f 4 end-of-test.test > /dev/null");
        EXPECT_TRUE(lab->wait_for_text(*lab / "relay.log", "query[A] end-of-test.test")) << r.out;
        return testing_support::read_file(*lab / "relay.log");
    }
};

TEST_F(RelayLookup, AddressesOfBothFamilies)
{
    struct lookup_case {
        const char *args;
        const char *out;
    };
    const lookup_case cases[] = {
        {"-f 4 peer.test", "peer.test peer.test 10.91.1.2\n"},
        {"-f 6 peer.test", "peer.test peer.test fd91:1::2\n"},
        {"-f 4 peer.test.", "peer.test. peer.test 10.91.1.2\n"},
        {"-f 6 v6only.test", "v6only.test v6only.test fd91:1::2\n"},
        {"-f 4 v6only.test", "v6only.test error 2\n"},
        {"-f 6 v4only.test", "v4only.test error 2\n"},
        {"-f r v6only.test", "v6only.test fd91:1::2 ipv6\n"},
        {"-f r v4only.test", "v4only.test 10.91.1.2 ipv4\n"},
        {"-f 4 no-such.test", "no-such.test error 2\n"},
        {"-f 4 10.9.8.7", "10.9.8.7 10.9.8.7 10.9.8.7\n"},
    };
    std::string script, expected;
    for (const lookup_case &c : cases) {
        script += "$P " + std::string(c.args) + "\n";
        expected += c.out;
    }
    RunResult r = run(script);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
}

// Ten addresses come back in a shuffled order: any eight distinct ones of them, the official name
// being the owner of the first (after a CNAME, its target).
TEST_F(RelayLookup, TenAddressesGiveEightOfThem)
{
    struct many_case {
        const char *args;
        const char *asked;
        const char *official;
        const char *prefix;
    };
    const many_case cases[] = {
        {"-f 4 alias.test", "alias.test", "target.test", "10.91.3."},
        {"-f 6 many6.test", "many6.test", "many6.test", "fd91:3::"},
    };
    for (const many_case &c : cases) {
        RunResult r = run("$P " + std::string(c.args));
        std::istringstream words(r.out);
        std::string asked, official, address;
        words >> asked >> official;
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(official, c.official);
        std::set<std::string> seen;
        int count = 0;
        while (words >> address) {
            count++;
            EXPECT_EQ(address.rfind(c.prefix, 0), 0u) << address;
            seen.insert(address);
        }
        EXPECT_EQ(count, 8) << r.out;
        EXPECT_EQ(seen.size(), 8u) << r.out;
    }
}

// The relay says "no such name": asked four times (twice at each loopback address), then
// "not found".
TEST_F(RelayLookup, ErrorResponseIsAskedFourTimes)
{
    RunResult r = run("$P -f 4 gone.test");
    EXPECT_EQ(r.out, "gone.test error 2\n");
    std::string log = relay_log();
    EXPECT_EQ(count_lines(log, "query[A] gone.test from 127.0.0.1"), 2) << log;
    EXPECT_EQ(count_lines(log, "query[A] gone.test from ::1"), 2) << log;
}

TEST_F(RelayLookup, SourceAddressIsUsed)
{
    RunResult r = run("$P -b 10.91.1.1 -f 4 peer.test; $P -b fd91:1::1 -f 6 peer.test; "
                      "$P -b 10.1.2.3 -f 4 v4only.test");
    EXPECT_EQ(r.out, "peer.test peer.test 10.91.1.2\npeer.test peer.test fd91:1::2\n"
                     "v4only.test error 2\n");
    std::string log = relay_log();
    EXPECT_EQ(count_lines(log, "query[A] peer.test from 10.91.1.1"), 1) << log;
    EXPECT_EQ(count_lines(log, "query[AAAA] peer.test from fd91:1::1"), 1) << log;
    // An address this host does not have cannot be bound: no question is sent at all.
    EXPECT_EQ(count_lines(log, "v4only.test"), 0) << log;
}

TEST_F(RelayLookup, MalformedNamesAreNeverAsked)
{
    std::string label64(64, 'x');
    RunResult r = run("$P -f 4 a..b.test " + label64 + ".test " + std::string(300, 'y') + " " +
                      std::string(2000, 'z') + " ''");
    EXPECT_EQ(count_lines(r.out, " error "), 5) << r.out;
    std::string log = relay_log();
    EXPECT_EQ(log.find("query["), log.find("query[A] end-of-test.test")) << log;
}

TEST_F(RelayLookup, BufferTooSmallForAllAddresses)
{
    // 300 bytes hold the name but not eight addresses with their list.
    RunResult r = run("$P -s 300 -f 4 alias.test; $P -s 299 -f 4 peer.test");
    EXPECT_EQ(r.out, "alias.test error 34\npeer.test error 34\n");
}

// The system resolver's stand-ins (what the configuration tools and the host-and-port parser use):
// /etc/hosts, then the name server of /etc/resolv.conf, here the relay.
TEST_F(RelayLookup, SystemResolverThroughResolvConf)
{
    RunResult r = run("printf 'nameserver 127.0.0.1\\n' > resolv.conf && mount --bind resolv.conf /etc/resolv.conf "
                      "|| exit 98\n"
                      "$P -f p peer.test:80 v6only.test '[peer.test]:8080' localhost:7\n"
                      "$P -f n 10.91.3.4 fd91:1::2 10.91.9.9\n"
                      "$P -f t v4only.test\n"
                      "$P -f t no-such.test\n");
    EXPECT_EQ(r.out, "peer.test:80 10.91.1.2:80\nv6only.test [fd91:1::2]:21\n[peer.test]:8080 10.91.1.2:8080\n"
                     "localhost:7 127.0.0.1:7\n"
                     "10.91.3.4 target.test\nfd91:1::2 peer.test\n10.91.9.9 10.91.9.9\n"
                     "v4only.test 10.91.1.2\n");
    EXPECT_EQ(r.err, "dns_probe: no-such.test: Unknown host\n");
    EXPECT_EQ(r.status, 1);
}

// The switch files: /var/dns/ipv6 (the tests' private /var) and the kernel's switch, which
// stock kernels do not have: a tmpfs over its folder in the test's mount namespace stands in.
TEST_F(RelayLookup, Ipv6SwitchFiles)
{
    struct switch_case {
        std::string setup;
        const char *out;
    };
    const char *v6 = "$P -f 6 peer.test; $P -f 6 fd91:1::2; $P -f r peer.test; $P -f r fd91:1::2\n";
    const char *on = "peer.test peer.test fd91:1::2\nfd91:1::2 fd91:1::2 fd91:1::2\n"
                     "peer.test fd91:1::2 ipv6\nfd91:1::2 fd91:1::2 ipv6\n";
    const char *off = "peer.test error 22\nfd91:1::2 error 22\n"
                      "peer.test 10.91.1.2 ipv4\nfd91:1::2 fd91:1::2 ipv6\n";
    const std::string kernel = "mount -t tmpfs tmpfs /proc/sys/net/ipv6/conf/all && ";
    const switch_case cases[] = {
        {"true", on},
        {"echo 1 > /var/dns/ipv6", on},
        {"echo 0 > /var/dns/ipv6", off},
        {": > /var/dns/ipv6", off},
        {"echo 1x > /var/dns/ipv6", on},
        {"echo 2 > /var/dns/ipv6", off},
        {kernel + "echo 1 > /proc/sys/net/ipv6/conf/all/enable", on},
        {kernel + "echo 0 > /proc/sys/net/ipv6/conf/all/enable", off},
        {kernel + "echo 1 > /proc/sys/net/ipv6/conf/all/enable; echo 0 > /var/dns/ipv6", off},
    };
    for (const switch_case &c : cases) {
        RunResult r = run("{ " + c.setup + "; } || exit 98\n" + v6);
        EXPECT_EQ(r.out, c.out) << c.setup;
    }
}

class HostileLookup : public testing_support::NetLabTest {
protected:
    void SetUp() override
    {
        NetLabTest::SetUp();
        if (!IsSkipped())
            lab->start_responder({"/usr/bin/python3", source_path("tests/runtime/hostile_dns.py"),
                                  *lab / "questions.log"});
    }
};

// Every malformed reply is an ordinary failure of that attempt; the look-up ends "not found"
// after its four attempts (the sanitizer build runs the same cases).
TEST_F(HostileLookup, MalformedRepliesAreNotFound)
{
    struct hostile_case {
        const char *kind;
        int questions;   // a walkable reply without a usable address is not asked again
    };
    const hostile_case cases[] = {
        {"shortheader", 4}, {"manycount", 4},    {"noanswer", 4},      {"loop", 4},
        {"chainloop", 4},   {"pastend", 4},      {"questionloop", 4},  {"long300", 4},
        {"long2000", 4},    {"zerolength", 1},   {"shortaddress", 1},  {"lengthmismatch", 4},
        {"truncateddata", 4}, {"servfail", 4},   {"wrongid", 4},       {"notresponse", 4},
    };
    std::string script = "P=" + probe() + "\n$P -f 4 good.x\n";
    std::string expected = "good.x good.x 10.9.9.9\n";
    for (const hostile_case &c : cases) {
        script += "$P -f 4 " + std::string(c.kind) + ".x\n";
        expected += std::string(c.kind) + ".x error 2\n";
    }
    RunResult r = lab->in_host(script);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
    std::string log = testing_support::read_file(*lab / "questions.log");
    for (const hostile_case &c : cases)
        EXPECT_EQ(count_starting(log, std::string(c.kind) + ".x. 1 via"), c.questions) << c.kind << "\n" << log;
}

// No reply at all: two attempts at each loopback address, IPv4 first for an A question and IPv6
// first for AAAA, each given up after its wait.
TEST_F(HostileLookup, SilentRelayIsAskedTwiceAtEachAddress)
{
    RunResult r = lab->in_host("P=" + probe() + "\ntenths() { echo $(( $(date +%s%N) / 100000000 )); }\n"
                               "s=$(tenths); $P -f 4 silent.x; echo $(( $(tenths) - s ))\n$P -f 6 silent.x\n");
    int tenths = -1;
    ASSERT_EQ(sscanf(r.out.c_str(), "silent.x error 2\n%d\nsilent.x error 2\n", &tenths), 1) << r.out;
    // Four waits of two seconds each.
    EXPECT_GE(tenths, 79);
    EXPECT_LT(tenths, 120);
    std::string log = testing_support::read_file(*lab / "questions.log");
    std::vector<std::string> order;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line))
        order.push_back(line.substr(0, line.find(" from")));
    EXPECT_EQ(order, (std::vector<std::string>{
                         "silent.x. 1 via 4", "silent.x. 1 via 4", "silent.x. 1 via 6", "silent.x. 1 via 6",
                         "silent.x. 28 via 6", "silent.x. 28 via 6", "silent.x. 28 via 4", "silent.x. 28 via 4"}));
}

}  // namespace
