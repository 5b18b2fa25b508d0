// The shell run as its callers run it: long lists, bad input and the expansion corners.
#include "run.h"
#include "tree_text.h"

#include <gtest/gtest.h>

#include <string>

using namespace shell;
using namespace shell_test;
using testing_support::Case;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::TempDir;

namespace {

std::string repeat(const std::string &s, int n)
{
    std::string out;
    out.reserve(s.size() * static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// A list is nested once per command, so a long body (a generated script, a big if or brace
// group) must not cost one stack frame per line.
TEST(ShellAudit3LongLists, RunToTheEnd)
{
    struct Long {
        std::string name;
        std::string script;
    };
    const Long cases[] = {
        {"if body", "if true; then\n" + repeat("true\n", 60000) + "echo end\nfi\n"},
        {"brace group", "{ " + repeat("true; ", 60000) + "echo end; }\n"},
        {"and chain", repeat("true && ", 60000) + "echo end\n"},
        {"or chain", "false " + repeat("|| false ", 60000) + "|| echo end\n"},
    };
    for (const Long &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("long.sh", c.script);
        RunResult r = testing_support::run_quillon({"sh", dir / "long.sh"});
        EXPECT_EQ(r.out, "end\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

// Stopping early keeps its meaning: && and || skip their right side, -e stops the list, and the
// status of the last command run is the list's.
TEST(ShellAudit3LongLists, ShortCircuitAndErrexit)
{
    const Case cases[] = {
        {{"sh", "-c", "false && echo a; echo b"}, "", "b\n", "", 0},
        {{"sh", "-c", "true || echo a; echo b"}, "", "b\n", "", 0},
        {{"sh", "-c", "false && echo a || echo c && echo d"}, "", "c\nd\n", "", 0},
        {{"sh", "-c", "true; false"}, "", "", "", 1},
        {{"sh", "-ec", "echo a; false; echo b"}, "", "a\n", "", 1},
        {{"sh", "-ec", "false && true; echo b"}, "", "b\n", "", 0},
        {{"sh", "-ec", "true; false || true; echo b"}, "", "b\n", "", 0},
        {{"sh", "-c", "exit 3; echo no"}, "", "", "", 3},
        {{"sh", "-c", "for i in 1 2; do echo $i; false && echo no; done; echo $?"}, "",
         "1\n2\n1\n", "", 0},
    };
    for (const Case &c : cases)
        testing_support::expect_case(c);
}

// A here-document body ends at its delimiter line even inside an open substitution; the body
// must still be a complete encoded word, or the expander runs off its end.
TEST(ShellAudit3HereDocument, OpenArithmeticAtTheDelimiter)
{
    struct BodyCase {
        const char *text;
        const char *error;
        int line;
    } cases[] = {
        {"cat <<E\n$((1+\nE\necho after\n", "Missing '))'", 1},
        {"cat <<E\na $((2*(3\nE\n", "Missing '))'", 1},
        {"cat <<-E\n\t$((1\n\tE\n", "Missing '))'", 1},
        {"cat <<E\n${x\nE\n", "Bad substitution", 1},
        {"cat <<E\n${x:-a\nE\n", "Missing '}'", 4},
    };
    for (const BodyCase &c : cases) {
        SCOPED_TRACE(c.text);
        init_shell_once();
        ParseResult r = parse_all(c.text);
        EXPECT_EQ(r.error, "sh: script: line " + std::to_string(c.line) + ": syntax error: " +
                               c.error + "\n");
        reset_after_error();
    }
}

// The middle of a conditional is a whole expression: a nested conditional, an assignment or a
// comma there. A stray or missing part of the conditional is still a syntax error.
TEST(ShellAudit3Arith, ConditionalMiddleIsAnExpression)
{
    init_shell_once();
    struct Value {
        const char *expr;
        int32_t value;
        int32_t m;   // the variable m afterwards
    } values[] = {
        {"1 ? 0 ? 5 : 6 : 7", 6, 0}, {"0 ? 0 ? 5 : 6 : 7", 7, 0}, {"1 ? 1 ? 5 : 6 : 7", 5, 0},
        {"1 ? m = 4 : 5", 4, 4}, {"0 ? 1 , 2 : 3", 3, 0}, {"1 ? 1 , 2 : 3", 2, 0},
        {"0 ? 1 : 2 ? 3 : 4", 3, 0}, {"1?2:3?4:5?6:7", 2, 0}, {"m = 0 ? 1 : 2", 2, 2},
        {"1 + 1 ? 2 * 3 : 4", 6, 0}, {"1 ? 2 : 3, 9", 9, 0},
    };
    for (const Value &v : values) {
        set_variable("m", "0", 0);
        EXPECT_EQ(arith_evaluate(v.expr), v.value) << v.expr;
        EXPECT_STREQ(lookup_variable("m"), std::to_string(v.m).c_str()) << v.expr;
    }
    const char *errors[] = {"1 ? 2 : 3 : 4", "1 ? 2", "(1 ? 2) : 3", "1 ? (2 : 3)",
                            "1 ? 2 ? 3 : 4", "1 ? : 2", "1 ? 2 :", "1 ? 2 : 3 = 4"};
    for (const char *e : errors) {
        int code;
        std::string err = capture_stderr(
            [](void *p) { arith_evaluate(static_cast<const char *>(p)); }, const_cast<char *>(e),
            &code);
        state.hold_count = 0;
        EXPECT_EQ(code, EXC_ERROR) << e;
        EXPECT_EQ(err, std::string("sh: syntax error: ") + e + "\n");
    }
}

// A backslash-newline is removed wherever it stands outside single quotes, also inside an
// operator and between the parts of a parameter expansion; the lines still count.
TEST(ShellAudit3LineContinuation, InsideOperatorsAndSubstitutions)
{
    const Case cases[] = {
        {{"sh", "-c", "x=v; echo $\\\nx"}, "", "v\n", "", 0},
        {{"sh", "-c", "x=v; echo ${\\\nx} ${x\\\n} ${#\\\nx}"}, "", "v v 1\n", "", 0},
        {{"sh", "-c", "echo ${x:\\\n-b} ${x\\\n\\\n-c}"}, "", "b c\n", "", 0},
        {{"sh", "-c", "x=abc; echo ${x%\\\nc} ${x#\\\n#a}"}, "", "ab bc\n", "", 0},
        {{"sh", "-c", "echo $(\\\n(1+2)) $\\\n((3))"}, "", "3 3\n", "", 0},
        {{"sh", "-c", "true &\\\n& echo and; false |\\\n| echo or"}, "", "and\nor\n", "", 0},
        {{"sh", "-c", "case a in a) echo c;\\\n; esac"}, "", "c\n", "", 0},
        {{"sh", "-c", "echo $\\x $ \\\na"}, "", "$x $ a\n", "", 0},
    };
    for (const Case &c : cases)
        testing_support::expect_case(c);

    struct Script {
        const char *text;
        const char *out;
        int line;
    } scripts[] = {
        {"x=v; echo ${x\\\n}\nfi\n", "v\n", 3},
        {"true &\\\n\\\n&\nfi\n", "", 4},
        {"echo ${x:\\\n\\\n-b}\nfi\n", "b\n", 4},
    };
    // the pair begins a fresh read of the file (reads are 4,095 bytes)
    {
        TempDir dir;
        dir.write("s.sh", "#" + std::string(4087, 'x') + "\ntrue &\\\n& echo ok\n");
        RunResult r = testing_support::run_quillon({"sh", dir / "s.sh"});
        EXPECT_EQ(r.out, "ok\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
    for (const Script &c : scripts) {
        TempDir dir;
        dir.write("s.sh", c.text);
        RunResult r = testing_support::run_quillon({"sh", dir / "s.sh"});
        EXPECT_EQ(r.out, c.out) << c.text;
        EXPECT_EQ(r.err, dir / "s.sh" + ": line " + std::to_string(c.line) +
                             ": syntax error: \"fi\" unexpected\n")
            << c.text;
        EXPECT_EQ(r.status, 2) << c.text;
    }
}

}  // namespace
