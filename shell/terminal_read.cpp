// The interactive shell's read of its terminal through the line editor.
#include "shell/lineedit.h"
#include "shell/shell.h"

#include <cerrno>
#include <csignal>
#include <cstring>

namespace shell {

namespace {

// A signal that cut a read short turns into its exception here when nothing holds it off.
void deliver_interrupts()
{
    check_interrupts();
}

}  // namespace

int read_terminal_line(const char *prompt, char *buffer, int size)
{
    static EditorSettings *settings;
    if (!settings) {
        settings = new_editor_settings(EDIT_KEEP_HISTORY | EDIT_COMPLETION | EDIT_CALLER_PATH);
        if (settings)
            settings->read_interrupted = deliver_interrupts;
    }
    for (;;) {
        if (settings)
            settings->path = lookup_variable("PATH");
        int n = read_line(prompt, buffer, size, settings);
        if (n == 0) {
            // Ctrl-C: a trap on SIGINT sees the signal and an empty line; otherwise a fresh prompt.
            if (!trap_action(SIGINT))
                continue;
            strcpy(buffer, "\n");
            raise(SIGINT);
            return 1;
        }
        if (n < 0 && errno == 0)
            return 0;
        return n;
    }
}

}  // namespace shell
