// traceroute and traceroute6 refusing bad command lines with their own messages and statuses,
// each run inside a network namespace of its own (nothing reaches the host's network).
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

#include "run.h"

using namespace testing_support;

namespace {

// The applet started through a link of its name, in a network namespace with only a loopback.
RunResult isolated(const std::vector<std::string> &argv)
{
    // This local stays in scope until run_program has returned, so the link inside it exists for
    // the whole run.
    TempDir dir;
    const std::string link = dir / argv.front();
    symlink(build_path("quillon").c_str(), link.c_str());
    // A fresh network namespace has its loopback down, hence the ip call before the applet starts.
    // The second "sh" becomes $0 and the link $1, so "$@" expands to the link and its arguments
    // with no further quoting. exec replaces the shell, which makes the applet's exit status the
    // one reported.
    std::vector<std::string> command = {"unshare", "-n", "sh", "-c",
                                        "ip link set lo up; exec \"$@\"", "sh", link};
    // The first element is skipped because the link's path already takes its place. argv must not
    // be empty.
    command.insert(command.end(), argv.begin() + 1, argv.end());
    return run_program("/usr/bin/unshare", command);
}

// One refused command line. Standard output is compared whole, standard error by its beginning
// only, so an empty err_start accepts anything there.
struct ArgumentCase {
    const char *name;
    std::vector<std::string> argv;
    std::string out;
    std::string err_start;   // standard error starts with this
    int status;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ArgumentCase. Failures then show the case's name instead of its raw bytes.
void PrintTo(const ArgumentCase &c, std::ostream *os)
{
    *os << c.name;
}

class TracerouteArguments : public testing::TestWithParam<ArgumentCase> {};

TEST_P(TracerouteArguments, AreRefused)
{
    // GTEST_SKIP returns from the test body, so nothing below runs without the right to unshare.
    if (!can_unshare())
        GTEST_SKIP() << "needs root";
    const ArgumentCase &c = GetParam();
    RunResult r = isolated(c.argv);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    // substr stops at the end of a shorter text, so too little output fails the comparison instead
    // of throwing.
    EXPECT_EQ(r.err.substr(0, c.err_start.size()), c.err_start) << r.err;
}

// Numeric cases sit just outside a limit. One gateway raises the smallest packet from 38 to 46
// bytes, so 45 is refused there although it would pass without -g. checksums_off_warns also fixes
// the order: the warning precedes the ttl complaint. The names become test names, so they need to
// be unique here and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Traceroute, TracerouteArguments, testing::Values(
    ArgumentCase{"no_host", {"traceroute"}, "", "Quillon vv1.9.1 (2014-08-20 12:30:05 CST) multi-call binary\n\nUsage: traceroute ", 1},
    ArgumentCase{"three_arguments", {"traceroute", "a", "40", "x"}, "",
                 "Quillon vv1.9.1 (2014-08-20 12:30:05 CST) multi-call binary\n\nUsage: traceroute ", 1},
    ArgumentCase{"first_above_max", {"traceroute", "-f", "9", "-m", "5", "127.0.0.1"}, "",
                 "traceroute: first ttl (9) may not be greater than max ttl (5)\n", 1},
    ArgumentCase{"nine_gateways", {"traceroute", "-g", "1.1.1.1", "-g", "1.1.1.2", "-g", "1.1.1.3",
                 "-g", "1.1.1.4", "-g", "1.1.1.5", "-g", "1.1.1.6", "-g", "1.1.1.7", "-g", "1.1.1.8",
                 "-g", "1.1.1.9", "127.0.0.1"}, "", "traceroute: no more than 8 gateways\n", 1},
    ArgumentCase{"max_ttl_out_of_range", {"traceroute", "-m", "256", "127.0.0.1"}, "",
                 "traceroute: number 256 is not in 1..255 range\n", 1},
    ArgumentCase{"wait_below_two", {"traceroute", "-w", "1", "127.0.0.1"}, "",
                 "traceroute: number 1 is not in 2..86400 range\n", 1},
    ArgumentCase{"packet_too_small", {"traceroute", "127.0.0.1", "37"}, "",
                 "traceroute: number 37 is not in 38..32768 range\n", 1},
    ArgumentCase{"packet_too_large_with_gateway", {"traceroute", "-g", "127.0.0.1", "127.0.0.1", "45"},
                 "", "traceroute: number 45 is not in 46..32768 range\n", 1},
    ArgumentCase{"checksums_off_warns", {"traceroute", "-x", "-f", "2", "-m", "1", "127.0.0.1"}, "",
                 "traceroute: warning: ip checksums disabled\ntraceroute: first ttl", 1},
    ArgumentCase{"interface_missing", {"traceroute", "-i", "nosuch0", "127.0.0.1"},
                 "traceroute: can't find interface nosuch0 \n", "traceroute: can't find interface nosuch0\n", 1}),
    [](const testing::TestParamInfo<ArgumentCase> &info) { return std::string(info.param.name); });

