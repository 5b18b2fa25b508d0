// End-to-end harness: runs a built program as its callers do (argv, argv[0], stdin, environment)
// and collects standard output, standard error and the exit status.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace testing_support {

struct RunOptions {
    std::string input;                    // fed to standard input, which is then closed
    std::vector<std::string> env;         // "NAME=value"; empty: a small fixed environment
    bool inherit_env = false;             // start from this process's environment instead
    std::string cwd;                      // working directory of the child, if not empty
    int timeout_ms = 20000;               // the whole process group is killed after this
};

struct RunResult {
    std::string out;
    std::string err;
    int status = -1;        // exit code, or 128 + signal number when killed by a signal
    bool timed_out = false;
};

// Path of a file in the build tree (the programs sit at its top) or the source tree.
std::string build_path(const std::string &relative);
std::string source_path(const std::string &relative);

// Runs `program` with the argument vector `argv` (argv[0] included, and free to differ from the
// program's own name).
RunResult run_program(const std::string &program, const std::vector<std::string> &argv,
                      const RunOptions &options = {});

// Runs build/quillon with argv[0] = argv.front(), as a link named after an applet would.
RunResult run_quillon(const std::vector<std::string> &argv, const RunOptions &options = {});

// Runs `body` in a forked child of the test (for code that exits, such as fatal messages and usage
// errors) with standard input, output and error connected like run_program's; the child exits with
// what body returns. `merge_stderr` sends standard error into the output pipe too, so the order of
// the two streams can be checked.
RunResult run_in_child(const std::function<int()> &body, const RunOptions &options = {},
                       bool merge_stderr = false);

// One line of a table of end-to-end cases.
struct Case {
    std::vector<std::string> argv;
    std::string input;
    std::string out;
    std::string err;
    int status;
};

std::ostream &operator<<(std::ostream &os, const Case &c);

// Runs build/quillon with the case's argv and input and checks standard output, standard error and
// the exit status (GoogleTest expectations, so every mismatch of a table is reported).
void expect_case(const Case &c, const RunOptions &options = {});

// A scratch directory removed with everything inside when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }
    void write(const std::string &name, const std::string &content) const;
    std::string read(const std::string &name) const;
private:
    std::string path_;
};

// Whole-file helpers.
std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &content);

// The text quoted for /bin/sh, for scripts given to unshare, chroot or ip netns exec.
std::string shell_quote(const std::string &text);

// True when the tests run as root and may create namespaces.
bool can_unshare();

}  // namespace testing_support
