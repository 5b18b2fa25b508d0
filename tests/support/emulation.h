// Tests that cannot run under user-mode emulation skip there with their reason. The MIPS test run
// (tests/support/emulated_userns.cpp) sets GATEWAY_EMULATED; it runs in a user namespace of its
// own, so devices, block and proc mounts and the host's processes are out of reach there, and every
// emulated process's /proc/self/exe and first command-line word are the emulator's.
#pragma once

#include <cstdlib>
#include <gtest/gtest.h>

namespace testing_support {

inline bool emulated()
{
    const char *value = std::getenv("GATEWAY_EMULATED");
    return value != nullptr && *value != '\0';
}

}  // namespace testing_support

#define GATEWAY_SKIP_IF_EMULATED(reason)   \
    if (testing_support::emulated())       \
    GTEST_SKIP() << "under user-mode emulation: " reason
