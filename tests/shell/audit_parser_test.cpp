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

// The encoded bytes of one word, read as the argument of echo.
std::string encoded_word(const char *word)
{
    init_shell_once();
    ArenaScope scope;
    std::string text = std::string("echo ") + word + "\n";
    input_from_string(text.c_str());
    Node *n = parse_command(false);
    pop_input();
    if (!n || n == PARSE_EOF || n->kind != N_SIMPLE)
        return "?";
    WordNode *w = static_cast<SimpleNode *>(n)->words->next;
    return w ? encoded(w->text) : "?";
}

// A colon followed at once by the closing brace is the plain form, as inside double quotes.
TEST(ShellAuditParserWords, ColonThenBrace)
{
    EXPECT_EQ(encoded_word("${x:}"), "<V>{1}x=");
    EXPECT_EQ(encoded_word("\"${x:}\""), "<Q><V>{81}x=<Q>");
    EXPECT_EQ(parse_all("echo ${x:}y\n").trees.at(0), "[echo ${x}y]");
}

// A quoted empty delimiter is a delimiter: the first empty line ends the body.
TEST(ShellAuditParserHereDoc, EmptyDelimiter)
{
    ParseResult r = parse_all("cat <<''\na $x\n\necho after\n");
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.trees, (std::vector<std::string>{"[cat 0<<L:a $x\n]", "[echo after]"}));
    r = parse_all("cat <<-\"\"\nb\n\t\t\nc\n");
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.trees, (std::vector<std::string>{"[cat 0<<L:b\n]", "[c]"}));
    // the lines after the body are counted
    r = parse_all("cat <<''\nb\n\nfi\n");
    EXPECT_EQ(r.error, "sh: script: line 4: syntax error: \"fi\" unexpected\n");
}

}  // namespace
