// A program at a real terminal, as a person uses it: tmux runs it in a detached pane of a given
// size, keys are typed with send-keys, and the screen is read back with capture-pane. Everything
// the program wrote is also kept byte for byte (bells included).
#pragma once

#include "run.h"

#include <string>
#include <vector>

namespace testing_support {

class TmuxTerminal {
public:
    // Runs `command` (a /bin/sh command line) in a pane of width x height.
    TmuxTerminal(int width, int height, const std::string &command);
    ~TmuxTerminal();
    TmuxTerminal(const TmuxTerminal &) = delete;
    TmuxTerminal &operator=(const TmuxTerminal &) = delete;

    static bool available();

    // tmux key names ("Left", "C-c", "Enter") or, with type, literal text.
    void keys(const std::vector<std::string> &names);
    void key(const std::string &name, int times = 1);
    void type(const std::string &text);
    void raw_bytes(const std::string &bytes);
    void resize(int width, int height);

    // The visible rows, without trailing spaces, trailing empty rows dropped.
    std::vector<std::string> screen();
    std::string screen_text();   // rows joined with newlines
    // Polls until the screen's last non-empty rows are `tail` (true) or time runs out (false).
    bool wait_for_tail(const std::vector<std::string> &tail, int timeout_ms = 10000);
    bool wait_for_text(const std::string &text, int timeout_ms = 10000);
    // Everything the program has written so far, and a wait until `what` has been written `count`
    // times in all.
    std::string output();
    bool wait_for_output(const std::string &what, int count = 1, int timeout_ms = 10000);
    // The process running in the pane (the program, once it has replaced the starter).
    int pane_pid();
    // Waits until the terminal's foreground process is named `name`.
    bool wait_for_foreground(const std::string &name, int timeout_ms = 10000);

    const TempDir &dir() const { return dir_; }

private:
    RunResult tmux(std::vector<std::string> args);

    TempDir dir_;
    std::string socket_;
};

// The tail of a screen for messages: the rows with their numbers.
std::string describe_rows(const std::vector<std::string> &rows);

}  // namespace testing_support
