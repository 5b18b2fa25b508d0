// Jobs through the shell's own interfaces: command texts rendered back from trees for job
// listings, and the status texts of wait statuses.
#include "tree_text.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>

using namespace shell;
using namespace shell_test;

namespace {

// Parses short shell inputs into trees and compares the text rendered back from them, then
// compares the wording given to raw wait statuses. Expected texts are the renderer's normal form,
// which need not equal the input. Each tree case pushes its input, parses one command and pops the
// input before rendering.
struct TextCase {
    const char *input;
    const char *text;
};

// googletest prints a failing parameter through this operator; without it the struct would appear
// as raw bytes.
std::ostream &operator<<(std::ostream &os, const TextCase &c)
{
    return os << c.input;
}

class ShellCommandText : public testing::TestWithParam<TextCase> {};

TEST_P(ShellCommandText, RendersTheTree)
{
    init_shell_once();
    ArenaScope scope;
    // The added newline ends the command, and for the here-document case it also completes the
    // closing E line.
    std::string line = std::string(GetParam().input) + "\n";
    input_from_string(line.c_str());
    Node *n = parse_command(false);
    pop_input();
    ASSERT_TRUE(n && n != PARSE_EOF);
    char *text = command_text(n);
    // EXPECT rather than ASSERT, so a mismatch still reaches the free below.
    EXPECT_EQ(std::string(text), GetParam().text);
    free(text);
}

// Assignments and a group's redirections are dropped, default descriptors become explicit (<in
// gives 0<in), and function and here-document bodies shrink to dots.
INSTANTIATE_TEST_SUITE_P(Kinds, ShellCommandText, testing::Values(
    TextCase{"sleep 100", "sleep 100"},
    TextCase{"a=1 cmd x 2>err <in", "cmd x 2>err 0<in"},
    TextCase{"a | b | c", "a | b | c"},
    TextCase{"a; b && c || d", "a; b && c || d"},
    TextCase{"! a", "!a"},
    TextCase{"if a; then b; else c; fi", "if a; then b; else c; fi"},
    TextCase{"if a; then b; fi", "if a; then b; fi"},
    TextCase{"(a; b)", "(a; b)"},
    TextCase{"{ a; } >out", "a"},
    TextCase{"while a; do b; done", "while a; do b; done"},
    TextCase{"until a; do b; done", "until a; do b; done"},
    TextCase{"for i in 1 2; do b; done", "for i in 1 2; do b; done"},
    TextCase{"f() { a; }", "f() { ... }"},
    TextCase{"case $x in a) b;; c) d;; esac", "case ${x} in a) b;; c) d;; esac"},
    TextCase{"cat <<E\nbody\nE", "cat <<..."},
    TextCase{"a 2>&1 >&-", "a 2>&1 1>&-"}));

INSTANTIATE_TEST_SUITE_P(Words, ShellCommandText, testing::Values(
    TextCase{"echo \"$x\" ${y:-d} ${#z}", "echo \"${x}\" ${y:-d} ${#z}"},
    TextCase{"echo $(date) \"`date`\" $((1+2))", "echo $(...) \"$(...)\" $((1+2))"},
    TextCase{"echo 'it''s' \\$ a\\'b", "echo \"it\"\"s\" \\$ a\\'b"},
    TextCase{"echo ${x%.*} ${x##*/}", "echo ${x%.*} ${x##*/}"}));

struct StatusCase {
    int status;
    bool signals_only;
    const char *text;
};

TEST(ShellStatusText, WaitStatuses)
{
    // An exit code sits in bits 8 to 15, so 3 << 8 is exit 3. A low byte of 0x7f means stopped,
    // with the signal above it, and 0x80 marks a core dump.
    const StatusCase cases[] = {
        {0, false, "Done"},
        {3 << 8, false, "Done(3)"},
        {SIGTERM, false, "Terminated"},
        {SIGTERM, true, "Terminated"},
        {SIGINT, true, ""},
        {SIGPIPE, true, ""},
        {0, true, ""},
        {0x7f | (SIGTSTP << 8), false, "Stopped"},
        {0x7f | (SIGTSTP << 8), true, ""},
        {SIGSEGV | 0x80, false, "Segmentation fault (core dumped)"},
    };
    for (const StatusCase &c : cases) {
        char buf[64];
        status_text(c.status, buf, sizeof buf, c.signals_only);
        EXPECT_STREQ(buf, c.text) << c.status << " " << c.signals_only;
    }
}

}  // namespace
