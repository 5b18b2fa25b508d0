// Word expansion: parameters, command substitution, arithmetic, splitting, pathnames.
#pragma once

#include "shell/tree.h"

namespace shell {

enum ExpandFlags : int {
    EXPAND_FULL = 0x01, EXPAND_TILDE = 0x02, EXPAND_ASSIGN_TILDE = 0x04, EXPAND_REDIR = 0x08,
    EXPAND_PATTERN = 0x10, EXPAND_RECORD = 0x20,
    EXPAND_ASSIGN_SEEN = 0x40, EXPAND_SPLIT_WORD = 0x80, EXPAND_QUOTED_WORD = 0x100,
};
struct StringList {
    StringList *next;
    char *text;
};
struct StringListBuilder {
    StringList *head = nullptr;
    StringList **tail = &head;
    void add(char *text);
};
void expand_word(WordNode *word, StringListBuilder *out, int flags);
bool expand_pattern_match(WordNode *pattern, const char *subject);
int32_t arith_evaluate(const char *text);
char *remove_quotes_copy(const char *s);   // arena copy without quote and escape marks

}  // namespace shell
