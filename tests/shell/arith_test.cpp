// Arithmetic expansion: values and error texts.
#include "tree_text.h"

#include <gtest/gtest.h>

using namespace shell;
using namespace shell_test;

namespace {

// The tests here feed expression strings to arith_evaluate and check the 32-bit result, the
// variables an assignment leaves behind, and the exact text and exit code of failures. Variables
// live in the shell's shared state, so init_shell_once comes first in each test and the names a
// test relies on are set or unset explicitly. Failing expressions run inside capture_stderr, which
// hands back the message and the code, and the hold count is then put back to zero before the
// checks.
struct ArithCase {
    const char *expr;
    int32_t value;
};

TEST(ShellArith, Values)
{
    init_shell_once();
    // A variable's value is itself evaluated as an expression: "expr" becomes "ten * 2", then "10
    // * 2", giving 20. Empty and unset variables count as 0, so "nothere+1" is 1.
    set_variable("ten", "10", 0);
    set_variable("expr", "ten * 2", 0);
    set_variable("empty", "", 0);
    unset_variable("nothere");
    // Several rows pin precedence and wrapping. "2**3**2" groups from the right as 2**9 = 512,
    // while "-2**2" negates first and gives 4. "1<2<3" compares the result 1 with 3. Results keep
    // their low 32 bits, so 2147483647+1 turns negative and 4294967296 is 0; a shift by 33 acts as
    // a shift by 1. The smallest integer divided by -1 has no 32-bit quotient and must wrap to
    // itself.
    ArithCase cases[] = {
        {"", 0}, {" ", 0}, {"1+2*3", 7}, {"(1+2)*3", 9}, {"2**10", 1024}, {"2**0", 1},
        {"2**3**2", 512}, {"010", 8}, {"0x10", 16}, {"0X1f", 31}, {"1<2<3", 1}, {"3>2>1", 0},
        {"-3/2", -1}, {"-7%3", -1}, {"7%-3", 1}, {"1<<33", 2}, {"-8>>1", -4}, {"~0", -1},
        {"!0", 1}, {"!5", 0}, {"-(-2)", 2}, {"+3", 3}, {"- -3", 3}, {"1==1", 1}, {"1!=1", 0},
        {"2<=2", 1}, {"2>=3", 0}, {"6&3", 2}, {"6|3", 7}, {"6^3", 5}, {"0&&1", 0}, {"0||2", 1},
        {"1?2:3", 2}, {"0?2:3", 3}, {"0?1:0?2:3", 3}, {"1,2,3", 3}, {"ten", 10}, {"ten+1", 11},
        {"expr", 20}, {"expr+1", 21}, {"empty", 0}, {"nothere+1", 1},
        {"2147483647+1", -2147483647 - 1}, {"-2147483647-1", -2147483647 - 1},
        {"(-2147483647-1)/-1", -2147483647 - 1}, {"(-2147483647-1)%-1", 0},
        {"3**40", 689956897}, {"2**31", -2147483647 - 1}, {"4294967296", 0},
        {"1 +\n2", 3}, {"-2**2", 4},
    };
    for (const auto &c : cases)
        EXPECT_EQ(arith_evaluate(c.expr), c.value) << c.expr;
}

TEST(ShellArith, Assignments)
{
    init_shell_once();
    // The checks form one chain: each starts from the y the previous one stored, so inserting or
    // reordering a line changes the expected values after it.
    unset_variable("y");
    EXPECT_EQ(arith_evaluate("y=5"), 5);
    EXPECT_STREQ(lookup_variable("y"), "5");
    EXPECT_EQ(arith_evaluate("y+=2"), 7);
    EXPECT_EQ(arith_evaluate("y*=2"), 14);
    EXPECT_EQ(arith_evaluate("y-=4"), 10);
    EXPECT_EQ(arith_evaluate("y/=3"), 3);
    EXPECT_EQ(arith_evaluate("y%=2"), 1);
    EXPECT_EQ(arith_evaluate("y<<=4"), 16);
    EXPECT_EQ(arith_evaluate("y>>=2"), 4);
    EXPECT_EQ(arith_evaluate("y|=3"), 7);
    EXPECT_EQ(arith_evaluate("y&=5"), 5);
    EXPECT_EQ(arith_evaluate("y^=1"), 4);
    // The postfix form yields the old value, 4, and stores 5, which the next line reads back as
    // text.
    EXPECT_EQ(arith_evaluate("y++"), 4);
    EXPECT_STREQ(lookup_variable("y"), "5");
    EXPECT_EQ(arith_evaluate("++y"), 6);
    EXPECT_EQ(arith_evaluate("y--"), 6);
    EXPECT_EQ(arith_evaluate("--y"), 4);
    EXPECT_EQ(arith_evaluate("y++ + 1"), 5);
    EXPECT_EQ(arith_evaluate("a=b=3"), 3);
    EXPECT_STREQ(lookup_variable("a"), "3");
    EXPECT_STREQ(lookup_variable("b"), "3");
    EXPECT_EQ(arith_evaluate("0 ? (c=1) : (d=2)"), 2);   // both sides are evaluated
    EXPECT_STREQ(lookup_variable("c"), "1");
    unset_variable("a");
    unset_variable("b");
    unset_variable("c");
    unset_variable("d");
}

// The message is the part between "sh: " and the final newline.
struct ErrorCase {
    const char *expr;
    const char *message;
};

TEST(ShellArith, Errors)
{
    init_shell_once();
    // ra and rb name each other, so evaluation never reaches a number. The value of "bad" is
    // broken by itself: for "bad*2" the error quotes "1+", the text being parsed at that moment,
    // not the outer expression.
    set_variable("ra", "rb", 0);
    set_variable("rb", "ra", 0);
    set_variable("bad", "1+", 0);
    ErrorCase cases[] = {
        {"2**-1", "exponent less than 0"},
        {"1/0", "divide by zero"},
        {"1%0", "divide by zero"},
        {"ra", "expression recursion loop detected"},
        {"1?2", "syntax error: 1?2"},
        {"1:2", "syntax error: 1:2"},
        {",", "syntax error: ,"},
        {"1+", "syntax error: 1+"},
        {"(1", "syntax error: (1"},
        {"1)", "syntax error: 1)"},
        {"1 2", "syntax error: 1 2"},
        {"5=3", "syntax error: 5=3"},
        {"1++", "syntax error: 1++"},
        {"++1", "syntax error: ++1"},
        {"08", "syntax error: 08"},
        {"0x", "syntax error: 0x"},
        {"1a", "syntax error: 1a"},
        {"a b", "syntax error: a b"},
        {"1 @ 2", "syntax error: 1 @ 2"},
        {"bad*2", "syntax error: 1+"},
    };
    for (const auto &c : cases) {
        int code;
        const char *expr = c.expr;
        // The lambda captures nothing, so the expression travels through the void pointer; the
        // const dropped for that trip is restored before use.
        std::string err = capture_stderr(
            [](void *p) { arith_evaluate(static_cast<const char *>(p)); },
            const_cast<char *>(expr), &code);
        // The failed evaluation was abandoned midway, so the count is cleared by hand to keep one
        // case from affecting the next.
        state.hold_count = 0;
        EXPECT_EQ(code, EXC_ERROR) << c.expr;
        EXPECT_EQ(err, std::string("sh: ") + c.message + "\n") << c.expr;
    }
}

// A long chain of variables referring to each other ends in an error, not a stack overflow.
TEST(ShellArith, LongVariableChainIsBounded)
{
    init_shell_once();
    // chain4999 points at chain5000, which this test never sets. The chain therefore has an end,
    // and only its depth can cause the error, which has the same text as a true loop.
    for (int i = 0; i < 5000; i++)
        set_variable(("chain" + std::to_string(i)).c_str(), ("chain" + std::to_string(i + 1)).c_str(), 0);
    int code;
    std::string err = capture_stderr([](void *) { arith_evaluate("chain0"); }, nullptr, &code);
    state.hold_count = 0;
    EXPECT_EQ(code, EXC_ERROR);
    EXPECT_EQ(err, "sh: expression recursion loop detected\n");
    for (int i = 0; i < 5000; i++)
        unset_variable(("chain" + std::to_string(i)).c_str());
}

// A huge exponent is computed by squaring, not by billions of multiplications.
TEST(ShellArith, HugeExponentIsQuick)
{
    init_shell_once();
    EXPECT_EQ(arith_evaluate("1**2147483647"), 1);
    // The exponent is odd, so the sign must survive the squaring. No time is measured: a slow
    // method would show only as a test that hangs.
    EXPECT_EQ(arith_evaluate("(-1)**2147483647"), -1);
    EXPECT_EQ(arith_evaluate("0**0"), 1);
}

// The middle of a conditional is a whole expression: a nested conditional, an assignment or a
// comma there. A stray or missing part of the conditional is still a syntax error.
TEST(ShellArith, ConditionalMiddleIsAnExpression)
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
        // Resetting m for each row keeps an assignment such as "m = 4" from satisfying a later
        // row's check.
        set_variable("m", "0", 0);
        EXPECT_EQ(arith_evaluate(v.expr), v.value) << v.expr;
        EXPECT_STREQ(lookup_variable("m"), std::to_string(v.m).c_str()) << v.expr;
    }
    // Parentheses close off a conditional, so neither "(1 ? 2) : 3" nor "1 ? (2 : 3)" may pair its
    // ? and : across them.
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

}  // namespace
