// Test machines on a real Linux kernel: Debian's kernel booted under qemu with an initramfs that
// holds the programs a test names, for what this host's kernel lacks (802.1Q VLANs, dummy devices,
// a whole gateway with its own init as process 1). A thin front of tests/support/vm/vm-run.sh.
#pragma once

#include <string>
#include <vector>

#include "run.h"

namespace testing_support {

struct VmSpec {
    std::vector<std::string> files;     // "SRC[:DEST]" (DEST defaults to /bin/NAME)
    std::vector<std::string> links;     // "DEST:TARGET" symbolic links in the guest
    std::vector<std::string> trees;     // host directories copied into the guest's root
    std::vector<std::string> modules;   // kernel modules by name, loaded with their dependencies
    std::string script;                 // text of /vm/run (starts with its #! line)
    std::string exec;                   // or: hand process 1 over to this program
    int timeout_s = 90;
};

// The guest's standard output and error and the script's exit status (77: no qemu or kernel here,
// 124: time ran out, 125: the guest died without a status; its console log is in err then).
RunResult run_vm(const VmSpec &spec);

// The host's own shell, which the guest can run scripts with (it brings its libraries along).
inline const char *vm_host_shell = "/bin/sh:/bin/sh";

}  // namespace testing_support
