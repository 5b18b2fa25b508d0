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
                state.traps[0] = sh_strdup(c.trap);
                exit_shell();
            },
            testing::ExitedWithCode(c.status), "")
            << c.trap;
    }
}

}  // namespace
