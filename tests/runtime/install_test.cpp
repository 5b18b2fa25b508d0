// End to end: "quillon --install [-s]" inside a chroot in a private mount namespace, so the host's
// own directories are never touched.
#include "emulation.h"
#include "run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace testing_support;

namespace {


// Where each applet's link goes: the install directory codes of the table.
const char *const expected_links[] = {
    "usr/bin/[",  "usr/bin/[[",   "sbin/arp",        "bin/ash",          "bin/cat",
    "bin/chmod",  "bin/chown",    "bin/cp",          "bin/date",         "bin/echo",
    "usr/bin/ftpget", "usr/bin/ftpput", "sbin/halt", "sbin/ifconfig",    "sbin/init",
    "bin/kill",   "usr/bin/killall", "linuxrc",      "bin/ln",           "bin/ls",
    "bin/mkdir",  "bin/mknod",    "bin/mount",       "bin/mv",           "bin/netstat",
    "bin/ping",   "bin/ping6",    "sbin/poweroff",   "bin/ps",           "sbin/reboot",
    "bin/rm",     "sbin/route",   "bin/sh",          "bin/sleep",        "usr/bin/test",
    "usr/bin/top", "usr/bin/traceroute", "bin/traceroute6", "bin/umount", "sbin/vconfig",
    "usr/bin/wget",
};

// Each test gets a fresh small root directory holding a copy of the program, and install() runs
// that copy there. The tests then look at the resulting links from outside the chroot.
class Install : public testing::Test {
protected:
    void SetUp() override
    {
        if (!can_unshare())
            GTEST_SKIP() << "needs root for a mount namespace";
        GATEWAY_SKIP_IF_EMULATED("no proc mount in a user namespace under a masked /proc, and the "
                                 "emulator answers for /proc/self/exe");
        for (const char *d : {"bin", "sbin", "usr", "usr/bin", "usr/sbin", "proc", "usr/lib",
                              "usr/lib64", "libroot"})
            ASSERT_EQ(mkdir((root_ / d).c_str(), 0755), 0) << d;
        // Many systems have /lib and /lib64 as links into /usr. The same links here let the
        // dynamic loader's path resolve to the directories install() binds.
        ASSERT_EQ(symlink("usr/lib", (root_ / "lib").c_str()), 0);
        ASSERT_EQ(symlink("usr/lib64", (root_ / "lib64").c_str()), 0);
        RunResult cp = run_program("/bin/cp", {"cp", build_path("quillon"), root_ / "quillon"});
        ASSERT_EQ(cp.status, 0) << cp.err;
    }

    // Runs the installed copy as /quillon inside the chroot; the sanitizer build is linked
    // dynamically, so the host's libraries are bound in (read-only, inside the namespace only).
    RunResult install(const std::string &args, bool with_proc = true)
    {
        const std::string r = shell_quote(root_.path());
        // The mounts are made private first, so that the later ones do not spread to the host;
        // they vanish with the namespace when the command ends. set -e stops the script if a mount
        // fails, before the installer starts.
        std::string script =
            "set -e; mount --make-rprivate /; "
            "mount --bind -o ro /usr/lib " + r + "/usr/lib; "
            "if [ -d /usr/lib64 ]; then mount --bind -o ro /usr/lib64 " + r + "/usr/lib64; fi; " +
            (with_proc ? "mount -t proc proc " + r + "/proc; " : std::string()) +
            "exec chroot " + r + " /quillon --install " + args;
        return run_program("/usr/bin/unshare", {"unshare", "-m", "/bin/sh", "-c", script});
    }

    TempDir root_;
};

TEST_F(Install, HardLinksEveryApplet)
{
    RunResult r = install("");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    struct stat program{};
    ASSERT_EQ(stat((root_ / "quillon").c_str(), &program), 0);
    for (const char *link : expected_links) {
        struct stat st{};
        ASSERT_EQ(lstat((root_ / link).c_str(), &st), 0) << link;
        // An equal inode number means the same file. lstat is used because stat would follow a
        // symbolic link and accept it as well.
        EXPECT_EQ(st.st_ino, program.st_ino) << link;
    }
    // One for the copy itself and one for each of the 41 entries, 42 in all, so a link made in a
    // place the table does not list fails too.
    EXPECT_EQ(program.st_nlink, 1u + std::size(expected_links));
}

TEST_F(Install, SymbolicLinksPointAtTheProgram)
{
    RunResult r = install("-s");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    for (const char *link : expected_links) {
        // The zeroed buffer and the size less one leave a terminator, which readlink does not
        // write.
        char target[256] = {};
        ASSERT_GT(readlink((root_ / link).c_str(), target, sizeof target - 1), 0) << link;
        EXPECT_STREQ(target, "/quillon") << link;
    }
}

TEST_F(Install, WithoutProcTheLinksNameProcSelfExe)
{
#ifdef GATEWAY_SANITIZE
    GTEST_SKIP() << "the sanitizers' run-time needs /proc";
#endif
    // Without a mounted /proc the program cannot look up its own path, so the links carry the
    // /proc name, which resolves once /proc is there.
    RunResult r = install("-s", false);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    char target[256] = {};
    ASSERT_GT(readlink((root_ / "bin/sh").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "/proc/self/exe");
}

TEST_F(Install, ExistingLinksAreLeftAndFailuresReported)
{
    // bin/ls exists already (silently kept); sbin is a file, so every /sbin link fails.
    write_file(root_ / "bin/ls", "mine");
    // Works because sbin is still empty; the plain file put in its place makes each path below it
    // fail with "Not a directory".
    ASSERT_EQ(rmdir((root_ / "sbin").c_str()), 0);
    write_file(root_ / "sbin", "");
    RunResult r = install("");
    std::string expected;
    // Builds one line for each entry that starts with "sbin/", eight in all, in table order, so
    // the order of the messages is checked too.
    for (const char *link : expected_links)
        if (std::string(link).rfind("sbin/", 0) == 0)
            expected += std::string("quillon: /") + link + ": Not a directory\n";
    EXPECT_EQ(r.err, expected);
    // Links that could not be made are reported but do not change the exit status.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(root_ / "bin/ls"), "mine");
    struct stat st{};
    EXPECT_EQ(lstat((root_ / "bin/cat").c_str(), &st), 0);
}

TEST_F(Install, SecondRunCreatesOnlyWhatIsMissing)
{
    ASSERT_EQ(install("").status, 0);
    ASSERT_EQ(unlink((root_ / "bin/echo").c_str()), 0);
    RunResult r = install("");
    // The other 40 links were there already and must be passed over without a message.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    struct stat st{};
    EXPECT_EQ(lstat((root_ / "bin/echo").c_str(), &st), 0);
}

}  // namespace
