// The runtime's message functions for the fuzz targets: a fatal message jumps back to the target
// instead of ending the process (a fatal exit is an ordinary outcome for the fuzzed input).
#pragma once

#include <csetjmp>

extern std::jmp_buf fatal_trap;
