// End-to-end: the program starts under an applet's name.
#include "run.h"

#include <gtest/gtest.h>

using namespace testing_support;

TEST(Dispatch, UnknownNameFails)
{
    RunResult r = run_quillon({"nosuchapplet"});
    EXPECT_NE(r.status, 0);
}
