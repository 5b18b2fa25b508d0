// Signal names follow this platform's numbers.
#include "runtime/runtime.h"
#include "run.h"

#include <csignal>
#include <gtest/gtest.h>

using namespace testing_support;

namespace {

// Checks the way from text to number, and that rejected text gives -1, which no accepted text in
// the table does.
TEST(SignalNumber, NamesAndNumbers)
{
    // Letter case is ignored and one SIG prefix may be present, but a second one, or a prefix with
    // nothing after it, is refused. 4294967305 is 2^32 + 9, so a parser that cut the value to 32
    // bits would answer 9 instead of -1.
    struct {
        const char *text;
        int number;
    } cases[] = {
        {"9", 9},          {"kill", SIGKILL}, {"SIGkill", SIGKILL}, {"sigTERM", SIGTERM},
        {"EXIT", 0},       {"USR1", SIGUSR1}, {"SIGUSR2", SIGUSR2}, {"chld", SIGCHLD},
        {"poll", SIGPOLL}, {"0", 0},          {"64", 64},           {"SIG", -1},
        {"", -1},          {"FOO", -1},       {"SIGSIGKILL", -1},   {"-9", -1},
        {"9x", -1},        {"4294967305", -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(signal_number(c.text), c.number) << c.text;
}

TEST(SignalName, EveryNameMeansTheHostsSignal)
{
    EXPECT_STREQ(signal_name(SIGUSR1), "USR1");
    EXPECT_STREQ(signal_name(SIGSTOP), "STOP");
    EXPECT_STREQ(signal_name(SIGPWR), "PWR");
    EXPECT_STREQ(signal_name(0), "EXIT");
    EXPECT_STREQ(signal_name(40), "40");
    EXPECT_STREQ(signal_name(-1), "-1");
    int named = 0;
    // A null entry must fall back to its decimal text, while a named entry must lead back to its
    // own index.
    for (int n = 0; n < signal_name_count; ++n) {
        if (!signal_names[n]) {
            EXPECT_STREQ(signal_name(n), std::to_string(n).c_str());
            continue;
        }
        ++named;
        EXPECT_EQ(signal_number(signal_names[n]), n) << signal_names[n];
    }
    EXPECT_EQ(named, 31);   // EXIT and thirty signals; one number below 32 has no name
}

TEST(SignalName, ListingHasOneLinePerNamedSignal)
{
    RunResult r = run_in_child([] {
        print_signal_names();
        return 0;
    });
    std::string expected;
    for (int n = 1; n < signal_name_count; ++n)
        if (signal_names[n])
            expected += std::string(signal_names[n]) + "\n";
    EXPECT_EQ(r.out, expected);
    // The expected text is built from signal_names itself, so only this literal prefix (4 + 4 + 5
    // characters) pins the order independently of the table.
    EXPECT_EQ(r.out.substr(0, 13), "HUP\nINT\nQUIT\n");
}

}  // namespace