// The same test body runs for the second applet, whose complaints still begin with "traceroute:".
// Sizes 15 and 65535 lie one step outside the accepted 16 to 65534. no_host may appear in both
// lists because the instantiation prefix keeps the test names apart.
INSTANTIATE_TEST_SUITE_P(Traceroute6, TracerouteArguments, testing::Values(
    ArgumentCase{"banner", {"traceroute6", "-V"}, "traceroute6 utility, tessaly-ss020927\n", "", 0},
    ArgumentCase{"no_host", {"traceroute6"}, "",
                 "Usage: traceroute6 [-dnrvV] [-m max_ttl] [-p port#] [-q nqueries]\n"
                 "\t[-s src_addr] [-t tos] [-w wait] host [data size]\n", 1},
    ArgumentCase{"tos_is_usage", {"traceroute6", "-t", "4", "::1"}, "", "Usage: traceroute6 ", 1},
    ArgumentCase{"max_ttl_one", {"traceroute6", "-m", "1", "::1"}, "", "traceroute: max ttl must be >1.\n", 1},
    ArgumentCase{"max_ttl_above_255", {"traceroute6", "-m", "256", "::1"}, "",
                 "traceroute: max ttl must be <256.\n", 1},
    ArgumentCase{"wait_one", {"traceroute6", "-w", "1", "::1"}, "", "traceroute: wait must be >1 sec.\n", 1},
    ArgumentCase{"no_probes", {"traceroute6", "-q", "0", "::1"}, "", "traceroute: nprobes must be >0.\n", 1},
    ArgumentCase{"port_zero", {"traceroute6", "-p", "0", "::1"}, "", "traceroute: port must be >0.\n", 1},
    ArgumentCase{"port_beyond_16_bits", {"traceroute6", "-p", "65536", "::1"}, "",
                 "traceroute: port must be >0.\n", 1},
    ArgumentCase{"size_too_small", {"traceroute6", "::1", "15"}, "",
                 "traceroute: packet size must be 16 <= s < 65535.\n", 1},
    ArgumentCase{"size_too_large", {"traceroute6", "::1", "65535"}, "",
                 "traceroute: packet size must be 16 <= s < 65535.\n", 1},
    ArgumentCase{"unknown_host", {"traceroute6", "nosuch.invalid"}, "",
                 "traceroute: unknown host nosuch.invalid\n", 1},
    ArgumentCase{"source_not_ipv6", {"traceroute6", "-s", "10.0.0.1", "::1"},
                 "traceroute: unknown addr 10.0.0.1\n", "", 1}),
    [](const testing::TestParamInfo<ArgumentCase> &info) { return std::string(info.param.name); });

// A size of 0 means the default 16 bytes; the trace of the loopback ends at the first hop.
TEST(Traceroute6Arguments, SizeZeroMeansSixteen)
{
    // The trace needs its own namespace too, so the same condition applies.
    if (!can_unshare())
        GTEST_SKIP() << "needs root";
    RunResult r = isolated({"traceroute6", "-n", "-q", "1", "::1", "0"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The heading goes to standard error and the hop lines to standard output, so each stream is
    // checked separately.
    EXPECT_EQ(r.err, "traceroute to ::1 (::1) from ::1, 30 hops max, 16 byte packets\n");
    // These eight characters end just before the round-trip time, which differs from run to run.
    EXPECT_EQ(r.out.substr(0, 8), " 1  ::1 ");
}

}  // namespace
