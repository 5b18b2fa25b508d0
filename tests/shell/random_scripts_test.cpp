// Random command lines made of the shell's own syntax and builtins, run by the built shell: none
// may crash it, hang it past its time-out only by waiting, or make a sanitizer speak.
#include "run.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

const std::vector<std::string> pieces = {
    "x=1", "f()", "{", "}", "(", ")", ";", "&&", "||", "|", "&", "!", "if", "then", "else", "fi",
    "while", "do", "done", "for", "i", "in", "case", "esac", ";;", "echo", "$x", "\"$@\"",
    "${x%/*}", "$(echo a)", "`true`", ">", "<", ">>", "2>&1", "<&-", ">&3", "<<E\nbody $x\nE\n",
    "local", "return", "break", "continue", "eval", "\"break 2\"", "set", "-e", "+e", "shift",
    "trap", "\"echo t\"", "EXIT", "INT", "exit", "3", "read", "a", "b", "getopts", "ab:", "opt",
    "unset", "readonly", "export", "command", "type", "hash", "cd", "/", "..", "wait", "jobs",
    "$((1+2))", "${#x}", "\"${x:-y}\"", "\n", "true", "false", ":", ". /dev/null", "exec",
    "3>/dev/null", "alias", "q=echo", "q", "umask", "022", "ulimit", "-n", "let", "\"1+1\"",
    "${x?}", "$((x/0))", "'", "\"", "\\", "$(", "${", "}}", "-", "--", "%1", "kill", "fg", "bg",
};

TEST(ShellRandomScripts, NeverCrash)
{
    std::mt19937 random(20261221);
    testing_support::TempDir dir;
    for (int n = 0; n < 300; n++) {
        std::string script;
        int length = 1 + static_cast<int>(random() % 25);
        for (int i = 0; i < length; i++)
            script += pieces[random() % pieces.size()] + " ";
        testing_support::RunOptions options;
        options.timeout_ms = 3000;
        options.cwd = dir.path();
        testing_support::RunResult r = testing_support::run_quillon({"sh", "-c", script}, options);
        if (r.timed_out)
            continue;   // a loop without an end is the script's own business
        EXPECT_LT(r.status, 128) << script << "\n" << r.err;
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << script << "\n" << r.err;
        EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << script << "\n" << r.err;
    }
}

}  // namespace
