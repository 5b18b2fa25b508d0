/*
 * Turns a VmSpec into a vm-run.sh command line and runs it through run_program, or reports a skip
 * under emulation.
 */
#include "vm.h"

#include "emulation.h"

namespace testing_support {

RunResult run_vm(const VmSpec &spec)
{
    // The machine runs the host's kernel: programs built for another CPU (the emulated MIPS run)
    // cannot be its guests.
    if (emulated()) {
        RunResult skipped;
        // The same status as a host without qemu or a kernel, so callers skip on one check.
        skipped.status = 77;
        skipped.err = "the test machine boots the host's kernel; programs of an emulated CPU cannot run in it\n";
        return skipped;
    }
    // Holds the script, and must live until run_program returns.
    TempDir work;
    work.write("run", spec.script);
    std::vector<std::string> argv = {"vm-run.sh", "--work", work.path(), "--init",
                                     build_path("tests/support/vm/vm_init"), "--timeout",
                                     std::to_string(spec.timeout_s)};
    // Repeats the option for each value: files a and b become --file a --file b.
    auto add = [&argv](const char *option, const std::vector<std::string> &values) {
        for (const auto &value : values) {
            argv.push_back(option);
            argv.push_back(value);
        }
    };
    add("--file", spec.files);
    add("--link", spec.links);
    add("--tree", spec.trees);
    add("--module", spec.modules);
    if (!spec.exec.empty())
        add("--exec", {spec.exec});
    if (!spec.script.empty())
        add("--script", {work / "run"});
    RunOptions options;
    options.inherit_env = true;
    // The 15 extra seconds let vm-run.sh's own limit strike first: 90 gives 105000 ms.
    options.timeout_ms = (spec.timeout_s + 15) * 1000;
    return run_program(source_path("tests/support/vm/vm-run.sh"), argv, options);
}

}  // namespace testing_support
