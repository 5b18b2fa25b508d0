// The interactive line editor: reads one line from the terminal on descriptor 0 with cursor
// movement, an in-memory history and Tab completion, drawing on standard output.
#pragma once

namespace shell {

constexpr int HISTORY_LINES = 15;   // remembered lines; one more slot holds the line being edited

enum EditorFlags : unsigned {
    EDIT_KEEP_HISTORY = 0x01,
    EDIT_COMPLETION = 0x04,
    EDIT_CALLER_PATH = 0x20,   // complete commands from `path` rather than the environment's PATH
};

// One per shell; kept from one line to the next.
struct EditorSettings {
    unsigned flags;
    const char *path;   // the command path for completion (set by the caller before each read)
    int history_count;
    int history_pos;
    char *history[HISTORY_LINES + 1];
    // Called when a read of the terminal is cut short by a signal other than a change of the
    // terminal's size. It may throw to abandon the line: the terminal is restored on the way out.
    void (*read_interrupted)();
};

EditorSettings *new_editor_settings(unsigned flags);

// Shows the prompt and reads one line into buffer (size bytes). Returns the length of the line
// with its final newline; 0 when the user pressed Ctrl-C (the buffer is empty); -1 at end of input
// (Ctrl-D on an empty line, with errno 0) or when the terminal cannot be read. Without a terminal
// whose echo is on, the prompt is written and a plain line read.
int read_line(const char *prompt, char *buffer, int size, EditorSettings *settings);

// The shell's read of its terminal: the editor with the current PATH, Ctrl-C handled as the shell
// wants it. Returns what a read of the input would: bytes, 0 at end of input, -1 on failure.
int read_terminal_line(const char *prompt, char *buffer, int size);

}  // namespace shell
