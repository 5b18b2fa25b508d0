// Redirections: expanding their targets, applying them with a stack that saves and restores the
// descriptors 0 to 9, and here-documents of any size.
#pragma once

#include "shell/tree.h"

namespace shell {

enum RedirFlags { REDIR_PUSH = 1, REDIR_SAVE_TRACE = 2 };

void expand_redirections(RedirNode *list);
void apply_redirections(RedirNode *list, int flags);
// Returns 2 instead of raising when the redirection code itself fails.
int apply_redirections_safely(RedirNode *list, int flags);
void pop_redirections(bool drop);
void clear_redirections(bool drop);
// The descriptor that receives -x output (normally 2; a saved standard error while one is redirected).
extern int trace_fd;

}  // namespace shell
