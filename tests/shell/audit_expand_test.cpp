// Start-up, variables, exit and expansion details: the shell's own interfaces where a case needs
// them, and the built shell run as its callers run it.
#include "run.h"
#include "tree_text.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <string>

using namespace shell;
using namespace shell_test;
using testing_support::Case;
using testing_support::RunOptions;
using testing_support::RunResult;

namespace {

// The status an EXIT trap leaves: its own commands do not change it, its exit does.
TEST(ShellExitTrap, StatusIsTheOneBeforeTheTrapUnlessItExits)
{
    struct TrapCase {
        const char *trap;
        int status;
    } cases[] = {
        {"false", 3},
        {"true", 3},
        {"exit 5", 5},
        {"false; exit", 1},
        {"${u?}", 3},   // an error ends the trap, the status stays
    };
    for (const TrapCase &c : cases) {
        EXPECT_EXIT(
            {
                init_shell_once();
                state.exit_status = 3;
                set_trap(0, c.trap);
                exit_shell();
            },
            testing::ExitedWithCode(c.status), "")
            << c.trap;
    }
}

// A read-only check keeps nothing: the text handed over for it is given back.
TEST(ShellVars, CheckOnlyAssignmentKeepsNoText)
{
    init_shell_once();
    set_variable("checked_var", "1", 0);
    const std::string value(4000, 'v');
    size_t before = mallinfo2().uordblks;
    for (int i = 0; i < 500; i++) {
        set_variable("checked_var", value.c_str(), VAR_NO_SET);
        set_variable("checked_never_made", value.c_str(), VAR_NO_SET);
    }
    size_t after = mallinfo2().uordblks;
    EXPECT_STREQ(lookup_variable("checked_var"), "1");
    EXPECT_EQ(find_variable("checked_never_made"), nullptr);
    // 1,000 texts of 4 KB would be 4 MB; allow for unrelated small allocations
    EXPECT_LT(after > before ? after - before : 0, 256u * 1024);
}

class ShellAuditRuns : public testing::TestWithParam<Case> {};

TEST_P(ShellAuditRuns, Runs)
{
    const Case &c = GetParam();
    RunOptions options;
    options.input = c.input;
    RunResult r = testing_support::run_quillon(c.argv, options);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
}

// Under -u, $@ and $* without positional parameters expand to nothing; other unset
// parameters are still errors.
INSTANTIATE_TEST_SUITE_P(NoUnset, ShellAuditRuns, testing::Values(
    Case{{"sh", "-u", "-c", "printf '[%s]' \"$@\" $* \"$*\" ${@} x"}, "", "[][x]", "", 0},
    Case{{"sh", "-u", "-c", "printf '[%s]' ${#@} ${#*} ${*%a}"}, "", "[0][0]", "", 0},
    Case{{"sh", "-u", "-c", "set -- a; shift; for i in \"$@\"; do echo no; done; echo $1"}, "", "",
         "sh: 1: parameter not set\n", 2},
    Case{{"sh", "-u", "-c", "echo $!"}, "", "", "sh: !: parameter not set\n", 2}));

// ignoreeof is for interactive shells: a script or piped input still ends at its end, without
// the hint.
INSTANTIATE_TEST_SUITE_P(IgnoreEof, ShellAuditRuns, testing::Values(
    Case{{"sh", "-I"}, "echo a\n", "a\n", "", 0},
    Case{{"sh", "-o", "ignoreeof", "-s", "x"}, "echo $1\nfalse\n", "x\n", "", 1}));

// OPTIND from the environment that is not a number does not stop the shell: the value is kept
// and passed on, getopts starts from the beginning. Set by a command it is still an error.
TEST(ShellStartUp, EnvironmentOptindThatIsNotANumber)
{
    RunOptions options;
    options.env = {"PATH=/usr/bin:/bin", "OPTIND=x"};
    RunResult r = testing_support::run_quillon(
        {"sh", "-c", "echo \"$OPTIND\"; printenv OPTIND; OPTIND=y; echo not here"}, options);
    EXPECT_EQ(r.out, "x\nx\n");
    EXPECT_EQ(r.err, "sh: Illegal number: y\n");
    EXPECT_EQ(r.status, 2);
}

}  // namespace
