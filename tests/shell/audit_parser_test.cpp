// The parser's edge cases around backquoted commands, here-document delimiters, ${...} forms
// and the input dropped after a syntax error.
#include "tree_text.h"

#include <gtest/gtest.h>

using namespace shell;
using namespace shell_test;

namespace {

struct ErrorCase {
    const char *input;
    const char *message;   // after "sh: script: line N: syntax error: "
    int line;
};

std::ostream &operator<<(std::ostream &os, const ErrorCase &c)
{
    return os << c.input;
}

class ShellAuditParserError : public testing::TestWithParam<ErrorCase> {};

TEST_P(ShellAuditParserError, ReportsMessageAndLine)
{
    ParseResult r = parse_all(GetParam().input);
    EXPECT_EQ(r.error, "sh: script: line " + std::to_string(GetParam().line) +
                           ": syntax error: " + GetParam().message + "\n");
}

// Old-style command substitutions: lines inside the backquotes count from the line where they
// open, and lines after them go on from the closing one.
INSTANTIATE_TEST_SUITE_P(Backquotes, ShellAuditParserError, testing::Values(
    ErrorCase{"x=`echo a\necho b`\nfi\n", "\"fi\" unexpected", 3},
    ErrorCase{"echo a\nx=`\n(`\n", "end of file unexpected", 3}));

// A closing word the backquoted list leaves over is an error rather than silently dropped.
INSTANTIATE_TEST_SUITE_P(BackquoteLeftOver, ShellAuditParserError, testing::Values(
    ErrorCase{"x=`\nfi`\n", "\"fi\" unexpected", 2},
    ErrorCase{"echo `fi`; echo x\n", "\"fi\" unexpected", 1},
    ErrorCase{"echo `a )`\n", "\")\" unexpected", 1},
    ErrorCase{"echo `echo \\`done\\``\n", "\"done\" unexpected", 1}));

}  // namespace
