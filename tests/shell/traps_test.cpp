// Traps through the shell's own interfaces.
#include "tree_text.h"

#include <gtest/gtest.h>

using namespace shell;
using namespace shell_test;

namespace {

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

}  // namespace
