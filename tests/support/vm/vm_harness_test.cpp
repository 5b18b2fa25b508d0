// The qemu test machine itself: a script's output and status come back separately and exactly,
// kernel modules load with their dependencies, and a program can take over process 1.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "vm.h"

using namespace testing_support;

TEST(VmHarness, ScriptOutputAndStatusComeBackExactly)
{
    VmSpec spec;
    spec.files = {vm_host_shell};
    spec.script = "#!/bin/sh\nprintf 'out\\none\\n'\nprintf 'err\\n' >&2\nexit 3\n";
    RunResult r = run_vm(spec);
    if (r.status == 77)
        GTEST_SKIP() << r.err;
    EXPECT_EQ(r.out, "out\none\n");
    EXPECT_EQ(r.err, "err\n");
    EXPECT_EQ(r.status, 3);
}

TEST(VmHarness, ModulesLoadWithTheirDependencies)
{
    VmSpec spec;
    spec.files = {vm_host_shell, build_path("quillon") + ":/bin/quillon"};
    spec.links = {"/bin/cat:quillon"};
    spec.modules = {"8021q", "dummy"};
    spec.script = "#!/bin/sh\nfor m in llc stp garp mrp 8021q dummy; do [ -d /sys/module/$m ] && echo $m; done\n"
                  "cat /proc/net/vlan/config\n";
    RunResult r = run_vm(spec);
    if (r.status == 77)
        GTEST_SKIP() << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find("VLAN")), "llc\nstp\ngarp\nmrp\n8021q\ndummy\n");
    EXPECT_NE(r.out.find("VLAN Dev name"), std::string::npos) << r.out;
}

TEST(VmHarness, ProgramTakesOverProcessOneAndEndsTheMachine)
{
    VmSpec spec;
    spec.files = {vm_host_shell};
    spec.exec = "/bin/first";
    // The program handed process 1 sees itself as pid 1 and reports through vm-exit.
    TempDir dir;
    dir.write("first", "#!/bin/sh\n[ $$ = 1 ] && exec /sbin/vm-exit 42\nexec /sbin/vm-exit 1\n");
    chmod((dir / "first").c_str(), 0755);
    spec.files.push_back(dir / "first");
    RunResult r = run_vm(spec);
    if (r.status == 77)
        GTEST_SKIP() << r.err;
    EXPECT_EQ(r.status, 42) << r.err;
}

TEST(VmHarness, MissingInitProgramEndsWithStatus126)
{
    VmSpec spec;
    spec.files = {vm_host_shell};
    spec.exec = "/bin/missing-program";
    RunResult r = run_vm(spec);
    if (r.status == 77)
        GTEST_SKIP() << r.err;
    // vm_init reports 126 when the program to hand over to cannot start.
    EXPECT_EQ(r.status, 126) << r.err;
}
