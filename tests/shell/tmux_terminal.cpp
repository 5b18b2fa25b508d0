/*
 * Drives a program inside a private tmux server and reads back what it shows. The constructor
 * starts a detached session whose shell waits for a file named go, attaches a recorder that
 * appends the pane's output to a file named raw, then creates go so the program begins. Keys,
 * resizes and screen reads each run a fresh tmux client against the same socket. The waits repeat
 * such a query, or reread raw, until it matches or time runs out, because the program runs on its
 * own schedule.
 */
#include "tmux_terminal.h"

#include <stdexcept>
#include <time.h>
#include <unistd.h>

namespace testing_support {

namespace {

constexpr char tmux_program[] = "/usr/bin/tmux";

long long now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

template <class Done>
bool poll_until(int timeout_ms, Done done)
{
    // The condition is tested before the clock, so it gets at least one try even with a timeout of
    // 0. A slow test of the condition can run past the deadline, since time is checked only
    // between tries.
    long long end = now_ms() + timeout_ms;
    for (;;) {
        if (done())
            return true;
        if (now_ms() > end)
            return false;
        usleep(20000);
    }
}

}  // namespace

bool TmuxTerminal::available()
{
    return access(tmux_program, X_OK) == 0;
}

TmuxTerminal::TmuxTerminal(int width, int height, const std::string &command)
{
    socket_ = dir_ / "tmux.sock";
    // No status line (the pane is the whole window), and the pane stays after the program ends.
    dir_.write("tmux.conf", "set -g status off\nset -g remain-on-exit on\n"
                            "set -g default-shell /bin/sh\n");
    // The program starts only once its output is being recorded.
    std::string go = dir_ / "go";
    // The command is pasted in unquoted so that sh parses it, while the path is quoted as data.
    // The exec lets the program take over the shell's process, so pane_pid() then gives the
    // program's own pid.
    std::string start = "while [ ! -e " + shell_quote(go) + " ]; do sleep 0.01; done; exec " + command;
    RunResult r = tmux({"new-session", "-d", "-s", "t", "-x", std::to_string(width), "-y",
                        std::to_string(height), start});
    if (r.status != 0)
        throw std::runtime_error("tmux new-session failed: " + r.err);
    tmux({"pipe-pane", "-t", "t", "cat >> " + shell_quote(dir_ / "raw")});
    dir_.write("go", "");
}

TmuxTerminal::~TmuxTerminal()
{
    tmux({"kill-server"});
}

RunResult TmuxTerminal::tmux(std::vector<std::string> args)
{
    // Naming the socket gives each object its own server, so the destructor's kill-server ends no
    // other session.
    std::vector<std::string> argv = {"tmux", "-S", socket_, "-f", dir_ / "tmux.conf"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    options.env = {"PATH=/usr/bin:/bin", "TMPDIR=" + dir_.path(), "HOME=" + dir_.path(), "TERM=screen",
                   "LANG=C.UTF-8"};
    options.timeout_ms = 10000;
    return run_program(tmux_program, argv, options);
}

void TmuxTerminal::keys(const std::vector<std::string> &names)
{
    std::vector<std::string> args = {"send-keys", "-t", "t"};
    args.insert(args.end(), names.begin(), names.end());
    tmux(args);
}

void TmuxTerminal::key(const std::string &name, int times)
{
    // One tmux call carries all the presses: "Left" with 3 sends Left Left Left. A negative count
    // must not be passed, as the cast would make it huge.
    keys(std::vector<std::string>(static_cast<size_t>(times), name));
}

void TmuxTerminal::type(const std::string &text)
{
    // With -l, the text "Enter" is typed as five letters instead of pressing the key.
    tmux({"send-keys", "-t", "t", "-l", text});
}

void TmuxTerminal::raw_bytes(const std::string &bytes)
{
    std::vector<std::string> args = {"send-keys", "-t", "t", "-H"};
    // The byte must be unsigned: 0xe9 then prints as "e9", where a negative char would widen to
    // ffffffe9 and be cut short.
    for (unsigned char c : bytes) {
        char hex[4];
        snprintf(hex, sizeof hex, "%02x", c);
        args.push_back(hex);
    }
    tmux(args);
}

void TmuxTerminal::resize(int width, int height)
{
    tmux({"resize-window", "-t", "t", "-x", std::to_string(width), "-y", std::to_string(height)});
}

std::vector<std::string> TmuxTerminal::screen()
{
    std::string text = tmux({"capture-pane", "-p", "-t", "t"}).out;
    std::vector<std::string> rows;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        // A last row without a newline ends at the text's end, and start then lands beyond it,
        // which stops the loop.
        if (nl == std::string::npos)
            nl = text.size();
        std::string row = text.substr(start, nl - start);
        while (!row.empty() && row.back() == ' ')
            row.pop_back();
        rows.push_back(row);
        start = nl + 1;
    }
    while (!rows.empty() && rows.back().empty())
        rows.pop_back();
    return rows;
}

std::string TmuxTerminal::screen_text()
{
    std::string all;
    for (const auto &row : screen())
        all += row + "\n";
    return all;
}

bool TmuxTerminal::wait_for_tail(const std::vector<std::string> &tail, int timeout_ms)
{
    return poll_until(timeout_ms, [&] {
        auto rows = screen();
        // The size test comes first because stepping back more rows than exist would be invalid.
        return rows.size() >= tail.size() &&
               std::equal(tail.begin(), tail.end(), rows.end() - static_cast<long>(tail.size()));
    });
}

bool TmuxTerminal::wait_for_text(const std::string &text, int timeout_ms)
{
    return poll_until(timeout_ms, [&] { return screen_text().find(text) != std::string::npos; });
}

std::string TmuxTerminal::output()
{
    return read_file(dir_ / "raw");
}

bool TmuxTerminal::wait_for_output(const std::string &what, int count, int timeout_ms)
{
    return poll_until(timeout_ms, [&] {
        std::string all = output();
        int n = 0;
        // Moving on by one character counts overlapping matches, so "aa" occurs twice in "aaa".
        for (size_t pos = all.find(what); pos != std::string::npos; pos = all.find(what, pos + 1))
            n++;
        return n >= count;
    });
}

int TmuxTerminal::pane_pid()
{
    return atoi(tmux({"display-message", "-p", "-t", "t", "#{pane_pid}"}).out.c_str());
}

bool TmuxTerminal::wait_for_foreground(const std::string &name, int timeout_ms)
{
    return poll_until(timeout_ms, [&] {
        return tmux({"display-message", "-p", "-t", "t", "#{pane_current_command}"}).out == name + "\n";
    });
}

std::string describe_rows(const std::vector<std::string> &rows)
{
    std::string all = "screen:\n";
    for (size_t i = 0; i < rows.size(); i++)
        all += std::to_string(i) + "|" + rows[i] + "|\n";
    return all;
}

}  // namespace testing_support
