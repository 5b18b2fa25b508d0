// The point where a program found through PATH would be exec'd: when it is the shell's own
// executable, the applet can run without an exec.
#include "shell/exec.h"

namespace shell {

bool run_program_here(char **, const char *, int, StringList *, int *)
{
    return false;
}

void exec_own_applet_hook(const char *, char **, char **) {}

}  // namespace shell
