// umount end to end, each case in a private mount namespace of its own (see mount_sandbox.h).
#include <gtest/gtest.h>

#include "emulation.h"
#include "mount_sandbox.h"

namespace {

using mount_sandbox::ScriptCase;

// Each row of umount_cases becomes one test. A script first builds its mounts with the system's
// own tools or the sandbox's helpers, then runs umount and prints with state which mounts are
// left, so both what must go and what must stay is checked.
class UmountCommand : public testing::TestWithParam<ScriptCase> {};

TEST_P(UmountCommand, ScriptShowsExpectedState)
{
    // Leaving here, before run_script, means that an unsuitable machine reports a skip with its
    // reason instead of a failure in every row.
    if (!mount_sandbox::available())
        GTEST_SKIP() << "needs root, namespaces, mkfs.ext2 and losetup";
    // Only rows that mount ext2 need the kernel's consent to a block file system, so the others go
    // on to run under emulation.
    if (mount_sandbox::mounts_block_file_system(GetParam()))
        GATEWAY_SKIP_IF_EMULATED("a user namespace may not mount ext2 (it is refused before the device is looked up)");
    // The four rows that end in true are those built on own_root, whose /proc is mounted inside
    // the script and has to show the case's own processes and mounts. The other rows leave that
    // member at its default.
    EXPECT_EQ(mount_sandbox::run_script(GetParam().script, GetParam().pid_namespace), GetParam().expected)
        << GetParam().script;
}

// A root of the case's own for `umount -a`: a tmpfs with quillon, its own /proc (the PID namespace's),
// so that nothing the walk reaches belongs to the host.
const std::string own_root =
    "mkdir r; mount -t tmpfs rootdev r; mkdir -p r/bin r/proc r/m1 r/m2 r/m3; cp \"$Q\" r/bin/quillon;"
    " for lib in $(ldd \"$Q\" 2>/dev/null | grep -o '/[^ ]*'); do mkdir -p r$(dirname $lib); cp -L $lib r$lib; done;"
    " mount -t proc proc r/proc; ";

// own_root has to stay defined above the table: the last rows append to it while the table is
// initialised at start-up, and within one source file that happens in order of definition. In
// BusyFileSystem descriptor 3 keeps the mount in use throughout: plain and -f fail with status 1,
// -r settles for read-only with status 0, and -l detaches it. In the type filter row, "-t tmpfs a"
// also removes c, the most recent tmpfs, although only a is named.
const ScriptCase umount_cases[] = {
    {"UnmountsADirectory",
     "mkdir m; mount -t tmpfs t m; run umount m; state W/m; run umount m\n",
     "status 0\nW/m -\nerr: umount: cannot umount m: Invalid argument\nstatus 1\n"},
    {"UnmountsEveryMountOfADeviceMostRecentFirst",
     "mkdir a b c d; image img; loop img; for x in a b c; do mount -t ext2 $L1 $x; done; mount -t tmpfs t d;"
     " run umount $L1; state W/a W/b W/c W/d\n",
     "status 0\nW/a -\nW/b -\nW/c -\nW/d tmpfs rw\n"},
    {"DirectoryArgumentLeavesOtherMountsOfItsDevice",
     "mkdir a b; image img; loop img; mount -t ext2 $L1 a; mount -t ext2 $L1 b; run umount a; state W/a W/b\n",
     "status 0\nW/a -\nW/b ext2 rw\n"},
    {"NamesWithSpacesAndTabs",
     "mkdir 'a b' \"c\td\"; mount -t tmpfs 'my tmp' 'a b'; mount -t tmpfs t \"c\td\"; run umount 'my tmp';"
     " run umount \"$W/c\td\"; state 'W/a b' \"W/c\td\"\n",
     "status 0\nstatus 0\nW/a b -\nW/c\td -\n"},
    {"BusyFileSystem",
     "mkdir m; mount -t tmpfs busydev m; exec 3<m/.; run umount m; state W/m; run umount -f m; state W/m;"
     " run umount -r m; state W/m; run umount -l m; state W/m\n",
     "err: umount: cannot umount W/m: Device or resource busy\nstatus 1\nW/m tmpfs rw\n"
     "err: umount: forced umount of W/m failed!\nerr: umount: cannot umount W/m: Device or resource busy\n"
     "status 1\nW/m tmpfs rw\n"
     "err: umount: busydev busy - remounted read-only\nstatus 0\nW/m tmpfs ro\n"
     "status 0\nW/m -\n"},
    {"LazyWinsOverForce",
     "mkdir m; mount -t tmpfs t m; exec 3<m/.; run umount -f -l m; state W/m\n",
     "status 0\nW/m -\n"},
    {"ReadOnlyFallbackThatFails",
     "mkdir m; image img; loop img; mount -t ext2 $L1 m; exec 3>m/f; run umount -r m; state W/m\n",
     "err: umount: cannot remount L1 read-only\nerr: umount: cannot umount W/m: Device or resource busy\n"
     "status 1\nW/m ext2 rw\n"},
    {"TypeFilterStartsWithTheMostRecentOfItsTypes",
     "mkdir a b c; image img; loop img; mount -t tmpfs t a; mount -t ext2 $L1 b; mount -t tmpfs t c;"
     " run umount -t ext2; state W/a W/b W/c; run umount -t tmpfs a; state W/a W/c\n",
     "status 0\nW/a tmpfs rw\nW/b -\nW/c tmpfs rw\nstatus 0\nW/a -\nW/c -\n"},
    {"MissingPathsAndNonMounts",
     "run umount nowhere; run umount \"$W/$(head -c 5000 /dev/zero | tr '\\0' x)\" | sed 's/xxx*/X/'; mkdir d; run umount d\n",
     "err: umount: cannot umount nowhere: No such file or directory\nstatus 1\n"
     "err: umount: cannot umount W/X: File name too long\nstatus 1\n"
     "err: umount: cannot umount d: Invalid argument\nstatus 1\n"},
    {"NonRootCaller",
     "mkdir m; mount -t tmpfs t m; nobody umount m; state W/m\n",
     "err: umount: cannot umount W/m: Operation not permitted\nstatus 1\nW/m tmpfs rw\n"},
    {"IgnoredOptionsAccepted",
     "mkdir m; mount -t tmpfs t m; run umount -D -n -v -d -i m; state W/m\n", "status 0\nW/m -\n"},
    {"UsageErrors", "run umount | tail -n 1; run umount -x m | tail -n 1\n", "status 1\nstatus 1\n"},
    {"AllUnmountsEverythingAndLeavesTheRootReadOnly",
     own_root + "image img; loop img; mount -t ext2 $L1 r/m1; mount -t tmpfs busydev r/m2; mount -t tmpfs t r/m3;"
     " exec 3<r/m2/.; inroot umount -a -r; state W/r W/r/proc W/r/m1 W/r/m2 W/r/m3\n",
     "err: umount: busydev busy - remounted read-only\n"
     "status 0\nW/r tmpfs ro\nW/r/proc -\nW/r/m1 -\nW/r/m2 tmpfs ro\nW/r/m3 -\n",
     true},
    // The kernel answers an unmount of the root by remounting it read-only, which a file open for
    // writing prevents; the fallback then cannot do it either.
    {"AllWithTheRootHeldWritable",
     own_root + "exec 4>r/log; inroot umount -a -r; state W/r\n",
     "err: umount: cannot remount rootdev read-only\nerr: umount: cannot umount /: Device or resource busy\n"
     "status 1\nW/r tmpfs rw\n",
     true},
    {"AllWithTypeFilterKeepsOtherTypes",
     own_root + "mount -t tmpfs t r/m1; mount -t tmpfs t r/m2; inroot umount -a -t notmpfs;"
     " state W/r W/r/proc W/r/m1 W/r/m2\n",
     "status 0\nW/r tmpfs rw\nW/r/proc -\nW/r/m1 tmpfs rw\nW/r/m2 tmpfs rw\n", true},
    {"AllWithoutProcMounts",
     // (the sanitizer build's run-time complains without /proc: its lines are left out)
     own_root + "umount r/proc; { inroot umount -a; inroot umount /m1; } |"
     " grep -v -e '^err: ==[0-9]*==' -e '^err: False positive' -e '^err: For details'\n",
     "err: umount: cannot open /proc/mounts\nstatus 1\nerr: umount: cannot umount /m1: Invalid argument\nstatus 1\n",
     true},
};

// ValuesIn copies the rows during static initialisation, so the table must already be built by
// then; its place above in the same file ensures that. The lambda takes the test's name from the
// row, which must be unique here but may repeat one of the mount suite, as NonRootCaller does.
INSTANTIATE_TEST_SUITE_P(Cases, UmountCommand, testing::ValuesIn(umount_cases),
                         [](const testing::TestParamInfo<ScriptCase> &info) { return info.param.name; });

}  // namespace
