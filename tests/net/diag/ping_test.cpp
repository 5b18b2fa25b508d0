// ping and ping6 end to end, in namespaces of the test's own: the peer namespace's kernel answers
// (or is told not to), a responder of the test's own sends faulty replies, tcpdump in the peer
// watches the wire, and the program runs with a private /var for its result files.
#include "netlab.h"

#include "emulation.h"
#include <gtest/gtest.h>

#include <regex>

using testing_support::NetLab;
using testing_support::RunResult;
using testing_support::shell_quote;
using testing_support::source_path;

namespace {

// Round-trip times vary: each becomes "T".
std::string without_times(const std::string &text)
{
    static const std::regex time(R"(\d+\.\d{3})");
    return std::regex_replace(text, time, "T");
}

const char *relay_hosts = "10.91.1.2 peer.test\nfd91:1::2 peer.test\n10.91.1.2 v4only.test\n";

// Scripts run on the lab's host side, and the kernel or a responder answers from the peer side. A
// test that needs a silent peer or a capture calls the helper first, then run(), then reads the
// output, the result files or the capture.
class Ping : public testing_support::NetLabTest {
protected:
    void SetUp() override
    {
        // The base class may skip the test, so its outcome is checked before the lab is used to
        // start the relay.
        NetLabTest::SetUp();
        if (!IsSkipped())
            lab->start_relay(relay_hosts);
    }
    RunResult run(const std::string &script, int timeout_ms = 60000) { return lab->in_host(script, timeout_ms); }
    // Both families are switched off at once. Tests use this to get no answer at all, or to leave
    // the answering to their own responder, whose replies would otherwise mix with the kernel's.
    void peer_ignores_echo()
    {
        RunResult r = lab->in_peer("sysctl -qw net.ipv4.icmp_echo_ignore_all=1 net.ipv6.icmp.echo_ignore_all=1");
        ASSERT_EQ(r.status, 0) << r.err;
    }
    void start_tcpdump(const std::string &interface)
    {
        dump = *lab / ("tcpdump-" + interface + ".log");
        lab->start_in(lab->peer_ns(), {"tcpdump", "-i", interface, "-n", "-l", "-U", "icmp or icmp6"}, dump);
        // Requests sent before tcpdump listens would be missing from the log, so the helper waits
        // for its ready line.
        ASSERT_TRUE(lab->wait_for_text(dump, "listening on")) << testing_support::read_file(dump);
    }
    std::string dumped()
    {
        usleep(200000);   // what tcpdump saw last reaches its log
        return testing_support::read_file(dump);
    }
    std::string dump;
};

TEST_F(Ping, DefaultRunAgainstAnAnsweringHost)
{
    // No -c is given, so the expected text also fixes the default of three requests. The 56 data
    // bytes and the 8-byte ICMP header make the 64 bytes of a reply.
    RunResult r = run("$Q ping 10.91.1.2");
    EXPECT_EQ(without_times(r.out), "PING 10.91.1.2 (10.91.1.2): 56 data bytes\n"
                                    "64 bytes from 10.91.1.2: seq=0 ttl=64 time=T ms\n"
                                    "64 bytes from 10.91.1.2: seq=1 ttl=64 time=T ms\n"
                                    "64 bytes from 10.91.1.2: seq=2 ttl=64 time=T ms\n"
                                    "\n--- 10.91.1.2 ping statistics ---\n"
                                    "3 packets transmitted, 3 packets received, 0% packet loss\n"
                                    "round-trip min/avg/max = T/T/T ms\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST_F(Ping, FamiliesFollowTheTarget)
{
    struct family_case {
        const char *command;
        const char *first_lines;
    };
    // The target's address decides the family, not the name of the command: ping uses IPv6 for
    // peer.test, and ping6 uses IPv4 for 10.91.1.2. A name with both addresses goes to IPv6 unless
    // /var/dns/ipv6 holds 0. With -s 100 a reply counts 100 + 8 = 108 bytes.
    const family_case cases[] = {
        {"$Q ping -c 1 peer.test", "PING peer.test (fd91:1::2): 56 data bytes\n"
                                   "64 bytes from fd91:1::2: seq=0 ttl=64 time=T ms\n"},
        {"$Q ping6 -c 1 10.91.1.2", "PING 10.91.1.2 (10.91.1.2): 56 data bytes\n"
                                    "64 bytes from 10.91.1.2: seq=0 ttl=64 time=T ms\n"},
        {"$Q ping6 -c 1 -s 100 fd91:1::2", "PING fd91:1::2 (fd91:1::2): 100 data bytes\n"
                                           "108 bytes from fd91:1::2: seq=0 ttl=64 time=T ms\n"},
        {"$Q ping -c 1 v4only.test", "PING v4only.test (10.91.1.2): 56 data bytes\n"
                                     "64 bytes from 10.91.1.2: seq=0 ttl=64 time=T ms\n"},
        {"echo 0 > /var/dns/ipv6; $Q ping -c 1 peer.test", "PING peer.test (10.91.1.2): 56 data bytes\n"
                                                           "64 bytes from 10.91.1.2: seq=0 ttl=64 time=T ms\n"},
    };
    for (const family_case &c : cases) {
        RunResult r = run(c.command);
        std::string out = without_times(r.out);
        // The comparison ends at the blank line before the statistics; the + 1 keeps the newline
        // of the last reply line.
        EXPECT_EQ(out.substr(0, out.find("\n\n") + 1), c.first_lines) << c.command;
        EXPECT_EQ(r.status, 0) << c.command;
    }
}

TEST_F(Ping, SilentHostWithResultFile)
{
    peer_ignores_echo();
    RunResult r = run("$Q ping -c 2 -W 1 -w 10.91.1.2; echo status=$?; cat /var/pingStats; "
                      "test -e /var/pingPid && echo pid file left behind");
    // With no reply the times stay at their starting value, the largest 32-bit number of
    // microseconds: 2^32 - 1 = 4294967295 us, shown as 4294967.295 ms. A reader of the file must
    // look at Receive before using them.
    EXPECT_EQ(r.out, "PING 10.91.1.2 (10.91.1.2): 56 data bytes\n"
                     "\n--- 10.91.1.2 ping statistics ---\n"
                     "2 packets transmitted, 0 packets received, 100% packet loss\n"
                     "status=1\n"
                     "1\nHost = 10.91.1.2\nSent = 2\nReceive = 0\nLost = 100\n"
                     "Min = 4294967.295 ms\nMax = 4294967.295 ms\nAverage = 4294967.295 ms\n");
}

// -W shortens the wait after the last request for IPv4 targets; IPv6 targets always wait 10 s.
TEST_F(Ping, FinalWaitFollowsTheFamily)
{
    peer_ignores_echo();
    // date gives nanoseconds, and dividing by 100000000 leaves tenths of a second, so a wait of 1
    // s counts as 10 and one of 10 s as 100. Each line holds the exit status and the elapsed time.
    RunResult r = run("tenths() { echo $(( $(date +%s%N) / 100000000 )); }\n"
                      "s=$(tenths); $Q ping -c 1 -W 1 -q 10.91.1.2 > /dev/null; echo $? $(( $(tenths) - s ))\n"
                      "s=$(tenths); $Q ping6 -c 1 -W 1 -q fd91:1::2 > /dev/null; echo $? $(( $(tenths) - s ))\n");
    int v4_status = -1, v4_tenths = -1, v6_status = -1, v6_tenths = -1;
    ASSERT_EQ(sscanf(r.out.c_str(), "%d %d\n%d %d", &v4_status, &v4_tenths, &v6_status, &v6_tenths), 4) << r.out;
    EXPECT_EQ(v4_status, 1);
    EXPECT_EQ(v6_status, 1);
    // The lower bounds sit one tenth below the wait; the upper ones leave room for a slow machine
    // yet keep the IPv4 run clearly apart from a 10 s wait.
    EXPECT_GE(v4_tenths, 9);
    EXPECT_LT(v4_tenths, 50);
    EXPECT_GE(v6_tenths, 99);
    EXPECT_LT(v6_tenths, 150);
}

TEST_F(Ping, NoSendTimeBelowFourDataBytes)
{
    // The send time travels in the data of the request and needs four bytes, so with -s 0 no line
    // shows a time and the round-trip summary is left out. In the file the minimum keeps its
    // starting value, while maximum and average are 0.
    RunResult r = run("$Q ping -c 2 -s 0 -w fd91:1::2; echo status=$?; cat /var/pingStats");
    EXPECT_EQ(r.out, "PING fd91:1::2 (fd91:1::2): 0 data bytes\n"
                     "8 bytes from fd91:1::2: seq=0 ttl=64\n"
                     "8 bytes from fd91:1::2: seq=1 ttl=64\n"
                     "\n--- fd91:1::2 ping statistics ---\n"
                     "2 packets transmitted, 2 packets received, 0% packet loss\n"
                     "status=0\n"
                     "1\nHost = fd91:1::2\nSent = 2\nReceive = 2\nLost = 0\n"
                     "Min = 4294967.295 ms\nMax = 0.000 ms\nAverage = 0.000 ms\n");
}

// During the run: status 0, Sent 0, Lost = requests so far; the pid file holds the whole pid.
// After it: status 1 and the pid file gone. A reader never sees a partial file.
TEST_F(Ping, ResultFilesDuringAndAfterTheRun)
{
    // Requests go out a second apart, so at 1.5 s two have been sent and the third has not, which
    // gives Receive 2 and Lost 2. The last command lists whatever else is left in /var; a stray
    // temporary file would add a line the expected text does not have.
    RunResult r = run("$Q ping -c 3 -w 10.91.1.2 > ping.out & p=$!\n"
                      "sleep 1.5\n"
                      "read pid < /var/pingPid; [ \"$pid\" = \"$p\" ] && echo pid file holds the pid\n"
                      "sed -e 's/= [0-9.]* ms/= T ms/' /var/pingStats\n"
                      "wait $p; echo status=$?\n"
                      "sed -e 's/= [0-9.]* ms/= T ms/' /var/pingStats\n"
                      "test -e /var/pingPid || echo pid file removed\n"
                      "ls /var | grep -v '^dns$' | grep -v '^pingStats$' || true\n");
    EXPECT_EQ(r.out, "pid file holds the pid\n"
                     "0\nHost = 10.91.1.2\nSent = 0\nReceive = 2\nLost = 2\nMin = T ms\nMax = T ms\nAverage = T ms\n"
                     "status=0\n"
                     "1\nHost = 10.91.1.2\nSent = 3\nReceive = 3\nLost = 0\nMin = T ms\nMax = T ms\nAverage = T ms\n"
                     "pid file removed\n");
}

// Every reply rewrites the result file; a responder repeating each reply 200 times makes that
// hundreds of rewrites while a reader reads as fast as it can: every read is whole.
TEST_F(Ping, ResultFileIsNeverSeenHalfWritten)
{
    peer_ignores_echo();
    std::string log = *lab / "responder.log";
    lab->start_in(lab->peer_ns(),
                  {"/usr/bin/python3", source_path("tests/net/diag/echo_responder.py"), "4", log, "repeat"}, log);
    // A request sent before the responder is ready would go unanswered and change the counts.
    ASSERT_TRUE(lab->wait_for_text(log, "ready"));
    // A whole result file has 8 lines, from the status to the average, so a different count is
    // reported as partial. More than 20 reads are required, or the test could pass without having
    // looked. The number of duplicates varies between runs and becomes N.
    RunResult r = run("$Q ping -c 3 -q -w 10.91.1.2 > ping.out & p=$!\n"
                      "reads=0\n"
                      "while kill -0 $p 2>/dev/null; do\n"
                      "  if [ -e /var/pingStats ]; then\n"
                      "    n=$(wc -l < /var/pingStats); reads=$((reads + 1)); [ $n = 8 ] || echo partial $n\n"
                      "  fi\n"
                      "done\n"
                      "wait $p; echo status=$?; [ $reads -gt 20 ] && echo read often\n"
                      "grep -o '[0-9]* duplicates' ping.out | sed 's/[0-9][0-9]*/N/'\n");
    EXPECT_EQ(r.out, "status=0\nread often\nN duplicates\n");
}

TEST_F(Ping, InterruptEndsWithTheSummary)
{
    // Interrupted once the third reply is shown, a second before the fourth request, however slowly
    // the program started.
    RunResult r = run("$Q ping -c 0 -w 10.91.1.2 > ping.out & p=$!\n"
                      "for i in $(seq 200); do grep -q seq=2 ping.out && break; sleep 0.05; done\n"
                      "kill -INT $p; wait $p; echo status=$?\n"
                      "cat ping.out; head -1 /var/pingStats; test -e /var/pingPid || echo pid file removed\n");
    EXPECT_EQ(without_times(r.out), "status=0\n"
                                    "PING 10.91.1.2 (10.91.1.2): 56 data bytes\n"
                                    "64 bytes from 10.91.1.2: seq=0 ttl=64 time=T ms\n"
                                    "64 bytes from 10.91.1.2: seq=1 ttl=64 time=T ms\n"
                                    "64 bytes from 10.91.1.2: seq=2 ttl=64 time=T ms\n"
                                    "\n--- 10.91.1.2 ping statistics ---\n"
                                    "3 packets transmitted, 3 packets received, 0% packet loss\n"
                                    "round-trip min/avg/max = T/T/T ms\n"
                                    "1\npid file removed\n");
}

// The route to 10.91.1.2 leaves through hx1; bound to hx2 the requests must appear on the
// second link instead.
TEST_F(Ping, InterfaceBindingOnTheWire)
{
    // The capture sits on the second link. The first run is not bound and must leave no trace
    // there, so it serves as the counter-check for the two bound to hx2.
    start_tcpdump("py2");
    RunResult r = run("$Q ping -c 1 -q 10.91.1.2 >/dev/null; $Q ping -c 1 -I hx2 10.91.1.2; echo status=$?;"
                      "$Q ping6 -c 1 -q -I hx2 fe80::91:2:2 > /dev/null; echo status=$?");
    EXPECT_EQ(without_times(r.out), "PING 10.91.1.2 (10.91.1.2): 56 data bytes\n"
                                    "64 bytes from 10.91.1.2: seq=0 ttl=64 time=T ms\n"
                                    "\n--- 10.91.1.2 ping statistics ---\n"
                                    "1 packets transmitted, 1 packets received, 0% packet loss\n"
                                    "round-trip min/avg/max = T/T/T ms\n"
                                    "status=0\nstatus=0\n");
    std::string wire = dumped();
    EXPECT_EQ(std::regex_search(wire, std::regex("IP 10.91.2.1 > 10.91.1.2: ICMP echo request")), true) << wire;
    EXPECT_EQ(std::regex_search(wire, std::regex("IP 10.91.1.1 > 10.91.1.2")), false) << wire;
    // A link-local target is reached through the interface's scope. The source is one of hx2's
    // link-local addresses, the lab's or the one the kernel made: both are on the link's /64.
    EXPECT_EQ(std::regex_search(wire, std::regex("IP6 fe80::[0-9a-f:]+ > fe80::91:2:2: ICMP6, echo request")), true)
        << wire;
}

TEST_F(Ping, SourceAddressOnTheWire)
{
    GATEWAY_SKIP_IF_EMULATED("the emulator byte-swaps the address given to IP_MULTICAST_IF");
    // An address given to -I changes the source but not the way out: the request still follows the
    // route through hx1, so the capture is on the first link.
    start_tcpdump("py1");
    // head -1 keeps just the banner of the second run. A banner names the source after the word
    // from; its absence tells that the IPv6 source was not used.
    RunResult r = run("$Q ping -c 1 -I 10.91.2.1 10.91.1.2; echo status=$?; "
                      "$Q ping -c 1 -q -I fd91:2::1 10.91.1.2 | head -1");
    EXPECT_EQ(without_times(r.out), "PING 10.91.1.2 (10.91.1.2) from 10.91.2.1: 56 data bytes\n"
                                    "64 bytes from 10.91.1.2: seq=0 ttl=64 time=T ms\n"
                                    "\n--- 10.91.1.2 ping statistics ---\n"
                                    "1 packets transmitted, 1 packets received, 0% packet loss\n"
                                    "round-trip min/avg/max = T/T/T ms\n"
                                    "status=0\n"
                                    // a source of the other family is dropped
                                    "PING 10.91.1.2 (10.91.1.2): 56 data bytes\n");
    std::string wire = dumped();
    EXPECT_EQ(std::regex_search(wire, std::regex("IP 10.91.2.1 > 10.91.1.2: ICMP echo request")), true) << wire;
}

// Replies with another identifier, for sequences never sent, truncated (also behind IP options)
// are not counted; a repeated one is a duplicate. received never exceeds transmitted.
TEST_F(Ping, FaultyRepliesAreNotCounted)
{
    peer_ignores_echo();
    for (const char *family : {"4", "6"}) {
        // Each family gets a log of its own, because the wait for ready would otherwise be met by
        // the first responder's line.
        std::string log = *lab / (std::string("responder") + family + ".log");
        pid_t responder = lab->start_in(
            lab->peer_ns(), {"/usr/bin/python3", source_path("tests/net/diag/echo_responder.py"), family, log}, log);
        ASSERT_TRUE(lab->wait_for_text(log, "ready"));
        std::string target = family[0] == '4' ? "10.91.1.2" : "fd91:1::2";
        RunResult r = run("$Q ping -c 3 -w " + target + "; echo status=$?; sed -n 4,5p /var/pingStats");
        EXPECT_EQ(without_times(r.out),
                  "PING " + target + " (" + target + "): 56 data bytes\n"
                  "64 bytes from " + target + ": seq=0 ttl=64 time=T ms\n"
                  "64 bytes from " + target + ": seq=0 ttl=64 time=T ms (DUP!)\n"
                  "64 bytes from " + target + ": seq=1 ttl=64 time=T ms\n"
                  "64 bytes from " + target + ": seq=2 ttl=64 time=T ms\n"
                  "\n--- " + target + " ping statistics ---\n"
                  "3 packets transmitted, 3 packets received, 1 duplicates, 0% packet loss\n"
                  "round-trip min/avg/max = T/T/T ms\n"
                  "status=0\nReceive = 3\nLost = 0\n")
            << family;
        // Other ICMP messages are reported; for IPv6 only with -v (the kernel filters them else).
        EXPECT_EQ(r.err, family[0] == '4' ? "ping: warning: got ICMP 11 (Time Exceeded)\n" : "") << family;
        // The same event has another number in each protocol: Time Exceeded is ICMP type 11 and
        // ICMPv6 type 3.
        if (family[0] == '6') {
            RunResult verbose = run("$Q ping6 -v -c 3 " + target + " > /dev/null");
            EXPECT_EQ(verbose.err, "ping6: warning: got ICMP 3 (Time Exceeded)\n");
        }
        lab->stop(responder);
    }
}

TEST_F(Ping, BadInput)
{
    struct bad_case {
        const char *command;
        const char *out;
        const char *err;   // "Quillon": the usage display
        int status;
    };
    const std::string long_name(2000, 'a');
    // The table below holds char pointers, so the command and message with the long name have to
    // live in named strings that outlast it.
    const std::string long_name_command = "$Q ping -c 1 " + long_name;
    const std::string long_name_message = "ping: bad address '" + long_name + "'\n";
    // A target that cannot be resolved ends with status 0, while bad usage, a bad option value or
    // a bad -I source ends with 1. The size 65535 passes the range check but fails in sendto,
    // since with 8 bytes of ICMP header and 20 of IP header it exceeds the 65535 bytes of an IP
    // packet. Commands that look for the pid file save $? in s first, because test would replace
    // it.
    const bad_case cases[] = {
        {"$Q ping", "", "Quillon", 1},
        {long_name_command.c_str(), "", long_name_message.c_str(), 0},
        {"$Q ping -c 1 -s 65535 10.91.1.2", "PING 10.91.1.2 (10.91.1.2): 65535 data bytes\n",
         "ping: sendto: Message too long\n", 1},
        {"$Q ping a b", "", "Quillon", 1},
        {"$Q ping -q -v 10.91.1.2", "", "Quillon", 1},
        {"$Q ping -c abc 10.91.1.2", "", "ping: invalid number 'abc'\n", 1},
        {"$Q ping -s 70000 10.91.1.2", "", "ping: number 70000 is not in 0..65535 range\n", 1},
        {"$Q ping -I no-such-thing 10.91.1.2", "", "ping: bad address 'no-such-thing'\n", 1},
        {"$Q ping -I interface-name-of-twenty 10.91.1.2", "", "ping: bad address 'interface-name-of-twenty'\n", 1},
        {"$Q ping -i interface-name-of-twenty 10.91.1.2", "Interface not get address yet", "", 0},
        {"$Q ping -i hx9 10.91.1.2", "Interface not get address yet", "", 0},
        {"$Q ping -w no-such.test; s=$?; test -e /var/pingPid && echo pid file left; exit $s", "",
         "ping: bad address 'no-such.test'\n", 0},
        {"$Q ping -w ''; s=$?; test -e /var/pingPid && echo pid file left; exit $s", "", "ping: bad address ''\n", 0},
        {"$Q ping -c 1 -q 10.91.1.2:80", "", "ping: bad address '10.91.1.2:80'\n", 0},
        // An unwritable /var: no files, the run goes on.
        {"mount -o remount,ro /var; $Q ping -c 1 -q -w 10.91.1.2 | grep transmitted; ls /var",
         "1 packets transmitted, 1 packets received, 0% packet loss\ndns\n", "", 0},
    };
    for (const bad_case &c : cases) {
        RunResult r = run(c.command);
        EXPECT_EQ(r.out, c.out) << c.command;
        // For the usage display just the start of the text is compared, so its wording can change
        // without touching these cases.
        if (std::string(c.err) == "Quillon")
            EXPECT_EQ(r.err.rfind("Quillon", 0), 0u) << c.command << "\n" << r.err;
        else
            EXPECT_EQ(r.err, c.err) << c.command;
        EXPECT_EQ(r.status, c.status) << c.command;
    }
}

}  // namespace
