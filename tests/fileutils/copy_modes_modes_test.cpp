// End to end: chmod, chown, mkdir and mknod on fixtures in a private tmpfs, with the test's own
// user database bound over /etc/passwd and /etc/group (alice 1000:1000, bob 1001:100; groups
// users 100, staff 50, alice 1000).
#include "copy_modes_support.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace copy_modes;
using testing_support::RunResult;

namespace {

// Checks how chmod, chown, mkdir and mknod read their mode, owner and device arguments, and which
// modes, owners and nodes result. Each command has a parameterised suite whose rows go through
// check_case, which takes the tree to build, the command line and the expected outcome together.
// The expected trees name a mode or an owner only where it differs from the default, so a bare a=1
// is also a check that nothing changed. One mkdir test stands apart because it has to alter the
// process's file-creation mask.
const char *const usage = "<usage>";

class CopyModesChmod : public testing::TestWithParam<FileCase> {};
TEST_P(CopyModesChmod, Run) { check_case(GetParam()); }

// In symbolic, 0664 becomes 0764 by u+x and then 0744 by g-w. A mode without u, g, o or a spares
// the bits in the mask: with 022, -w takes only 0200 from 0666 and leaves 0466. X adds execution
// only to directories and to files that already have it, so go=rX turns 0600 into 0644 but 0700
// into 0755. A link given as operand passes the change to its target, yet -R does not descend
// through it, so e changes and e/a does not.
INSTANTIATE_TEST_SUITE_P(Cases, CopyModesChmod, testing::Values(
    FileCase{"octal", "a=1 b=2", {"chmod", "600", "a", "b"}, "", "", "", 0, "a=1@0600 b=2@0600"},
    FileCase{"symbolic", "a=1@0664", {"chmod", "u+x,g-w", "a"}, "", "", "", 0, "a=1@0744"},
    FileCase{"set_id_bits", "a=1", {"chmod", "ug+s,+t", "a"}, "", "", "", 0, "a=1@7644"},
    // The test runs with the file-creation mask 022.
    FileCase{"minus_w", "a=1@0666", {"chmod", "-w", "a"}, "", "", "", 0, "a=1@0466"},
    FileCase{"minus_w_after_R", "d/@0777 d/a=1@0666", {"chmod", "-R", "-w", "d"}, "", "", "", 0, "d/@0577 d/a=1@0466"},
    FileCase{"recursive", "d/ d/a=1 d/s/ d/s/b=2", {"chmod", "-R", "700", "d"}, "", "", "", 0,
             "d/@0700 d/a=1@0700 d/s/@0700 d/s/b=2@0700"},
    FileCase{"recursive_leaves_links", "d/ d/l->../t t=1", {"chmod", "-R", "700", "d"}, "", "", "", 0, "d/@0700 d/l->../t t=1"},
    FileCase{"link_operand_changes_target", "t=1 l->t", {"chmod", "600", "l"}, "", "", "", 0, "l->t t=1@0600"},
    FileCase{"link_loop", "l->l", {"chmod", "600", "l"}, "", "", "chmod: l: Too many levels of symbolic links\n", 1, "l->l"},
    FileCase{"recursive_link_operand", "e/ e/a=1 l->e", {"chmod", "-R", "700", "l"}, "", "", "", 0, "e/@0700 e/a=1 l->e"},
    FileCase{"capital_x", "d/ d/f=1@0600 d/g=1@0700", {"chmod", "-R", "go=rX", "d"}, "", "", "", 0,
             "d/ d/f=1 d/g=1@0755"},
    FileCase{"invalid_mode", "a=1", {"chmod", "u+z", "a"}, "", "", "chmod: invalid mode: u+z\n", 1, "a=1"},
    FileCase{"missing_file", "a=1", {"chmod", "600", "nosuch", "a"}, "", "", "chmod: nosuch: No such file or directory\n", 1, "a=1@0600"},
    FileCase{"one_argument", "a=1", {"chmod", "600"}, "", "", usage, 1, "a=1"},
    FileCase{"not_owner", "a=1", {"chmod", "777", "a"}, "", "", "chmod: a: Operation not permitted\n", 1, "a=1", nobody},
    // A failing directory is reported by the change and again by the walk.
    FileCase{"not_owner_directory", "d/", {"chmod", "-R", "777", "d"}, "", "",
             "chmod: d: Operation not permitted\nchmod: d: Operation not permitted\n", 1, "d/", nobody}
), case_name);

class CopyModesChown : public testing::TestWithParam<FileCase> {};
TEST_P(CopyModesChown, Run) { check_case(GetParam()); }

// A name alone keeps the group; with a trailing colon the user's login group is taken, so bob:
// gives 1001:100. A number with no entry in the user database serves as its own group, so 4242:
// gives 4242:4242. The wording of an error depends on the form of the operand: "user name" for a
// user alone, "group name" for a group alone, and "user/group" with the whole operand as soon as a
// user is followed by a separator.
INSTANTIATE_TEST_SUITE_P(Owners, CopyModesChown, testing::Values(
    FileCase{"user", "a=1", {"chown", "alice", "a"}, "", "", "", 0, "a=1%1000:0"},
    FileCase{"user_group", "a=1", {"chown", "alice:staff", "a"}, "", "", "", 0, "a=1%1000:50"},
    FileCase{"user_dot_group", "a=1", {"chown", "alice.staff", "a"}, "", "", "", 0, "a=1%1000:50"},
    FileCase{"user_login_group", "a=1", {"chown", "bob:", "a"}, "", "", "", 0, "a=1%1001:100"},
    FileCase{"group_only", "a=1%1001:100", {"chown", ":staff", "a"}, "", "", "", 0, "a=1%1001:50"},
    FileCase{"numbers", "a=1", {"chown", "123:456", "a"}, "", "", "", 0, "a=1%123:456"},
    FileCase{"number_login_group", "a=1", {"chown", "1001:", "a"}, "", "", "", 0, "a=1%1001:100"},
    FileCase{"number_without_entry", "a=1", {"chown", "4242:", "a"}, "", "", "", 0, "a=1%4242:4242"},
    FileCase{"user_keeps_group", "a=1%1001:100", {"chown", "alice", "a"}, "", "", "", 0, "a=1%1000:100"},
    FileCase{"largest_id", "a=1", {"chown", "4294967294", "a"}, "", "", "", 0, "a=1%4294967294:0"},
    FileCase{"unknown_user", "a=1", {"chown", "nosuch", "a"}, "", "", "chown: unknown user name: nosuch\n", 1, "a=1"},
    FileCase{"unknown_group", "a=1", {"chown", ":nosuch", "a"}, "", "", "chown: unknown group name: nosuch\n", 1, "a=1"},
    FileCase{"unknown_group_with_user", "a=1", {"chown", "alice:nosuch", "a"}, "", "", "chown: unknown user/group alice:nosuch\n", 1, "a=1"},
    FileCase{"unknown_user_with_group", "a=1", {"chown", "nosuch.staff", "a"}, "", "", "chown: unknown user/group nosuch.staff\n", 1, "a=1"},
    // 4294967295 is "unchanged" to the kernel and larger numbers would wrap: names, not numbers.
    FileCase{"unchanged_id_as_number", "a=1", {"chown", "4294967295", "a"}, "", "", "chown: unknown user name: 4294967295\n", 1, "a=1"},
    FileCase{"wrapping_number", "a=1", {"chown", "4294967296:", "a"}, "", "", "chown: unknown user/group 4294967296:\n", 1, "a=1"},
    FileCase{"one_argument", "a=1", {"chown", "alice"}, "", "", usage, 1, "a=1"},
    FileCase{"missing_file", "a=1", {"chown", "alice", "nosuch", "a"}, "", "", "chown: nosuch: No such file or directory\n", 1, "a=1%1000:0"},
    FileCase{"give_away", "a=1%65534:65534", {"chown", "alice", "a"}, "", "", "chown: a: Operation not permitted\n", 1, "a=1%65534:65534", nobody}
), case_name);

// Without -h an operand that is a link hands the change to its target, so a link loop is an error;
// with -h the link itself is changed and the loop does no harm. In recursive_group_only the two
// entries have different owners, 1000 and 1001, and both keep them while the group becomes 50.
INSTANTIATE_TEST_SUITE_P(Trees, CopyModesChown, testing::Values(
    FileCase{"link_operand_changes_target", "t=1 l->t", {"chown", "alice", "l"}, "", "", "", 0, "l->t t=1%1000:0"},
    FileCase{"link_itself", "t=1 l->t", {"chown", "-h", "alice", "l"}, "", "", "", 0, "l->t%1000:0 t=1"},
    FileCase{"link_loop", "l->l", {"chown", "alice", "l"}, "", "", "chown: l: Too many levels of symbolic links\n", 1, "l->l"},
    FileCase{"link_loop_itself", "l->l", {"chown", "-h", "alice", "l"}, "", "", "", 0, "l->l%1000:0"},
    FileCase{"recursive", "d/ d/a=1 d/s/ d/s/b=2", {"chown", "-R", "bob:", "d"}, "", "", "", 0,
             "d/%1001:100 d/a=1%1001:100 d/s/%1001:100 d/s/b=2%1001:100"},
    // A link inside the tree is changed itself; what it points to, outside, is left alone.
    FileCase{"recursive_never_follows", "d/ d/l->../t d/m->../e e/ e/x=1 t=1", {"chown", "-R", "alice", "d"}, "", "", "", 0,
             "d/%1000:0 d/l->../t%1000:0 d/m->../e%1000:0 e/ e/x=1 t=1"},
    // Contents first: the file is changed (its set-user-ID bit goes, as for any change by its
    // owner) before the directory, which nobody may change, fails.
    FileCase{"recursive_contents_first", "d/@0777 d/f=1@4755%65534:65534", {"chown", "-R", "nobody", "d"}, "", "",
             "chown: d: Operation not permitted\nchown: d: Operation not permitted\n", 1,
             "d/@0777 d/f=1@0755%65534:65534", nobody},
    FileCase{"recursive_group_only", "d/%1000:1000 d/a=1%1001:100", {"chown", "-R", ":staff", "d"}, "", "", "", 0,
             "d/%1000:50 d/a=1%1001:50"}
), case_name);

class CopyModesMkdir : public testing::TestWithParam<FileCase> {};
TEST_P(CopyModesMkdir, Run) { check_case(GetParam()); }

// A mode given with -m is exact: 777 yields 0777 despite the mask of 022, and go-rx is applied to
// 0777, giving 0722. With -p it holds for the last directory only, so a keeps the default while
// a/b gets 0700, and directories that already exist are left as they are. In not_permitted the
// second operand is still made after the first has failed.
INSTANTIATE_TEST_SUITE_P(Cases, CopyModesMkdir, testing::Values(
    FileCase{"one", "", {"mkdir", "d", "e"}, "", "", "", 0, "d/ e/"},
    FileCase{"exists", "d/", {"mkdir", "d"}, "", "", "mkdir: cannot create directory 'd': File exists\n", 1, "d/"},
    FileCase{"missing_parent", "", {"mkdir", "a/b"}, "", "", "mkdir: cannot create directory 'a/b': No such file or directory\n", 1, ""},
    FileCase{"parents", "", {"mkdir", "-p", "a/b//c/"}, "", "", "", 0, "a/ a/b/ a/b/c/"},
    FileCase{"parents_exist", "a/ a/b/@0700", {"mkdir", "-p", "a/b"}, "", "", "", 0, "a/ a/b/@0700"},
    FileCase{"parents_through_file", "f=1", {"mkdir", "-p", "f/g"}, "", "", "mkdir: cannot create directory 'f/': File exists\n", 1, "f=1"},
    FileCase{"parents_onto_file", "f=1", {"mkdir", "-p", "f"}, "", "", "mkdir: cannot create directory 'f': File exists\n", 1, "f=1"},
    FileCase{"mode", "", {"mkdir", "-m", "777", "d"}, "", "", "", 0, "d/@0777"},
    FileCase{"mode_symbolic", "", {"mkdir", "-m", "go-rx", "d"}, "", "", "", 0, "d/@0722"},
    FileCase{"mode_with_parents", "", {"mkdir", "-p", "-m", "700", "a/b"}, "", "", "", 0, "a/ a/b/@0700"},
    FileCase{"invalid_mode", "", {"mkdir", "-m", "u+q", "d"}, "", "", "mkdir: invalid mode 'u+q'\n", 1, ""},
    FileCase{"no_operands", "", {"mkdir"}, "", "", usage, 1, ""},
    FileCase{"not_permitted", "r/", {"mkdir", "r/d", "e"}, "", "", "mkdir: cannot create directory 'r/d': Permission denied\n", 1,
             "e/%65534:65534 r/", nobody}
), case_name);

// Parents made on the way stay usable by their owner whatever the file-creation mask says.
TEST(CopyModesMkdirDetails, ParentsUnderTightMask)
{
    if (!testing_support::can_unshare())
        GTEST_SKIP() << "needs root for a mount namespace";
    Sandbox box;
    // The mask belongs to the whole process and is inherited by the command. It is set only after
    // the sandbox has been made, so the sandbox's own directories are unaffected.
    mode_t saved = umask(0377);
    RunResult r = box.run({"mkdir", "-p", "-m", "750", "a/b"});
    // Put back before any check, so that later tests in this process do not run under the tight
    // mask.
    umask(saved);
    EXPECT_EQ(r.status, 0) << r.err;
    // The mask alone would leave a with 0777 & ~0377 = 0400, in which an ordinary owner could
    // create nothing; write and search permission for the owner, 0300, make it 0700. The mode of b
    // comes from -m and ignores the mask.
    EXPECT_EQ(box.listing(), "a/@0700 a/b/@0750");
}

class CopyModesMknod : public testing::TestWithParam<FileCase> {};
TEST_P(CopyModesMknod, Run) { check_case(GetParam()); }

// The limits are those of a 12-bit major and a 20-bit minor number: 4095 and 1048575 are accepted,
// and one more of either is refused. Minor 256 checks that the number is not cut to a byte. Type u
// makes a character device just as c does. Without -m a FIFO gets 0666 less the mask, the default
// 0644, while -m a=rw gives the full 0666. A wrong type or count of numbers is a usage error,
// while a malformed number has a message of its own.
INSTANTIATE_TEST_SUITE_P(Cases, CopyModesMknod, testing::Values(
    FileCase{"fifo", "", {"mknod", "p", "p"}, "", "", "", 0, "p|p"},
    FileCase{"fifo_mode", "", {"mknod", "-m", "600", "p", "p"}, "", "", "", 0, "p|p@0600"},
    FileCase{"fifo_mode_exact", "", {"mknod", "-m", "a=rw", "p", "pipe"}, "", "", "", 0, "p|p@0666"},
    FileCase{"character", "", {"mknod", "c", "c", "4", "64"}, "", "", "", 0, "c|c4,64"},
    FileCase{"character_u", "", {"mknod", "u", "u", "1", "3"}, "", "", "", 0, "u|c1,3"},
    FileCase{"block", "", {"mknod", "b", "b", "8", "1"}, "", "", "", 0, "b|b8,1"},
    FileCase{"large_numbers", "", {"mknod", "c", "c", "4095", "1048575"}, "", "", "", 0, "c|c4095,1048575"},
    FileCase{"minor_above_byte", "", {"mknod", "c", "c", "1", "256"}, "", "", "", 0, "c|c1,256"},
    FileCase{"major_range", "", {"mknod", "c", "c", "4096", "0"}, "", "", "mknod: number 4096 is not in 0..4095 range\n", 1, ""},
    FileCase{"minor_range", "", {"mknod", "c", "c", "1", "1048576"}, "", "", "mknod: number 1048576 is not in 0..1048575 range\n", 1, ""},
    FileCase{"bad_number", "", {"mknod", "c", "c", "1x", "0"}, "", "", "mknod: invalid number '1x'\n", 1, ""},
    FileCase{"invalid_mode", "", {"mknod", "-m", "u+q", "p", "p"}, "", "", "mknod: invalid mode 'u+q'\n", 1, ""},
    FileCase{"fifo_with_numbers", "", {"mknod", "p", "p", "1", "2"}, "", "", usage, 1, ""},
    FileCase{"device_without_numbers", "", {"mknod", "c", "c", "1"}, "", "", usage, 1, ""},
    FileCase{"unknown_type", "", {"mknod", "x", "x"}, "", "", usage, 1, ""},
    FileCase{"empty_type", "", {"mknod", "x", ""}, "", "", usage, 1, ""},
    FileCase{"name_only", "", {"mknod", "x"}, "", "", usage, 1, ""},
    FileCase{"exists", "p=1", {"mknod", "p", "p"}, "", "", "mknod: p: File exists\n", 1, "p=1"},
    FileCase{"device_unprivileged", "", {"mknod", "c", "c", "1", "3"}, "", "", "mknod: c: Operation not permitted\n", 1, "", nobody}
), case_name);

}  // namespace
