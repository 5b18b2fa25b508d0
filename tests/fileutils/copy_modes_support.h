// Fixtures for the end-to-end tests of cp, mv, ln, rm, chmod, chown, mkdir and mknod.
//
// Every test process enters a private mount namespace of its own (nothing it mounts is seen
// outside), binds a small user database of its own over /etc/passwd and /etc/group, and works in
// a fresh tmpfs. Trees are written and read back in one compact notation, space separated, one
// token per file, sorted by path:
//
//   name=text        regular file (text may use \n; "*N" stands for N bytes of 'x')
//   name/            directory
//   name->target     symbolic link
//   name|p  name|s   FIFO, socket
//   name|c4,64       character device 4,64 (b for a block device)
//   name=>other      (fixture only) a hard link to the file other
//   name/!tmpfs      (fixture only) a directory with a tmpfs of its own; !tmpfs16k for a 16 KiB one
//   name/!ext2       (fixture only) a directory with a loop-mounted ext2 image
//
// followed by "@mode" when the mode is not 0644 (files) or 0755 (directories) or 0777 (links),
// "%uid:gid" when not owned by root, and "#n" when a file has n > 1 links.
#pragma once

#include "emulation.h"
#include "run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace copy_modes {

constexpr int nobody = 65534;

// One line of a table: fixture, argv (run under argv[0] as an applet name), standard input →
// standard output, standard error, status, and the tree left behind. A user other than root
// runs the program through setpriv with that uid and gid and no supplementary groups.
struct FileCase {
    const char *name;
    const char *fixture;
    std::vector<std::string> argv;
    const char *input;
    const char *out;
    const char *err;
    int status;
    const char *after;
    int user = 0;
};

std::ostream &operator<<(std::ostream &os, const FileCase &c);
std::string case_name(const testing::TestParamInfo<FileCase> &info);

// The fresh tmpfs of one test, with the namespace entered on first use.
class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox &) = delete;
    Sandbox &operator=(const Sandbox &) = delete;

    const std::string &root() const { return root_; }
    std::string operator/(const std::string &name) const { return root_ + "/" + name; }
    void build(const std::string &fixture);
    std::string listing() const;
    testing_support::RunResult run(const std::vector<std::string> &argv, const std::string &input = "",
                                   int user = 0) const;
    // Runs under a pseudo-terminal (standard input, output and error all on it, no echo) with
    // `input` typed at it; returns everything written to the terminal.
    testing_support::RunResult run_on_terminal(const std::vector<std::string> &argv,
                                               const std::string &input, int user = 0) const;
private:
    std::string root_;
    std::vector<std::string> mounts_;   // innermost last
    std::string scratch_;               // images, outside the tree under test
};

// Runs one table line and checks everything it names.
void check_case(const FileCase &c);

}  // namespace copy_modes
