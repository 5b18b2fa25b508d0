// The parser: one command at a time from the current input.
#pragma once

#include "shell/tree.h"

namespace shell {

enum TokenKind : int {
#define TOKEN(kind, text, ends_list) kind,
#include "shell/tokens.def"
#undef TOKEN
    TOKEN_KIND_COUNT
};
enum CheckFlags { CHECK_ALIAS = 1, CHECK_KEYWORD = 2, CHECK_NEWLINES = 4 };

extern Node *const PARSE_EOF;
Node *parse_command(bool interactive);
const char *token_display_name(int kind);
int parser_line();          // current line number
int parser_start_line();    // line where the last token started
void set_parser_line(int line);
void set_parser_lines(int line, int start_line);   // both, as saved by a pushed source
void parser_reset_after_error();
void parser_request_alias_check();   // an alias text ended in a blank
bool is_valid_name(const char *s);
bool is_reserved_word(const char *word);
const char *name_end(const char *s);   // end of the valid name at s (s itself when none)

}  // namespace shell
