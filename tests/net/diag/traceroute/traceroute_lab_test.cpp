// traceroute and traceroute6 through a chain of real routers: network namespaces h - r1 - r2 - r3 - t
// made by lab.sh, the lab's names from a dnsmasq relay on h's loopback, reject rules and a small-MTU
// link in the routers. The prober runs in h with a private /etc/hosts, /etc/resolv.conf and /var.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <string>
#include <vector>

#include "run.h"

using namespace testing_support;

namespace {

// "command -v" is built into the shell, which is why this goes through system. The name is put in
// unquoted, so it has to be a plain word.
bool have(const char *program)
{
    return system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Round-trip times vary: "  0.123 ms" (traceroute) and "  0.0912 ms" (traceroute6) read "  T ms".
std::string without_times(const std::string &text)
{
    // Two spaces and a digit must come first, so stars and addresses stay as they are, and a mark
    // after the time survives: "  0.123 ms !N" becomes "  T ms !N". The class also takes exponents
    // such as 9e-05.
    return std::regex_replace(text, std::regex("  [0-9][0-9.e+-]* ms"), "  T ms");
}

// Owns one set of namespaces and its directory for the length of a test. The constructor builds
// them and records success in up_, and the destructor takes them down. Files under var are shared
// between both sides: a test reads and writes them through the directory, while the applet sees
// them as /var.
class Lab {
public:
    Lab()
    {
        // The process id separates test programs running at the same time, the counter separates
        // labs within one process. Process 1234 gets "trl1234_0", then "trl1234_1".
        static std::atomic<int> serial{0};
        prefix_ = "trl" + std::to_string(getpid()) + "_" + std::to_string(serial++);
        mkdir((dir_ / "var").c_str(), 0755);
        mkdir((dir_ / "bin").c_str(), 0755);
        // The link's name selects the applet, and probe picks the link by the first element of its
        // argv.
        for (const char *name : {"traceroute", "traceroute6"})
            symlink(build_path("quillon").c_str(), (dir_ / (std::string("bin/") + name)).c_str());
        // A constructor has no return value for a failure, so the script's status is kept for
        // NEED_LAB to assert on.
        up_ = run_program("/bin/bash", {"bash", lab_script(), "up", prefix_, dir_.path()}).status == 0;
    }
    // Runs even when the script's "up" failed, so "down" may meet a half-made lab. dir_ is
    // destroyed after this body and is therefore still there for the script.
    ~Lab() { run_program("/bin/bash", {"bash", lab_script(), "down", prefix_, dir_.path()}); }
    bool up() const { return up_; }
    const std::string &prefix() const { return prefix_; }
    std::string var(const std::string &name) const { return read_file(dir_ / ("var/" + name)); }
    bool var_exists(const std::string &name) const
    {
        return access((dir_ / ("var/" + name)).c_str(), F_OK) == 0;
    }
    // Called before probe, this leaves a file that the applet finds in its /var from the start.
    void write_var(const std::string &name, const std::string &content) const
    {
        write_file(dir_ / ("var/" + name), content);
    }

    // A command in namespace n (h r1 r2 r3 t), through the host's shell.
    RunResult in(const std::string &n, const std::string &command, int timeout_ms = 20000) const
    {
        // The namespaces carry the prefix, so n is the short name alone: "r1" becomes prefix_ +
        // "r1". The command reaches the shell unquoted, so redirections, globs and "&" work in it.
        RunOptions options;
        options.timeout_ms = timeout_ms;
        return run_program("/sbin/ip", {"ip", "netns", "exec", prefix_ + n, "sh", "-c", command},
                           options);
    }

    // The applet in h, as the management software starts it, with the lab's view of names and
    // its own /var; `before` runs first inside the same mount namespace.
    RunResult probe(const std::vector<std::string> &argv, int timeout_ms = 30000,
                    const std::string &before = "") const
    {
        // The mounts come first and alone: nothing may start before /var is the lab's own.
        std::string command = "set -e; mount --bind " + shell_quote(dir_ / "var") +
                              " /var; mount --bind " + shell_quote(dir_ / "etc-hosts") +
                              " /etc/hosts; mount --bind " + shell_quote(dir_ / "resolv.conf") +
                              " /etc/resolv.conf; " + before + " exec";
        // With "set -e" a failed mount ends the shell before the applet could write to the host's
        // /var. The text in before is followed directly by exec, so it has to end in ";" or "&"
        // unless it is empty. exec puts the applet in the shell's place, and its status is what
        // run_program returns.
        command.append(" ").append(shell_quote(dir_ / ("bin/" + argv.front())));
        // Quoting each argument lets it pass through "sh -c" unchanged. Index 0 is skipped because
        // the link's path has replaced it.
        for (size_t i = 1; i < argv.size(); ++i)
            command.append(" ").append(shell_quote(argv[i]));
        RunOptions options;
        options.timeout_ms = timeout_ms;
        // Private propagation keeps the three bind mounts inside this run's mount namespace, so
        // the host's /var and /etc files are untouched and every probe starts afresh.
        return run_program("/sbin/ip", {"ip", "netns", "exec", prefix_ + "h", "unshare", "-m",
                                        "--propagation", "private", "sh", "-c", command},
                           options);
    }

    // Adds one rule to the router's forward hook; the rule may also drop, as several tests do. The
    // hook sees packets about to be passed on, after their hop limit was checked, so the router
    // still answers probes that expire at it. The inet family covers IPv4 and IPv6. The command's
    // result is not looked at here.
    void nft_reject(const std::string &router, const std::string &rule) const
    {
        in(router, "nft add table inet f && nft add chain inet f fw '{ type filter hook forward "
                   "priority 0; }' && nft add rule inet f fw " + rule);
    }

private:
    static std::string lab_script() { return source_path("tests/net/diag/traceroute/lab.sh"); }
    TempDir dir_;
    std::string prefix_;
    bool up_ = false;
};

// Skips when a tool or the rights are missing, but fails when the lab itself does not come up.
// Both leave by returning, so this belongs directly in a test body, and it declares the variable
// there, so it cannot sit under an if. The caller supplies the last semicolon.
#define NEED_LAB(lab)                                                                \
    if (!can_unshare() || !have("dnsmasq") || !have("nft") || !have("ip"))          \
        GTEST_SKIP() << "needs root, ip, nft and dnsmasq";                           \
    Lab lab;                                                                         \
    ASSERT_TRUE(lab.up()) << "the lab could not be made"

// Index i is the hop with ttl i + 1. Each address is the far end of link i + 1, the side a probe
// arrives on.
const char *const hop_names[] = {"r1.lab (10.90.1.2)", "r2.lab (10.90.2.2)", "r3.lab (10.90.3.2)",
                                 "target.lab (10.90.4.2)"};

}  // namespace

TEST(TracerouteLab, NamesEveryHopUpToTheTarget)
{
    NEED_LAB(lab);
    // This applet's -w counts milliseconds, so each probe may wait three seconds.
    RunResult r = lab.probe({"traceroute", "-w", "3000", "target.lab"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string expected = "traceroute to target.lab (10.90.4.2), 30 hops max, 38 byte packets\n";
    for (int i = 0; i < 4; ++i)
        expected.append(" ").append(std::to_string(i + 1)).append("  ").append(hop_names[i]).append(
            "  T ms  T ms  T ms\n");
    EXPECT_EQ(without_times(r.out), expected);
    EXPECT_EQ(r.err, "");
}

// out is compared with the whole of standard output after the times have been replaced.
struct ProbeCase {
    const char *name;
    std::vector<std::string> argv;
    std::string out;   // with "  T ms" for every time
};

class TracerouteOptions : public testing::TestWithParam<ProbeCase> {};

// Each case builds and removes a lab of its own, so no setting carries over to the next.
TEST_P(TracerouteOptions, ShapeTheLines)
{
    NEED_LAB(lab);
    const ProbeCase &c = GetParam();
    RunResult r = lab.probe(c.argv);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(without_times(r.out), c.out) << r.err;
}

// With -f 2 -m 3 the numbering starts at 2 and the run stops short of the target. In
// reply_ttl_and_size the answer of r1 arrives with ttl 64, while that of r2 has passed r1 and
// arrives with 63. The heading names a source when -s is given, but not for -i.
INSTANTIATE_TEST_SUITE_P(Lab, TracerouteOptions, testing::Values(
    ProbeCase{"numeric", {"traceroute", "-n", "10.90.4.2"},
        "traceroute to 10.90.4.2 (10.90.4.2), 30 hops max, 38 byte packets\n"
        " 1  10.90.1.2  T ms  T ms  T ms\n 2  10.90.2.2  T ms  T ms  T ms\n"
        " 3  10.90.3.2  T ms  T ms  T ms\n 4  10.90.4.2  T ms  T ms  T ms\n"},
    ProbeCase{"icmp_echo", {"traceroute", "-I", "-n", "-q", "2", "10.90.4.2"},
        "traceroute to 10.90.4.2 (10.90.4.2), 30 hops max, 38 byte packets\n"
        " 1  10.90.1.2  T ms  T ms\n 2  10.90.2.2  T ms  T ms\n"
        " 3  10.90.3.2  T ms  T ms\n 4  10.90.4.2  T ms  T ms\n"},
    ProbeCase{"first_and_max_ttl", {"traceroute", "-n", "-q", "1", "-f", "2", "-m", "3", "10.90.4.2"},
        "traceroute to 10.90.4.2 (10.90.4.2), 3 hops max, 38 byte packets\n"
        " 2  10.90.2.2  T ms\n 3  10.90.3.2  T ms\n"},
    ProbeCase{"reply_ttl_and_size", {"traceroute", "-n", "-l", "-q", "1", "-m", "2", "10.90.4.2", "100"},
        "traceroute to 10.90.4.2 (10.90.4.2), 2 hops max, 100 byte packets\n"
        " 1  10.90.1.2  T ms (64)\n 2  10.90.2.2  T ms (63)\n"},
    ProbeCase{"source_and_port", {"traceroute", "-n", "-q", "1", "-s", "10.90.1.1", "-p", "40000", "10.90.4.2"},
        "traceroute to 10.90.4.2 (10.90.4.2) from 10.90.1.1, 30 hops max, 38 byte packets\n"
        " 1  10.90.1.2  T ms\n 2  10.90.2.2  T ms\n 3  10.90.3.2  T ms\n 4  10.90.4.2  T ms\n"},
    ProbeCase{"interface", {"traceroute", "-n", "-q", "1", "-i", "x1", "-m", "1", "10.90.4.2"},
        "traceroute to 10.90.4.2 (10.90.4.2), 1 hops max, 38 byte packets\n"
        " 1  10.90.1.2  T ms\n"}),
    [](const testing::TestParamInfo<ProbeCase> &info) { return std::string(info.param.name); });

// line is what follows the first three hops, the " 4 " line. It shows r3's address because r3
// sends the rejection in place of the target.
struct RejectCase {
    const char *name;
    const char *rule;   // in r3's forward chain
    std::string line;   // the third hop
};

class TracerouteUnreachable : public testing::TestWithParam<RejectCase> {};

TEST_P(TracerouteUnreachable, MarksTheAnswerAndEndsTheRun)
{
    NEED_LAB(lab);
    const RejectCase &c = GetParam();
    // The rule has to be in place before the trace starts, as hop 4 depends on it.
    lab.nft_reject("r3", c.rule);
    RunResult r = lab.probe({"traceroute", "-n", "10.90.4.2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(without_times(r.out),
              "traceroute to 10.90.4.2 (10.90.4.2), 30 hops max, 38 byte packets\n"
              " 1  10.90.1.2  T ms  T ms  T ms\n 2  10.90.2.2  T ms  T ms  T ms\n"
              " 3  10.90.3.2  T ms  T ms  T ms\n" + c.line);
}

// Each ICMP code has its own mark: !N for network, !H for host, !P for protocol and !A for
// administratively prohibited. The rules name the target's address, so other traffic through r3
// still passes.
INSTANTIATE_TEST_SUITE_P(Lab, TracerouteUnreachable, testing::Values(
    RejectCase{"network", "ip daddr 10.90.4.2 reject with icmp type net-unreachable",
               " 4  10.90.3.2  T ms !N  T ms !N  T ms !N\n"},
    RejectCase{"host", "ip daddr 10.90.4.2 reject with icmp type host-unreachable",
               " 4  10.90.3.2  T ms !H  T ms !H  T ms !H\n"},
    RejectCase{"protocol", "ip daddr 10.90.4.2 reject with icmp type prot-unreachable",
               " 4  10.90.3.2  T ms !P  T ms !P  T ms !P\n"},
    RejectCase{"administrative", "ip daddr 10.90.4.2 reject with icmp type admin-prohibited",
               " 4  10.90.3.2  T ms !A  T ms !A  T ms !A\n"}),
    [](const testing::TestParamInfo<RejectCase> &info) { return std::string(info.param.name); });

TEST(TracerouteLab, FragmentationNeededGivesThePathMtu)
{
    NEED_LAB(lab);
    // A 1400-byte probe that may not be fragmented (-F) no longer fits this link. Probes with ttl
    // 1 and 2 expire before reaching it, so the error first shows at hop 3, sent by r2 and
    // carrying 1280.
    lab.in("r2", "ip link set dev x3 mtu 1280");
    RunResult r = lab.probe({"traceroute", "-n", "-F", "-q", "2", "10.90.4.2", "1400"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(without_times(r.out),
              "traceroute to 10.90.4.2 (10.90.4.2), 30 hops max, 1400 byte packets\n"
              " 1  10.90.1.2  T ms  T ms\n 2  10.90.2.2  T ms  T ms\n"
              " 3  10.90.2.2  T ms !F-1280  T ms !F-1280\n");
}

// r2 drops the probes it would forward: from the third hop on every probe goes unanswered.
TEST(TracerouteLab, UnansweredProbesAndTheResultFile)
{
    NEED_LAB(lab);
    // The destination port rises with each probe, so the rule covers the range from 33434 up
    // rather than one port.
    lab.nft_reject("r2", "ip daddr 10.90.4.2 udp dport 33434-65535 drop");
    // Hops 3 and 4 with two probes each leave four unanswered, each waiting 200 ms.
    RunResult r = lab.probe({"traceroute", "-D", "-q", "2", "-w", "200", "-m", "4", "target.lab"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(without_times(r.out),
              "traceroute to target.lab (10.90.4.2), 4 hops max, 38 byte packets\n"
              " 1  r1.lab (10.90.1.2)  T ms  T ms\n 2  r2.lab (10.90.2.2)  T ms  T ms\n"
              " 3  * *\n 4  * *\n");
    const std::string stats = lab.var("TRStats");
    // A silent hop is still recorded, with stars for name and address and 0 for each time, so the
    // file holds four records, as its count says.
    const std::regex shape(
        "0\nResponseTime: ([0-9]+) ms\nRouteHopsNumber:4\n"
        "hop: 1\nHopHost: r1.lab\nHopHostAddress: 10.90.1.2\nHopErrorCode: 0\nHopRTTimes: [0-9]+,[0-9]+\n"
        "hop: 2\nHopHost: r2.lab\nHopHostAddress: 10.90.2.2\nHopErrorCode: 0\nHopRTTimes: [0-9]+,[0-9]+\n"
        "hop: 3\nHopHost: \\*\nHopHostAddress: \\*\nHopErrorCode: 0\nHopRTTimes: 0,0\n"
        "hop: 4\nHopHost: \\*\nHopHostAddress: \\*\nHopErrorCode: 0\nHopRTTimes: 0,0\n");
    // The match results point into stats, so stats must be a variable that outlives m. An
    // assertion is used because m[1] means nothing without a match.
    std::smatch m;
    ASSERT_TRUE(std::regex_match(stats, m, shape)) << stats;
    EXPECT_GE(std::stoul(m[1]), 4 * 200u);   // four unanswered probes count their whole wait
    // The process id file and the temporary result file must be gone once the run has ended.
    EXPECT_FALSE(lab.var_exists("TRPid"));
    EXPECT_FALSE(lab.var_exists("TRStatsTmp"));
}

// A reader polling the result file during the run sees whole files only, and a file left from an
// earlier run is continued (counting only the records it really holds).
TEST(TracerouteLab, ResultFileIsAlwaysWholeAndContinued)
{
    NEED_LAB(lab);
    // The header claims 7 hops while a single record follows. The number 9 tells the old record
    // apart from the new hops 1 to 4.
    lab.write_var("TRStats", "0\nResponseTime: 5 ms\nRouteHopsNumber:7\n"
                             "hop: 9\nHopHost: old\nHopHostAddress: 1.2.3.4\nHopErrorCode: 0\n"
                             "HopRTTimes: 1,2,3\n");
    // Polls from the moment TRPid appears until it goes, with a limit on the rounds. A whole file
    // has three header lines and five per record, so five records give 28 lines and (28 - 3) % 5
    // is 0. The command substitution strips the final newline and printf puts it back, keeping the
    // count right. Anything else leaves a note in /var/seen. The closing "&" lets the applet start
    // beside the loop.
    const std::string reader =
        "( while [ ! -e /var/TRPid ]; do :; done; i=0; "
        "while [ -e /var/TRPid ] && [ $i -lt 100000 ]; do i=$((i+1)); "
        "c=$(cat /var/TRStats 2>/dev/null) || continue; "
        "n=$(printf '%s\\n' \"$c\" | wc -l); "
        "case \"$c\" in *RouteHopsNumber*) ;; *) echo partial >> /var/seen;; esac; "
        "[ $(( (n - 3) % 5 )) -eq 0 ] || echo torn $n >> /var/seen; done ) & ";
    RunResult r = lab.probe({"traceroute", "-D", "-n", "-q", "1", "-z", "0", "10.90.4.2"}, 30000,
                            reader);
    EXPECT_EQ(r.status, 0) << r.err;
    // Gives the reader time to finish its last round before its notes are looked for.
    sleep(1);
    EXPECT_FALSE(lab.var_exists("seen")) << lab.var("seen");
    const std::string stats = lab.var("TRStats");
    EXPECT_EQ(stats.substr(0, 2), "0\n");
    // One old record and four new ones make 5, not 7 + 4, and the old record stays directly behind
    // the header.
    EXPECT_NE(stats.find("RouteHopsNumber:5\nhop: 9\nHopHost: old\n"), std::string::npos) << stats;
    // With -n no name is looked up, so HopHost is empty while the address is filled in.
    EXPECT_NE(stats.find("hop: 4\nHopHost: \nHopHostAddress: 10.90.4.2\nHopErrorCode: 0\nHopRTTimes: "),
              std::string::npos) << stats;
}

TEST(TracerouteLab, ForeignIcmpDoesNotStretchTheWait)
{
    NEED_LAB(lab);
    if (!have("ping"))
        GTEST_SKIP() << "needs ping for the noise";
    // r1 still answers at ttl 1 but forwards no probe, so a trace starting at ttl 2 gets no answer
    // of its own.
    lab.nft_reject("r1", "ip daddr 10.90.4.2 udp dport 33434-65535 drop");
    // r1 floods h with echo requests for the whole run; every one reaches the prober's raw socket.
    RunResult noise_start = lab.in("r1", "ping -q -f -w 30 10.90.1.1 >/dev/null 2>&1 & echo $!");
    // Two hops of three probes at 1000 ms come to about 6 seconds, well under the limit of 20. If
    // each foreign packet restarted the wait, the flood would hold the run until that limit.
    RunResult r = lab.probe({"traceroute", "-n", "-q", "3", "-w", "1000", "-m", "3", "-f", "2",
                             "10.90.4.2"}, 20000);
    // The shell printed the background ping's process id, which is all that out holds. The ping's
    // own limit of 30 seconds ends it in case this kill does not.
    lab.in("r1", "kill " + noise_start.out);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "traceroute to 10.90.4.2 (10.90.4.2), 3 hops max, 38 byte packets\n"
                     " 2  * * *\n 3  * * *\n");
}

TEST(TracerouteLab, IPv6OnlyHostIsHandedToTraceroute6)
{
    NEED_LAB(lab);
    // The IPv4 side reports a bad host and status 1, yet the IPv6 trace has run: its hop lines are
    // in diagTraceres.txt, not on standard output.
    RunResult r = lab.probe({"traceroute", "-D", "-q", "1", "v6only.lab"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "traceroute: bad host 'v6only.lab' \n");
    EXPECT_EQ(without_times(lab.var("diagTraceres.txt")),
              " 1  r1.lab (fd90:1::2)  T ms\n 2  r2.lab (fd90:2::2)  T ms\n"
              " 3  r3.lab (fd90:3::2)  T ms\n 4  target.lab (fd90:4::2)  T ms\n");
    EXPECT_FALSE(lab.var_exists("TRPid"));
}

TEST(TracerouteLab, UnknownHostIsFatal)
{
    NEED_LAB(lab);
    RunResult r = lab.probe({"traceroute", "nosuch.lab"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "traceroute: bad host 'nosuch.lab' \n");
    // The 32 characters end at the colon; the reason after it is left open.
    EXPECT_EQ(r.err.substr(0, 32), "traceroute: bad host nosuch.lab:") << r.err;
}

TEST(TracerouteLab, SeveralAddressesWarnAndTakeTheFirst)
{
    NEED_LAB(lab);
    RunResult r = lab.probe({"traceroute", "-n", "-q", "1", "-m", "1", "multi.lab"});
    EXPECT_EQ(r.status, 0);
    // The text stops before the address, since the order in which the name's addresses arrive is
    // not fixed by the test.
    EXPECT_NE(r.err.find("traceroute: warning: multi.lab has multiple addresses; using "),
              std::string::npos) << r.err;
}

// Loose source routing through r1: the option travels in the probe's own header, counted in its
// header length, and hosts that accept source routes forward it and route the answers back.
TEST(TracerouteLab, LooseSourceRouteIsWellFormed)
{
    NEED_LAB(lab);
    // The loop runs on every node, and the glob is expanded inside each namespace, so it reaches
    // that node's own interfaces. Forward path and return path both need the setting.
    for (const char *n : {"h", "r1", "r2", "r3", "t"})
        lab.in(n, "for f in /proc/sys/net/ipv4/conf/*/accept_source_route; do echo 1 > $f; done");
    RunResult r = lab.probe({"traceroute", "-n", "-q", "1", "-g", "10.90.1.2", "10.90.4.2"});
    EXPECT_EQ(r.status, 0) << r.err;
    // One gateway adds 8 bytes of option to the 38-byte default, hence 46 in the heading. The hops
    // are the same as without the option, because r1 is on the way anyway.
    EXPECT_EQ(without_times(r.out),
              "traceroute to 10.90.4.2 (10.90.4.2), 30 hops max, 46 byte packets\n"
              " 1  10.90.1.2  T ms\n 2  10.90.2.2  T ms\n 3  10.90.3.2  T ms\n 4  10.90.4.2  T ms\n");
}

TEST(Traceroute6Lab, TracesTheChain)
{
    NEED_LAB(lab);
    RunResult r = lab.probe({"traceroute6", "-n", "-q", "2", "fd90:4::2"});
    EXPECT_EQ(r.status, 0);
    // The heading goes to standard error here, unlike in traceroute, and names the source address
    // without being asked.
    EXPECT_EQ(r.err, "traceroute to fd90:4::2 (fd90:4::2) from fd90:1::1, 30 hops max, 16 byte packets\n");
    EXPECT_EQ(without_times(r.out), " 1  fd90:1::2  T ms  T ms\n 2  fd90:2::2  T ms  T ms\n"
                                    " 3  fd90:3::2  T ms  T ms\n 4  fd90:4::2  T ms  T ms\n");
}

TEST(Traceroute6Lab, UnansweredAndNamedHops)
{
    NEED_LAB(lab);
    // A single port is enough here: these probes are told apart by the identifier and sequence in
    // their payload, not by the port.
    lab.nft_reject("r2", "ip6 daddr fd90:4::2 udp dport 33434 drop");
    // -w counts seconds in this applet and 2 is the smallest it takes, so the silent third hop
    // costs about two seconds.
    RunResult r = lab.probe({"traceroute6", "-q", "1", "-w", "2", "-m", "3", "target.lab", "40"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "traceroute to target.lab (fd90:4::2) from fd90:1::1, 3 hops max, 40 byte packets\n");
    EXPECT_EQ(without_times(r.out), " 1  r1.lab (fd90:1::2)  T ms\n 2  r2.lab (fd90:2::2)  T ms\n 3  *\n");
}

TEST(Traceroute6Lab, UnreachableAnswersEndTheRun)
{
    NEED_LAB(lab);
    // "no-route" is code 0 of the ICMPv6 unreachable error and is shown as !N. As in the IPv4
    // case, r3 answers both for ttl 3 and for the target.
    lab.nft_reject("r3", "ip6 daddr fd90:4::2 reject with icmpv6 type no-route");
    RunResult r = lab.probe({"traceroute6", "-n", "fd90:4::2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(without_times(r.out), " 1  fd90:1::2  T ms  T ms  T ms\n 2  fd90:2::2  T ms  T ms  T ms\n"
                                    " 3  fd90:3::2  T ms  T ms  T ms\n"
                                    " 4  fd90:3::2  T ms !N  T ms !N  T ms !N\n");
}

// -v dumps each probe (16-bit words, eight a line, an odd last byte alone) and tells each answer's
// size and destination.
TEST(TracerouteLab, VerboseDumpsTheProbes)
{
    NEED_LAB(lab);
    RunResult r = lab.probe({"traceroute", "-v", "-n", "-q", "1", "-m", "1", "10.90.4.2", "39"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::regex shape(
        "traceroute to 10\\.90\\.4\\.2 \\(10\\.90\\.4\\.2\\), 1 hops max, 39 byte packets\n"
        " 1 \\[ 39 bytes\n"
        "\t 4500 0027 [0-9a-f]{4} 0000 0111 [0-9a-f]{4} 0a5a 0101\n"
        "\t 0a5a 0402 [0-9a-f]{4} [0-9a-f]{4} 0013 [0-9a-f]{4} 0101 0000\n"
        "\t 0000 0000 0000 00\\]\n"
        " 10\\.90\\.1\\.2 47 bytes to 10\\.90\\.1\\.1  [0-9]+\\.[0-9]{3} ms\n");
    EXPECT_TRUE(std::regex_match(r.out, shape)) << r.out;
}

// A /var that cannot be written costs the result file, not the trace.
TEST(TracerouteLab, UnwritableVarLeavesTheTraceWhole)
{
    NEED_LAB(lab);
    // The remount runs after the bind mounts and inside the same mount namespace, so it makes just
    // this run's view of /var read-only.
    RunResult r = lab.probe({"traceroute", "-D", "-n", "-q", "1", "10.90.4.2"}, 30000,
                            "mount -o remount,bind,ro /var;");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(without_times(r.out), "traceroute to 10.90.4.2 (10.90.4.2), 30 hops max, 38 byte packets\n"
                                    " 1  10.90.1.2  T ms\n 2  10.90.2.2  T ms\n"
                                    " 3  10.90.3.2  T ms\n 4  10.90.4.2  T ms\n");
    // Read through the lab's directory, not through the applet's /var, so this shows that no file
    // reached the disk.
    EXPECT_FALSE(lab.var_exists("TRStats"));
}
