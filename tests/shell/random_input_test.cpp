// Randomized bad input for the parser, the expander and arithmetic: whatever comes in, the
// result is a tree or a shell error, never a crash or a hang. Deterministic (fixed seeds) and
// bounded by a count of inputs, so it runs the same under the sanitizers.
#include "tree_text.h"

#include <gtest/gtest.h>
#include <random>

using namespace shell;
using namespace shell_test;

namespace {

// random_text joins these with no separator, so neighbours can fuse: "x" then "y=1" reads as xy=1,
// and "$" then "((" cannot be ruled out through "(" twice. "}" and "#" are listed twice and so
// drawn twice as often. Of the high bytes, \x81 and \x88 are also the parser's own escape and
// quote marks in encoded words, so raw ones must come out escaped.
const char *const pieces[] = {
    "if", "then", "else", "elif", "fi", "for", "in", "do", "done", "while", "until", "case",
    "esac", ";;", "(", ")", "{", "}", "!", "|", "||", "&", "&&", ";", "\n", " ", "\t", "<",
    ">", ">>", "<<", "<<-", "<&", ">&", "<>", ">|", "2>", "EOF", "$", "${", "}", "$(", "$((",
    "))", "`", "\"", "'", "\\", "#", "=", "x", "y=1", "*", "?", "[", "]", "~", ":-", ":=",
    ":?", ":+", "%", "%%", "#", "##", "-", "+", "0", "1", "@", "\x81", "\x82", "\x83", "\x84",
    "\x85", "\x86", "\x87", "\x88", "\x80", "\xff", "f()", "word", "\\\n",
};

// Draws 0 to max_pieces pieces, both ends included, so the text may be empty. The generator is
// passed by reference: a copy would yield the same text on every call.
std::string random_text(std::mt19937 &rng, size_t max_pieces)
{
    std::uniform_int_distribution<size_t> count(0, max_pieces);
    std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
    std::string s;
    for (size_t n = count(rng); n > 0; n--)
        s += pieces[pick(rng)];
    return s;
}

TEST(ShellRandomInput, ParserNeverCrashes)
{
    std::mt19937 rng(12345);
    alias_set("al", "if x; then ");
    for (int i = 0; i < 4000; i++) {
        std::string text = random_text(rng, 40);
        ParseResult r = parse_all(text);
        // Random text may happen to be valid, so an empty error passes too; any other outcome must
        // be a syntax error.
        if (!r.error.empty()) {
            EXPECT_NE(r.error.find("syntax error: "), std::string::npos) << text;
        }
    }
    alias_remove_all();
}

struct ExpandJob {
    std::string text;
};

TEST(ShellRandomInput, ExpanderNeverCrashes)
{
    init_shell_once();
    std::mt19937 rng(777);
    // The callback handed to capture_stderr captures nothing, so its input travels through the
    // void pointer.
    option_values[OPT_NOGLOB] = 1;   // random patterns must not walk the file system
    set_variable("x", "a b*c", 0);
    set_variable("PATH", "/nonexistent", 0);
    for (int i = 0; i < 3000; i++) {
        ExpandJob job{"echo " + random_text(rng, 12) + "\n"};
        ArenaScope scope;
        int code;
        std::string err = capture_stderr(
            [](void *p) {
                auto *j = static_cast<ExpandJob *>(p);
                input_from_string(j->text.c_str());
                Node *n;
                // The string input has to be popped on the failing path as well, or the next
                // iteration would start on top of it. Rethrowing lets capture_stderr report the
                // failure in code.
                try {
                    n = parse_command(false);
                } catch (...) {
                    pop_input();
                    throw;
                }
                pop_input();
                // PARSE_EOF is a marker, not a node, so it is ruled out before kind is read.
                if (!n || n == PARSE_EOF || n->kind != N_SIMPLE)
                    return;
                for (WordNode *w = static_cast<SimpleNode *>(n)->words; w; w = w->next) {
                    if (w->substs)
                        continue;   // command substitutions would run programs
                    StringListBuilder out;
                    expand_word(w, &out, EXPAND_FULL | EXPAND_TILDE);
                    StringListBuilder one;
                    expand_word(w, &one, EXPAND_TILDE | EXPAND_REDIR);
                }
            },
            &job, &code);
        if (code >= 0)
            reset_after_error();
    }
    option_values[OPT_NOGLOB] = 0;
    unset_variable("x");
}

TEST(ShellRandomInput, ArithmeticNeverCrashes)
{
    init_shell_once();
    const char *const ops[] = {"1", "0", "x", "y", "+", "-", "*", "/", "%", "**", "<<", ">>",
                               "<", ">", "<=", ">=", "==", "!=", "&", "|", "^", "&&", "||",
                               "?", ":", "=", "+=", "-=", "*=", "/=", "%=", "++", "--", "~",
                               "!", "(", ")", ",", " ", "2147483647", "0x7fffffff", "-1"};
    std::mt19937 rng(99);
    // Up to 16 operands and operators are run together, so "2147483647" then "0" makes
    // 21474836470, and 0 gives an empty expression.
    std::uniform_int_distribution<size_t> count(0, 16), pick(0, std::size(ops) - 1);
    for (int i = 0; i < 20000; i++) {
        std::string expr;
        for (size_t n = count(rng); n > 0; n--)
            expr += ops[pick(rng)];
        int code;
        capture_stderr([](void *p) { arith_evaluate(static_cast<std::string *>(p)->c_str()); },
                       &expr, &code);
        state.hold_count = 0;
    }
    // Expressions such as x=1 or y++ assign shell variables that outlive the loop.
    unset_variable("x");
    unset_variable("y");
}

}  // namespace
