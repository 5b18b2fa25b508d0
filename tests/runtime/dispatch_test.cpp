// End to end: the program picks its applet from argv[0] or, under its own name, from the first
// argument; it lists its applets and shows usage texts.
#include "run.h"

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

// Cases for the listing expect this whole text, with its tabs, line wrapping and closing blank
// line, so a change to the set of applets has to be carried over into the wrapped names here.
const std::string listing =
    "Quillon vv1.9.1 (2014-08-20 12:30:05 CST) multi-call binary\n"
    "Usage: quillon [function] [arguments]...\n"
    "   or: function [arguments]...\n"
    "\n"
    "\tQuillon is a multi-call binary that combines many common Unix\n"
    "\tutilities into a single executable.  Most people will create a\n"
    "\tlink to quillon for each function they wish to use and Quillon\n"
    "\twill act like whatever it was invoked as!\n"
    "\n"
    "Currently defined functions:\n"
    "\n"
    "\t[, [[, arp, ash, cat, chmod, chown, cp, date, echo, ftpget,\n"
    "\tftpput, halt, ifconfig, init, kill, killall, linuxrc,\n"
    "\tln, ls, mkdir, mknod, mount, mv, netstat, ping, ping6,\n"
    "\tpoweroff, ps, reboot, rm, route, sh, sleep, test, top,\n"
    "\ttraceroute, traceroute6, umount, vconfig, wget\n"
    "\n";

// The same text as the first line of listing, but a separate literal: a new version or date has to
// go into both.
const std::string banner = "Quillon vv1.9.1 (2014-08-20 12:30:05 CST) multi-call binary\n";
const std::string sleep_usage = banner + "\nUsage: sleep N\n\nPause for N seconds\n\n";
// Expected for an applet whose usage text is the single character \b, which stands for having no
// help.
const std::string no_help = banner + "\nNo help available.\n\n";

class Dispatch : public testing::TestWithParam<Case> {};

TEST_P(Dispatch, Runs)
{
    expect_case(GetParam());
}

// The listing goes to standard output with status 0; usage texts and errors go to standard error
// with status 1. A path counts from after its last slash, so "/bin/" leaves an empty name, yet a
// lone "/" stays as it is. A leading dash is dropped: "-sh" is sh and "-" is empty. Names that
// merely begin with quillon, such as "quillonXYZ", still act as the program itself, while "quillo"
// does not. Case matters, as SLEEP shows.
INSTANTIATE_TEST_SUITE_P(
    Runtime, Dispatch,
    testing::Values(
        // The listing.
        Case{{"quillon"}, "", listing, "", 0},
        Case{{"quillon", "--help"}, "", listing, "", 0},
        Case{{"/usr/local/bin/quillon"}, "", listing, "", 0},
        Case{{"quillon-1.9"}, "", listing, "", 0},
        Case{{"quillon", "quillon"}, "", listing, "", 0},
        // Usage texts by every route to an applet.
        Case{{"sleep", "--help"}, "", "", sleep_usage, 1},
        Case{{"/bin/sleep", "--help"}, "", "", sleep_usage, 1},
        Case{{"quillon", "--help", "sleep"}, "", "", sleep_usage, 1},
        Case{{"quillon", "--help", "sleep", "ignored"}, "", "", sleep_usage, 1},
        Case{{"quillon", "--help", "/bin/sleep"}, "", "", sleep_usage, 1},
        Case{{"quillon", "sleep", "--help"}, "", "", sleep_usage, 1},
        Case{{"quillonXYZ", "sleep", "--help"}, "", "", sleep_usage, 1},
        Case{{"quillon", "quillon", "sleep", "--help"}, "", "", sleep_usage, 1},
        Case{{"quillon", "/bin/sleep", "--help"}, "", "", sleep_usage, 1},
        Case{{"-sh", "--help"}, "", "", no_help, 1},
        Case{{"sh", "--help"}, "", "", no_help, 1},
        Case{{"quillon", "--help", "linuxrc"}, "", "", no_help, 1},
        // Names that are no applets.
        Case{{"nosuch"}, "", "", "nosuch: applet not found\n", 1},
        Case{{"/usr/bin/nosuch", "x"}, "", "", "nosuch: applet not found\n", 1},
        Case{{"SLEEP", "--help"}, "", "", "SLEEP: applet not found\n", 1},
        Case{{"quillon", "nosuch"}, "", "", "nosuch: applet not found\n", 1},
        Case{{"quillon", "--help", "nosuch"}, "", "", "nosuch: applet not found\n", 1},
        Case{{"quillon", "/bin/"}, "", "", ": applet not found\n", 1},
        Case{{"quillon", "/"}, "", "", "/: applet not found\n", 1},
        Case{{"quillon", ""}, "", "", ": applet not found\n", 1},
        Case{{"-"}, "", "", ": applet not found\n", 1},
        Case{{"quillo"}, "", "", "quillo: applet not found\n", 1}));

// Every applet's help shows its own text, found by skipping the texts before it.
struct UsageRow {
    const char *name;
    const char *text;
};

// Lets a failing case print the applet's name instead of the raw bytes of two pointers.
std::ostream &operator<<(std::ostream &os, const UsageRow &row)
{
    return os << row.name;
}

class UsageOfEveryApplet : public testing::TestWithParam<UsageRow> {};

TEST_P(UsageOfEveryApplet, IsShownWithItsName)
{
    const auto &[name, text] = GetParam();
    RunResult r = run_quillon({"quillon", "--help", name});
    // Converting to std::string compares the characters, not the pointers. For sleep the second
    // branch builds the same string as sleep_usage.
    std::string expected = std::string(text) == "\b"
                               ? no_help
                               : banner + "\nUsage: " + name + " " + text + "\n\n";
    EXPECT_EQ(r.err, expected);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
}

// Each USAGE entry of the included list becomes one row, so an applet added there is tested
// without a change here.
constexpr UsageRow usage_rows[] = {
#define USAGE(name, text) {name, text},
#include "runtime/usage_texts.def"
#undef USAGE
};

// GoogleTest allows only letters, digits and underscores in test names, which rules out applets
// such as "[", so cases are numbered by their place in the list.
INSTANTIATE_TEST_SUITE_P(Runtime, UsageOfEveryApplet, testing::ValuesIn(usage_rows),
                         [](const auto &info) { return "applet" + std::to_string(info.index); });

}  // namespace
