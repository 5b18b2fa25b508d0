// Shared pieces of the ls, test, cat, echo, sleep and date tests: a private tmpfs to build file
// fixtures in, a fixture with one file of every type, and ways to run quillon as another user,
// on a terminal or through the host shell (for redirections the harness cannot make).
#pragma once

#include "emulation.h"
#include "run.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace text_tests {

using testing_support::RunResult;

// A fresh tmpfs, mounted inside a private mount namespace of this test process (made on first
// use), so nothing the tests create or change reaches the host's own file systems.
class PrivateTmpfs {
public:
    PrivateTmpfs();
    ~PrivateTmpfs();
    PrivateTmpfs(const PrivateTmpfs &) = delete;
    PrivateTmpfs &operator=(const PrivateTmpfs &) = delete;
    const std::string &path() const { return dir_.path(); }
    std::string operator/(const std::string &name) const { return dir_ / name; }

private:
    testing_support::TempDir dir_;
};

// Creates in dir: file ("hello\n", 0644), empty (0644), dir (0755), link -> file,
// dangling -> nowhere, fifo, chr (1, 3), blk (7, 0), bigdev (block 300, 70000), sock (a bound
// unix socket), setuid (04755), setuid_rw (04644), setgid (02755), setgid_rw (02644),
// sticky (directory 01777), sticky_noexec (directory 01774).
void make_file_types(const std::string &dir);

// Whether a case's words or texts name one of the fixture's device nodes (left out under emulation).
bool names_a_device(const std::vector<std::string> &texts);
#define SKIP_IF_EMULATED_AND_NAMES_A_DEVICE(...)                                              \
    if (testing_support::emulated() && names_a_device(__VA_ARGS__))                          \
    GTEST_SKIP() << "under user-mode emulation: no device nodes in a user namespace"

void make_file(const std::string &path, const std::string &content, mode_t mode);

// Runs quillon under its own name with the applet and its arguments (argv), as the user and
// groups given, through setpriv.
struct Credentials {
    uid_t ruid, euid;
    gid_t rgid, egid;
    std::vector<gid_t> groups;
};
RunResult run_as(const Credentials &who, const std::vector<std::string> &argv);

// Runs quillon (argv[0] is the applet name) with standard output and input on a fresh terminal
// of the given width; line ends come back as "\n".
RunResult run_on_terminal(const std::vector<std::string> &argv, unsigned columns,
                          const std::string &cwd = "");

// Runs a command line through the host's /bin/sh, with $Q set to build/quillon.
RunResult run_shell(const std::string &script, const std::string &cwd = "");

}  // namespace text_tests
