// The sh/ash applet: every piece's header, for code that uses several of them. The applet entry
// is sh_main.
#pragma once

#include "shell/builtins.h"
#include "shell/core.h"
#include "shell/eval.h"
#include "shell/exec.h"
#include "shell/expand.h"
#include "shell/input.h"
#include "shell/jobs.h"
#include "shell/parser.h"
#include "shell/redir.h"
#include "shell/traps.h"
#include "shell/tree.h"
#include "shell/vars.h"

int sh_main(int argc, char **argv);
