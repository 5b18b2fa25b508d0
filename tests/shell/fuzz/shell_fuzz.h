// What the shell's fuzz targets share: the shell set up once, its messages sent to /dev/null
// while an input runs (the sanitizers keep the real standard error), and the variables put back
// after every input so that no input depends on the ones before it.
#pragma once

#include "shell/shell.h"

#include <string>

namespace shell_fuzz {

// Sets up the shell once; `private_dir` makes a fresh folder with a few files the working
// directory and $HOME (for tilde and pathname expansion).
void set_up(bool private_dir);

// Runs fn with the shell's messages discarded; the exception code, or -1 when none was raised.
// Whatever the input left behind (pushed sources, held interrupts, an arena) is cleared.
int run_quietly(void (*fn)(void *), void *arg);

// Drops every variable an input created and gives the fixed ones their values again.
void restore_variables();

// Reports what went wrong (with the text that shows it) where the sanitizers report, and aborts.
[[noreturn]] void fail(const char *what, const std::string &text);

// The input as text: up to its first zero byte, as a string read by the shell would end there.
std::string text_of(const uint8_t *data, size_t size);

}  // namespace shell_fuzz
