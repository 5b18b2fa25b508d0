// The shell run as callers run it: what a syntax error leaves of the input line.
#include "run.h"

#include <gtest/gtest.h>

using testing_support::Case;
using testing_support::RunOptions;
using testing_support::RunResult;

namespace {

class ShellAuditRecovery : public testing::TestWithParam<Case> {};

TEST_P(ShellAuditRecovery, Runs)
{
    const Case &c = GetParam();
    RunOptions options;
    options.input = c.input;
    options.env = {"PATH=/usr/bin:/bin", "PS1="};
    RunResult r = testing_support::run_quillon(c.argv, options);
    // the interactive banner comes first on standard output
    EXPECT_EQ(r.out.substr(r.out.find("commands.\n\n") + 11), c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
}

// The rest of the line is dropped after a syntax error even when the error came from an alias
// text or from inside backquotes: popping them must not bring the line back.
INSTANTIATE_TEST_SUITE_P(RestOfLine, ShellAuditRecovery, testing::Values(
    Case{{"sh", "-i"}, "alias a='fi'\na; echo lost\n", "",
         "sh: syntax error: \"fi\" unexpected\n", 2},
    Case{{"sh", "-i"}, "echo `fi`; echo lost\n", "", "sh: syntax error: \"fi\" unexpected\n", 2},
    Case{{"sh", "-i"}, "echo `(`; echo lost\n", "", "sh: syntax error: end of file unexpected\n",
         2}));

}  // namespace
