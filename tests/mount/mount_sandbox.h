// A private mount namespace (and, when asked, PID namespace) for one end-to-end case: a tmpfs work
// area W, /etc under an overlay whose changes stay inside, loop devices that go away with the case,
// and shell helpers that print what a case checks with the work area's path shown as "W".
#pragma once

#include <ostream>
#include <string>

namespace mount_sandbox {

// One case of a table: its name, the script (after the helpers below), what it must print.
struct ScriptCase {
    const char *name;
    std::string script;
    std::string expected;
    bool pid_namespace = false;   // also a PID namespace of its own, with its own /proc
};

inline std::ostream &operator<<(std::ostream &os, const ScriptCase &c)
{
    return os << c.name;
}

// Runs the bash script inside new namespaces and returns what it printed (standard output and
// error together), or a line "sandbox failed …" when the sandbox itself could not be made.
//   run ARGS…        runs quillon ARGS… and prints its output, "err: " lines and "status N"
//   nobody ARGS…     the same as the user nobody
//   inroot ARGS…     the same chrooted into W/r (a root the case makes)
//   image FILE       a 4 MiB ext2 image;  loop [-r] FILE  a loop device for it, named L1, L2 … in output
//   state DIR…       "W/x TYPE ro|rw" of the most recent mount on each directory, or "W/x -"
//   propagation DIR  shared, slave, private or unbindable
//   etc NAME TEXT    /etc/NAME with this content, inside the namespace only
std::string run_script(const std::string &script, bool pid_namespace = false);

bool available();   // root, namespaces, mkfs.ext2 and losetup

// Whether a case mounts ext2 (from a loop device, or tries to by name): a user namespace may not
// mount a block file system at all, so such cases cannot run under the emulated MIPS run.
inline bool mounts_block_file_system(const ScriptCase &c)
{
    return c.script.find("ext2") != std::string::npos;
}

}  // namespace mount_sandbox
