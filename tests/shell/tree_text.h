// Test support for the shell's unit tests: a compact text form of syntax trees and encoded
// words, and helpers that run the parser and the expander on a string.
#pragma once

#include "shell/shell.h"

#include <string>
#include <vector>

namespace shell_test {

// Words: MARK_ESCAPE c -> \c, MARK_QUOTE -> ", substitutions as ${name<op>...}, command
// substitutions as $(tree), arithmetic as $((...)).
std::string word_text(const shell::WordNode *w);
// Trees as s-expressions: [a=1 cmd arg 2>f] for simple commands, (seq A B), (if C T E) ...
std::string tree_text(const shell::Node *n);
// The encoded bytes with the markers named: <E> <V> <EV> <B> <BQ> <A> <EA> <Q>, type bytes as {t}.
std::string encoded(const char *text);

struct ParseResult {
    std::vector<std::string> trees;   // one per command ("" for an empty line)
    std::string error;                // what the parser wrote to standard error
    int line = 0;                     // the line the error was reported at
};
// Parses every command of `text` (as a script named "script" would be).
ParseResult parse_all(const std::string &text);

// Runs fn with standard error captured; returns what was written, and the exception code (or -1).
std::string capture_stderr(void (*fn)(void *), void *arg, int *code);

// Sets up the shell's state once per test program.
void init_shell_once();
// Clears what an error leaves behind, as the command loop does.
void reset_after_error();

}  // namespace shell_test
