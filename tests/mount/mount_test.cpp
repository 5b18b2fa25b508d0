// mount end to end, each case in a private mount namespace of its own (see mount_sandbox.h).
#include <gtest/gtest.h>

#include "emulation.h"
#include "mount_sandbox.h"

namespace {

using mount_sandbox::ScriptCase;

// The fixture holds no state of its own: each instance of the suite is one row of mount_cases,
// giving a test name, a shell script and the exact text the script must print. The scripts check
// mount from outside, reading back what the kernel then holds, so a row passes only if the exit
// status, the messages and the resulting mounts agree together.
class MountCommand : public testing::TestWithParam<ScriptCase> {};

// In the expected texts a "status N" line is the exit status of a command started with run, "err:
// " marks an error line, and state answers with path, type and ro or rw, or with "-" where nothing
// is mounted. The working directory $W reads as W and the loop device $L1 as L1, which keeps the
// texts the same from run to run.
TEST_P(MountCommand, ScriptShowsExpectedState)
{
    // GTEST_SKIP returns from the test body, so on a machine without the needed rights or tools no
    // script is started at all. The check comes before the ext2 one because it applies to every
    // row, whatever the row mounts.
    if (!mount_sandbox::available())
        GTEST_SKIP() << "needs root, namespaces, mkfs.ext2 and losetup";
    // The decision is made row by row, so under emulation the tmpfs, proc and bind cases still run
    // and only those that need a block file system are left out. The macro is the body of an if
    // without braces and therefore has to remain a single statement.
    if (mount_sandbox::mounts_block_file_system(GetParam()))
        GATEWAY_SKIP_IF_EMULATED("a user namespace may not mount ext2 (it is refused before the device is looked up)");
    // One string comparison covers statuses, messages and their order, so a script that stops
    // early fails as surely as one with a wrong line. The script is added to the failure text
    // because the test name alone does not show the commands.
    EXPECT_EQ(mount_sandbox::run_script(GetParam().script, GetParam().pid_namespace), GetParam().expected) << GetParam().script;
}

// Without -a a failed mount ends in status 255; with -a the status counts the failures, so
// AllMountsCountFailures expects 3: one of its four fstab lines mounts, while a missing directory,
// a bad option and a missing device fail. In AllMountsTypeFilter the leading "no" covers the whole
// list: notmpfs,proc leaves only the ext2 line. Mind the layers of quoting: four backslashes
// before 040 in the C++ literal are two in the script and, inside the shell's double quotes, one
// in fstab, which mount decodes to a space.
const ScriptCase mount_cases[] = {
    {"ListsMountsWithDecodedNames",
     "mkdir 'a b'; mount -t tmpfs -o mode=700 'my tmp' 'a b'\n"
     "run mount | grep -F ' on W' | sed -E 's/\\((r[ow])[^)]*\\)/(\\1…)/'\n",
     "work on W type tmpfs (rw…)\n"
     "my tmp on W/a b type tmpfs (rw…)\n"},
    {"ListWithTypeShowsOnlyThatType",
     "mkdir a; mount -t tmpfs t a; run mount -t proc | grep -c ' type proc '; run mount -t tmpfs | grep ' type ' | grep -c -v ' type tmpfs '\n",
     "1\n0\n"},
    {"TwoArgumentsPassUnknownOptionsAsData",
     "mkdir m; run mount -t tmpfs -o size=64k,mode=0705 tmpfs m; stat -c %a m; state W/m\n",
     "status 0\n705\nW/m tmpfs rw\n"},
    {"LaterOfRoAndRwWins",
     "mkdir a b c d; run mount -t tmpfs -o ro,rw t a; run mount -t tmpfs -o RO t b; run mount -r -t tmpfs t c;"
     " run mount -t tmpfs -o rw -r t d; state W/a W/b W/c W/d\n",
     "status 0\nstatus 0\nstatus 0\nstatus 0\nW/a tmpfs rw\nW/b tmpfs ro\nW/c tmpfs ro\nW/d tmpfs ro\n"},
    {"ReadWriteOptionAndIgnoredOptions",
     "mkdir a b; run mount -t tmpfs -o ro -w t a; run mount -n -f -v -s -i -t tmpfs t b; state W/a W/b\n",
     "status 0\nstatus 0\nW/a tmpfs rw\nW/b tmpfs rw\n"},
    // The listing's -t names one type exactly: no lists, no "no" negation.
    {"ListWithTypeTakesNoList",
     "mkdir a; mount -t tmpfs t a; run mount -t notmpfs | grep -c ' type '; run mount -t tmpfs,proc | grep -c ' type '\n",
     "0\n0\n"},
    {"DirectoryOnDirectoryIsABindMount",
     "mkdir src dst; echo hi > src/f; run mount src dst; cat dst/f; state W/dst\n",
     "status 0\nhi\nW/dst tmpfs rw\n"},
    {"DashDashOptionsJoinTheOptions",
     "mkdir src dst; echo hi > src/f; run mount --bind src dst; cat dst/f; mkdir moved;"
     " run mount --move dst moved; state W/dst W/moved; cat moved/f\n",
     "status 0\nhi\nstatus 0\nW/dst -\nW/moved tmpfs rw\nhi\n"},
    {"PropagationFlagsChangeTheNamedMount",
     "mkdir a; mount -t tmpfs t a; mount -t tmpfs t2 a; mkdir a/sub; mount -t tmpfs t3 a/sub;"
     " run mount -o shared a; propagation W/a;"
     " propagation W/a/sub; run mount -o rshared a; propagation W/a/sub; run mount --private a; propagation W/a;"
     " run mount -o unbindable a; propagation W/a; mkdir b; run mount -o shared a; mount --bind a b;"
     " propagation W/b; run mount -o slave b; propagation W/b\n",
     "status 0\nshared\nprivate\nstatus 0\nshared\nstatus 0\nprivate\nstatus 0\nunbindable\nstatus 0\nshared\n"
     "status 0\nslave\n"},
    {"RemountLooksInProcMountsNotFstab",
     "etc fstab ''; mkdir 'a b'; mount -t tmpfs -o size=64k,nosuid t 'a b'; run mount -o remount,ro \"$W/a b\";"
     " state 'W/a b'; touch 'a b/f' 2>/dev/null || echo read-only; grep -F \"$W/a\" /proc/self/mounts | grep -c nosuid;"
     " run mount -o remount,rw 'a b'; state 'W/a b'; run mount -o remount,ro nowhere\n",
     "status 0\nW/a b tmpfs ro\nread-only\n1\nstatus 0\nW/a b tmpfs rw\n"
     "err: mount: can't find nowhere in /proc/mounts\nstatus 1\n"},
    {"OneArgumentUsesTheLastFstabLine",
     "mkdir m; etc fstab \"# comment\ntmpfs $W/m tmpfs mode=0711 0 0\n\n  tmpfs\t$W/m\ttmpfs\tmode=0750\n\";"
     " run mount m; stat -c %a m; umount m; run mount \"$W/./m/\"; umount m; run mount \"$W/x/../m\"; run mount tmpfs;"
     " run mount nothere\n",
     "status 0\n750\nstatus 0\nstatus 0\nstatus 0\nerr: mount: can't find nothere in /etc/fstab\nstatus 1\n"},
    {"OneArgumentAddsCommandLineOptions",
     "mkdir m; etc fstab \"t $W/m tmpfs mode=0711,nosuid\n\"; run mount -o ro,mode=0700 m; stat -c %a m; state W/m\n",
     "status 0\n700\nW/m tmpfs ro\n"},
    {"FstabNamesWithOctalEscapes",
     "mkdir 'a b' 'c\td'; etc fstab \"my\\\\040tmp $W/a\\\\040b tmpfs defaults\nt $W/c\\\\011d tmpfs defaults\n\";"
     " run mount 'a b'; run mount \"$W/c\td\"; state 'W/a b' \"W/c\td\";"
     " grep -c '^my\\\\040tmp ' /proc/self/mounts\n",
     "status 0\nstatus 0\nW/a b tmpfs rw\nW/c\td tmpfs rw\n1\n"},
    {"AllMountsFstabSkippingNoautoAndSwap",
     "mkdir a b c d; image img; loop img;"
     " etc fstab \"t $W/a tmpfs defaults 0 0\nt $W/b tmpfs noauto\n$L1 none swap sw\n$L1 $W/c ext2 defaults\n"
     "t $W/d tmpfs Swap\nproc $W/d proc NOAUTO\n\"; run mount -a; state W/a W/b W/c W/d\n",
     "status 0\nW/a tmpfs rw\nW/b -\nW/c ext2 rw\nW/d -\n"},
    {"AllMountsCountFailures",
     "mkdir a b; etc fstab \"t $W/a tmpfs defaults\nt $W/missing tmpfs defaults\nt $W/b tmpfs bogus=1\n"
     "$W/nodev $W/b ext2 defaults\n\"; run mount -a; state W/a W/b\n",
     "err: mount: mounting t on W/missing failed: No such file or directory\n"
     "err: mount: mounting t on W/b failed: Invalid argument\n"
     "err: mount: mounting W/nodev on W/b failed: No such file or directory\n"
     "status 3\nW/a tmpfs rw\nW/b -\n"},
    {"AllMountsTypeFilter",
     "mkdir a b c; image img; loop img; etc fstab \"t $W/a tmpfs defaults\n$L1 $W/b ext2 defaults\n"
     "proc $W/c proc defaults\n\"; run mount -a -t notmpfs,proc; state W/a W/b W/c; run mount -a -t tmpfs,proc;"
     " state W/a W/c\n",
     "status 0\nW/a -\nW/b ext2 rw\nW/c -\nstatus 0\nW/a tmpfs rw\nW/c proc rw\n"},
    {"AllMountsIgnoresBusyFileSystems",
     "mkdir a b; image img; loop img; mount -t ext2 -o ro $L1 a; etc fstab \"$L1 $W/b ext2 rw\n\"; run mount -a;"
     " state W/b\n",
     "status 0\nW/b -\n"},
    {"FstabGarbageAndLongLines",
     "mkdir a; { head -c 20000 /dev/zero | tr '\\0' x; echo; printf '\\001\\377 \\\\ \\\\0\\n#x\\n   \\n%s\\n' \"t $W/a tmpfs\";"
     " printf 'a\\tb\\tc\\td\\te\\tf\\tg\\n'; } > /etc/fstab; run mount -a | cat -v; state W/a\n",
     "err: mount: mounting ^AM-^? on \\ failed: No such file or directory\n"
     "err: mount: mounting a on b failed: No such file or directory\n"
     "status 2\nW/a tmpfs rw\n"},
    {"DetectsTheTypeOfADevice",
     "mkdir m; image img; loop img; run mount $L1 m; state W/m; umount m; etc filesystems \"# first\n*\n\n  vfat\next2\n\";"
     " run mount $L1 m; state W/m\n",
     "status 0\nW/m ext2 rw\nstatus 0\nW/m ext2 rw\n"},
    {"WriteProtectedDeviceMountsReadOnly",
     "mkdir m n p; image img; loop -r img; run mount $L1 m; state W/m; umount m; run mount -t ext2 -o loud $L1 n;"
     " state W/n; umount n; run mount -t ext2 -o rw $L1 p; state W/p\n",
     "status 0\nW/m ext2 ro\n"
     "err: mount: L1 is write-protected, mounting read-only\nstatus 0\nW/n ext2 ro\n"
     "status 0\nW/p ext2 ro\n"},
    {"MissingDevicesAndDirectories",
     "mkdir m; run mount -t ext2 nodev m; run mount -t tmpfs t nodir; run mount nodev m\n",
     "err: mount: mounting nodev on m failed: No such file or directory\nstatus 255\n"
     "err: mount: mounting t on nodir failed: No such file or directory\nstatus 255\n"
     "err: mount: mounting nodev on m failed: No such file or directory\nstatus 255\n"},
    // A loop device whose file went away: the kernel's error text differs between versions.
    {"DeviceThatVanished",
     "mkdir m; image img; loop img; losetup -d $L1; { run mount -t ext2 $L1 m; run mount $L1 m; } |"
     " sed 's/failed: .*/failed: …/'; state W/m\n",
     "err: mount: mounting L1 on m failed: …\nstatus 255\nerr: mount: mounting L1 on m failed: …\nstatus 255\nW/m -\n"},
    {"NonRootCaller",
     "mkdir m; nobody mount -t tmpfs t m; nobody mount | grep -c ' on W '\n",
     "err: mount: permission denied. (are you root?)\nstatus 1\n1\n"},
    {"UsageErrors",
     "run mount a b c | tail -n 1; run mount -x | tail -n 1; run mount -t 2>&1 | tail -n 1\n",
     "status 1\nstatus 1\nstatus 1\n"},
};

// The row's name becomes the last part of the test name, as in
// Cases/MountCommand.ScriptShowsExpectedState/NonRootCaller. GoogleTest wants these names unique
// within the suite and made of letters, digits and underscores only, so a new row needs a name of
// that form.
INSTANTIATE_TEST_SUITE_P(Cases, MountCommand, testing::ValuesIn(mount_cases),
                         [](const testing::TestParamInfo<ScriptCase> &info) { return info.param.name; });

}  // namespace
