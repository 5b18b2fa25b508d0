// A small system for init tests: a root tree in a temporary directory and quillon's init as
// process 1 of a PID namespace (with a private mount namespace) chrooted into it. The console and
// the log device are pseudo-terminals the test reads. Host programs are bound at /host/bin, the
// our own shell at /bin/sh, the built quillon at /bin/quillon with links in /sbin.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "run.h"

namespace init_testing {

// A pseudo-terminal: the test holds the master and keeps the slave open so it never hangs up.
class Pty {
public:
    Pty();
    ~Pty();
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;
    const std::string &slave_path() const { return slave_path_; }
    void drain();                         // appends what is waiting on the master
    const std::string &text() const { return text_; }
    void type(const std::string &input);  // as if typed on the terminal
private:
    int master_ = -1;
    int slave_ = -1;
    std::string slave_path_;
    std::string text_;
};

class InitSystem {
public:
    // `terminals`: names under /dev made pseudo-terminals besides "console" and "tty5".
    explicit InitSystem(const std::vector<std::string> &terminals = {});
    ~InitSystem();
    InitSystem(const InitSystem &) = delete;
    InitSystem &operator=(const InitSystem &) = delete;

    // A file of the tree (path from its root); executable files get mode 0755.
    void write(const std::string &path, const std::string &content, bool executable = false);
    std::string read(const std::string &path) const;
    bool exists(const std::string &path) const;
    void symlink(const std::string &target, const std::string &path);
    std::string root() const { return root_.path() + "/root"; }

    // Starts init as process 1 with these arguments and environment (CONSOLE=/dev/console is
    // added unless `env` names CONSOLE or console itself).
    void boot(const std::vector<std::string> &args = {}, std::vector<std::string> env = {});

    pid_t init_pid() const { return init_pid_; }   // in the test's own namespace
    void signal(int sig) const;

    Pty &terminal(const std::string &name);
    void remove_terminal(const std::string &name);   // before boot: no such device in the tree
    std::string console() { return terminal("console").text(); }
    std::string log() { return terminal("tty5").text(); }
    std::string init_output() const;   // init's own standard output and error before the console

    // Polls (draining the terminals) until `done` holds; false after the time limit.
    bool wait_until(const std::function<bool()> &done, int timeout_ms = 30000);
    bool wait_for_text(const std::string &terminal_name, const std::string &text, int count = 1,
                       int timeout_ms = 30000);

    // The end as unshare reports it: 128 + signal (129 restart, 130 halt or power-off), or the
    // exit code; -1 when init did not end in time.
    int wait_end(int timeout_ms = 40000);
    bool ended() const { return ended_; }

    // Runs a program inside the system (its namespaces and root) as a caller there would.
    testing_support::RunResult run_inside(const std::vector<std::string> &argv, int timeout_ms = 20000);

    // Init's children as host pids, with the state letter of each.
    std::vector<std::pair<pid_t, char>> children() const;

private:
    void drain_all();
    testing_support::TempDir root_;
    std::map<std::string, std::unique_ptr<Pty>> terminals_;
    pid_t launcher_ = -1;   // stays in our namespace and reports how init ended
    pid_t init_pid_ = -1;
    bool ended_ = false;
    int end_status_ = -1;
};

// Occurrences of `needle` in `haystack`.
int count_of(const std::string &haystack, const std::string &needle);
// True when the texts appear in `haystack` in this order.
bool in_order(const std::string &haystack, const std::vector<std::string> &texts);

}  // namespace init_testing
