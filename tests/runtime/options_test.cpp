// The option parser: each form of the rules, arguments, lists, counters and clusters.
#include "runtime/runtime.h"
#include "run.h"

#include <getopt.h>
#include <gtest/gtest.h>

using namespace testing_support;

namespace {

std::vector<char *> make_argv(std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

struct RuleCase {
    const char *optstring;
    const char *rules;
    std::vector<std::string> args;
    int64_t mask;   // -1: a usage error
};

std::ostream &operator<<(std::ostream &os, const RuleCase &c)
{
    os << '"' << c.optstring << "\" rules \"" << c.rules << "\":";
    for (const std::string &a : c.args)
        os << ' ' << a;
    return os;
}

class OptionRules : public testing::TestWithParam<RuleCase> {};

// Each case runs in a child: a usage error ends the process with the usage display.
TEST_P(OptionRules, GiveTheMaskOrTheUsage)
{
    const RuleCase &c = GetParam();
    RunResult r = run_in_child([&] {
        running_applet_name = "ls";
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "prog");
        std::vector<char *> argv = make_argv(args);
        char *arguments[8] = {};
        uint32_t mask = parse_options(argv.data(), c.optstring, c.rules, &arguments[0], &arguments[1],
                                      &arguments[2], &arguments[3], &arguments[4], &arguments[5],
                                      &arguments[6], &arguments[7]);
        printf("%u", mask);
        return mask == option_mask ? 0 : 3;
    });
    if (c.mask < 0) {
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("\nUsage: ls "), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    } else {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, std::to_string(c.mask));
        EXPECT_EQ(r.err, "");
    }
}

// Bits: cp p0 d1 R2 f3 i4 l5 s6 a7 r8 P9 H10 L11; ping q0 v1 c2 W3 i4 w5 s6 I7 t8 4:9 6:10.
constexpr const char *cp_options = "pdRfilsarPHL";
constexpr const char *cp_rules = "-2:l--s:s--l:Pd:rRd:Rd:apdR";
constexpr const char *ping_options = "qvc:W:i:ws:I:t:46";
constexpr const char *ping_rules = "=1:q--v:v--q";

INSTANTIATE_TEST_SUITE_P(
    Runtime, OptionRules,
    testing::Values(
        // Cancelling each other: the later one wins, also inside one cluster.
        RuleCase{"fiRr", "f-i:i-f", {"-fi"}, 2}, RuleCase{"fiRr", "f-i:i-f", {"-if"}, 1},
        RuleCase{"fiRr", "f-i:i-f", {"-f", "-R", "-i"}, 6},
        // Implications and exclusions.
        RuleCase{cp_options, cp_rules, {"-a", "x", "y"}, 0x87},
        RuleCase{cp_options, cp_rules, {"-r", "x", "y"}, 0x106},
        RuleCase{cp_options, cp_rules, {"-P", "x", "y"}, 0x202},
        RuleCase{cp_options, cp_rules, {"-l", "-s", "x", "y"}, -1},
        RuleCase{cp_options, cp_rules, {"-s", "-l", "x", "y"}, -1},
        RuleCase{cp_options, cp_rules, {"-l", "-l", "x", "y"}, 0x20},
        // Operand counts.
        RuleCase{cp_options, cp_rules, {"x"}, -1},
        RuleCase{ping_options, ping_rules, {"host"}, 0},
        RuleCase{ping_options, ping_rules, {}, -1},
        RuleCase{ping_options, ping_rules, {"a", "b"}, -1},
        RuleCase{ping_options, ping_rules, {"-c", "3", "-4", "host"}, 0x204},
        RuleCase{ping_options, ping_rules, {"-q", "-v", "host"}, -1},
        RuleCase{ping_options, ping_rules, {"host", "-c"}, -1},   // missing argument
        RuleCase{"ab", "?1", {"x"}, 0}, RuleCase{"ab", "?1", {"x", "y"}, -1},
        RuleCase{"ab", "?", {"x", "y"}, 0},   // "?" without a digit does nothing
        // Preset bits.
        RuleCase{"ab", "a-", {}, 1}, RuleCase{"ab", "a-", {"-b"}, 3},
        RuleCase{"ab", "a-", {"-a"}, -1}, RuleCase{"ab", "b-:a", {"-a"}, 3},
        // The global required set and per-option requirements.
        RuleCase{"abc", "a:b", {}, -1}, RuleCase{"abc", "a:b", {"-b"}, 2},
        RuleCase{"abc", "a?b", {"-a"}, -1}, RuleCase{"abc", "a?b", {"-a", "-b"}, 3},
        RuleCase{"abc", "a?b", {"-c"}, 4},
        // "-" after "?" goes back to the off set: -a clears b and requires nothing.
        RuleCase{"abc", "a?-b", {"-b", "-a"}, 1},
        // Toggles.
        RuleCase{"x", "x-x", {"-x", "-x"}, 0}, RuleCase{"x", "x-x", {"-xxx"}, 1},
        // Forms naming letters that are no options have no effect.
        RuleCase{"ab", "z-a:bz", {"-a", "-b"}, 3},
        // Unknown letters.
        RuleCase{"ab", "", {"-z"}, -1}, RuleCase{"ab", "", {"--help"}, -1},
        // Digits and other characters are option letters too.
        RuleCase{"46", "", {"-6"}, 2},
        // A leading "+" is no letter; the C library stops at the first operand.
        RuleCase{"+ab", "", {"-b"}, 2}, RuleCase{"+ab", "?1", {"x", "-a"}, -1}));

TEST(ParseOptions, ArgumentsGoWhereAskedLastOneWins)
{
    std::vector<std::string> args = {"date", "-s", "x", "-u", "-s", "y", "-d", "z", "op"};
    std::vector<char *> argv = make_argv(args);
    char *s = nullptr, *d = nullptr, *r = nullptr, *D = nullptr;
    list_node *I = nullptr;
    uint32_t mask = parse_options(argv.data(), "Rs:ud:r:I::D:", "I::", &s, &d, &r, &I, &D);
    EXPECT_EQ(mask, 0x2u | 0x4u | 0x8u);
    EXPECT_STREQ(s, "y");
    EXPECT_STREQ(d, "z");
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(optind, 8);
    EXPECT_STREQ(argv[optind], "op");
}

TEST(ParseOptions, ListOptionsCollectInOrder)
{
    std::vector<std::string> args = {"traceroute", "-g", "a", "-x", "-g", "b", "-x", "host"};
    std::vector<char *> argv = make_argv(args);
    char *t = nullptr, *i = nullptr, *m = nullptr, *p = nullptr, *q = nullptr, *s = nullptr,
         *w = nullptr, *z = nullptr, *f = nullptr;
    list_node *gateways = nullptr;
    uint32_t mask = parse_options(argv.data(), "FIlnrdvxt:i:m:p:q:s:w:z:f:Dg:", "x-x:g::", &t,
                                  &i, &m, &p, &q, &s, &w, &z, &f, &gateways);
    EXPECT_EQ(mask, 1u << 18);   // -g set, -x toggled off again
    ASSERT_NE(gateways, nullptr);
    EXPECT_STREQ(gateways->data, "a");
    ASSERT_NE(gateways->next, nullptr);
    EXPECT_STREQ(gateways->next->data, "b");
    EXPECT_EQ(gateways->next->next, nullptr);
    EXPECT_STREQ(argv[optind], "host");
}

TEST(ParseOptions, CountersFollowTheArgumentPointers)
{
    std::vector<std::string> args = {"prog", "-vv", "-o", "out", "-v", "-q"};
    std::vector<char *> argv = make_argv(args);
    char *out = nullptr;
    int verbose = 0, quiet = 0;
    uint32_t mask = parse_options(argv.data(), "vo:q", "vv:qq", &out, &verbose, &quiet);
    EXPECT_EQ(mask, 7u);
    EXPECT_EQ(verbose, 3);
    EXPECT_EQ(quiet, 1);
    EXPECT_STREQ(out, "out");
}

TEST(ParseOptions, FirstArgumentAsCluster)
{
    std::vector<std::string> args = {"tar", "xv", "file"};
    std::vector<char *> argv = make_argv(args);
    uint32_t mask = parse_options(argv.data(), "xvf", "--");
    EXPECT_EQ(mask, 3u);
    EXPECT_STREQ(argv[optind], "file");
    std::vector<std::string> dashed = {"tar", "-f", "x"};
    std::vector<char *> argv2 = make_argv(dashed);
    EXPECT_EQ(parse_options(argv2.data(), "xvf", ""), 4u);
}

TEST(ParseOptions, ScansAgainInOneProcess)
{
    // A second scan starts afresh even after the first stopped inside a cluster.
    std::vector<std::string> first = {"p", "-ab", "x"};
    std::vector<char *> argv1 = make_argv(first);
    EXPECT_EQ(parse_options(argv1.data(), "ab", ""), 3u);
    std::vector<std::string> second = {"p", "-b"};
    std::vector<char *> argv2 = make_argv(second);
    EXPECT_EQ(parse_options(argv2.data(), "ab", ""), 2u);
    EXPECT_EQ(optind, 2);
}

TEST(ParseOptions, AllArgumentsAsClusters)
{
    struct {
        std::vector<std::string> args;
        std::string out;
        int status;
    } cases[] = {
        {{"top", "b"}, "4 - -", 0},
        // A cluster letter taking an argument gets the last one scanned.
        {{"top", "-d", "5", "bn"}, "7 5 5", 0},
        {{"top", "n"}, "2 - (null)", 0},
        {{"top", "bz"}, "", 1},
    };
    for (const auto &c : cases) {
        RunResult r = run_in_child([&] {
            running_applet_name = "top";
            std::vector<std::string> args = c.args;
            std::vector<char *> argv = make_argv(args);
            char *d = nullptr, *n = nullptr;
            uint32_t mask = parse_options(argv.data(), "d:n:b", "-", &d, &n);
            printf("%u %s %s", mask, d ? d : "-", n ? n : (mask & 2 ? "(null)" : "-"));
            return 0;
        });
        EXPECT_EQ(r.out, c.out) << c.args[1];
        EXPECT_EQ(r.status, c.status) << c.args[1];
    }
}

TEST(ParseOptions, LettersBeyondTheThirtySecondHaveNoRecord)
{
    RunResult r = run_in_child([] {
        running_applet_name = "ls";
        std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFG";   // 33 letters
        std::vector<std::string> args = {"p", "-F"};
        std::vector<char *> argv = make_argv(args);
        printf("%u\n", parse_options(argv.data(), letters.c_str(), ""));
        args = {"p", "-G"};
        argv = make_argv(args);
        parse_options(argv.data(), letters.c_str(), "");
        return 0;
    });
    EXPECT_EQ(r.out, "2147483648\n");
    EXPECT_EQ(r.status, 1);
}

}  // namespace
