// End to end: cp, mv, ln and rm on fixtures in a private tmpfs (two of them, or an ext2 image,
// where a move crosses file systems).
#include "copy_modes_support.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace copy_modes;
using testing_support::RunResult;

namespace {

// Checks what cp, mv, ln and rm print, return and leave behind, by running them on small file
// trees written in a one-line notation. Most checks are table rows: a parameterised suite for each
// command passes its FileCase to check_case, so a new case needs no new code. Tests that depend on
// inode numbers, timestamps, a running process or a terminal build a Sandbox themselves, run the
// command and examine the result. Those tests need root and skip themselves without it.
const char *const usage = "<usage>";

// Adds nothing to TestWithParam; it gives the cp cases a suite of their own, fed by the three
// tables below. GoogleTest joins the table's prefix, this class and what case_name returns into
// the test's name, so a case name may recur in another table but must be unique within its own.
class CopyModesCp : public testing::TestWithParam<FileCase> {};
TEST_P(CopyModesCp, Run) { check_case(GetParam()); }

// In the trees, a=hi is a file with its contents, d/ a directory, l->t a symbolic link, b=>a a
// second hard link, @ a mode, % owner and group, and #2 a link count. A refused overwrite,
// including one refused by the end of input, still exits with 0. In setuid_dropped a source of
// mode 6755 yields a copy of mode 0755, since only -p carries the set-ID bits over, and in
// preserve_unprivileged even -p drops them when the ownership cannot be kept.
INSTANTIATE_TEST_SUITE_P(Files, CopyModesCp, testing::Values(
    FileCase{"plain", "a=hi", {"cp", "a", "b"}, "", "", "", 0, "a=hi b=hi"},
    FileCase{"into_directory", "a=1 b=2 d/", {"cp", "a", "b", "d"}, "", "", "", 0, "a=1 b=2 d/ d/a=1 d/b=2"},
    FileCase{"onto_directory_name", "a=1 d/", {"cp", "a", "d"}, "", "", "", 0, "a=1 d/ d/a=1"},
    FileCase{"overwrite_yes", "a=new b=old", {"cp", "a", "b"}, "y\n", "", "cp: overwrite 'b'? ", 0, "a=new b=new"},
    FileCase{"overwrite_yes_blanks", "a=new b=old", {"cp", "a", "b"}, "  Yes\n", "", "cp: overwrite 'b'? ", 0, "a=new b=new"},
    FileCase{"overwrite_no", "a=new b=old", {"cp", "a", "b"}, "n\n", "", "cp: overwrite 'b'? ", 0, "a=new b=old"},
    FileCase{"overwrite_end_of_input", "a=new b=old", {"cp", "a", "b"}, "", "", "cp: overwrite 'b'? ", 0, "a=new b=old"},
    FileCase{"force_overwrites", "a=new b=old", {"cp", "-f", "a", "b"}, "", "", "", 0, "a=new b=new"},
    // An unwritable destination is removed and made anew (as its owner, who may remove it).
    FileCase{"force_unwritable", "a=new%65534:65534 b=old@0444%65534:65534", {"cp", "-f", "a", "b"}, "", "", "", 0,
             "a=new%65534:65534 b=new%65534:65534", nobody},
    // A symbolic link as destination is replaced, never written through.
    FileCase{"dest_symlink_asks", "a=new l->t t=old", {"cp", "a", "l"}, "y\n", "", "cp: overwrite 'l'? ", 0, "a=new l=new t=old"},
    FileCase{"dest_symlink_force", "a=new l->t t=old", {"cp", "-f", "a", "l"}, "", "", "", 0, "a=new l=new t=old"},
    FileCase{"same_file", "a=1", {"cp", "a", "a"}, "", "", "cp: 'a' and 'a' are the same file\n", 1, "a=1"},
    FileCase{"same_file_through_directory", "a=1", {"cp", "a", "."}, "", "", "cp: 'a' and './a' are the same file\n", 1, "a=1"},
    FileCase{"file_as_directory", "a=1 f=2", {"cp", "a", "f/"}, "", "", "cp: cannot stat 'f/': Not a directory\n", 1, "a=1 f=2"},
    FileCase{"same_file_hard_link", "a=1 b=>a", {"cp", "-f", "a", "b"}, "", "", "cp: 'a' and 'b' are the same file\n", 1, "a=1#2 b=1#2"},
    FileCase{"missing_source", "", {"cp", "nosuch", "b"}, "", "", "cp: cannot stat 'nosuch': No such file or directory\n", 1, ""},
    FileCase{"missing_among_others", "a=1 d/", {"cp", "nosuch", "a", "d"}, "", "", "cp: cannot stat 'nosuch': No such file or directory\n", 1, "a=1 d/ d/a=1"},
    FileCase{"missing_parent", "a=1", {"cp", "a", "nodir/b"}, "", "", "cp: can't open 'nodir/b': No such file or directory\n", 1, "a=1"},
    FileCase{"sources_into_file", "a=1 c=3", {"cp", "a", "c", "c"}, "", "",
             "cp: cannot stat 'c/a': Not a directory\ncp: cannot stat 'c/c': Not a directory\n", 1, "a=1 c=3"},
    FileCase{"unreadable_source", "a=1@0600", {"cp", "a", "b"}, "", "", "cp: can't open 'a': Permission denied\n", 1, "a=1@0600", nobody},
    FileCase{"setuid_dropped", "a=x@6755", {"cp", "a", "b"}, "", "", "", 0, "a=x@6755 b=x@0755"},
    FileCase{"preserve", "a=x@4750%1000:100", {"cp", "-p", "a", "b"}, "", "", "", 0, "a=x@4750%1000:100 b=x@4750%1000:100"},
    FileCase{"preserve_unprivileged", "a=x@4755%1000:100", {"cp", "-p", "a", "b"}, "", "",
             "cp: cannot preserve ownership of 'b': Operation not permitted\n", 0, "a=x@4755%1000:100 b=x@0755%65534:65534", nobody},
    FileCase{"one_argument", "a=1", {"cp", "a"}, "", "", usage, 1, "a=1"},
    FileCase{"link_and_symlink", "a=1", {"cp", "-l", "-s", "a", "b"}, "", "", usage, 1, "a=1"},
    FileCase{"full_file_system", "big=*65536 small/!tmpfs16k", {"cp", "big", "small/big"}, "", "",
             "cp: write error: No space left on device\n", 1, "big=*65536 small/ small/big=*16384"}
), case_name);

// By default cp copies what a link points to, so l->a gives b=x; with -d or -P it copies the link
// and gives b->a. A link to nothing can therefore be copied with -d but fails without it. After cp
// -l both names show #2, which proves that they share one inode. FIFOs and devices are made anew
// rather than read, even without -R.
INSTANTIATE_TEST_SUITE_P(LinksAndSpecial, CopyModesCp, testing::Values(
    FileCase{"follows_link", "a=x l->a", {"cp", "l", "b"}, "", "", "", 0, "a=x b=x l->a"},
    FileCase{"keeps_link_d", "a=x l->a", {"cp", "-d", "l", "b"}, "", "", "", 0, "a=x b->a l->a"},
    FileCase{"keeps_link_P", "a=x l->a", {"cp", "-P", "l", "b"}, "", "", "", 0, "a=x b->a l->a"},
    FileCase{"follows_link_H", "a=x l->a", {"cp", "-H", "l", "b"}, "", "", "", 0, "a=x b=x l->a"},
    FileCase{"dangling_link_kept", "l->nowhere", {"cp", "-d", "l", "b"}, "", "", "", 0, "b->nowhere l->nowhere"},
    FileCase{"dangling_link_followed", "l->nowhere", {"cp", "l", "b"}, "", "",
             "cp: cannot stat 'l': No such file or directory\n", 1, "l->nowhere"},
    FileCase{"link_loop", "l->l", {"cp", "l", "b"}, "", "", "cp: cannot stat 'l': Too many levels of symbolic links\n", 1, "l->l"},
    FileCase{"hard_links", "a=x", {"cp", "-l", "a", "b"}, "", "", "", 0, "a=x#2 b=x#2"},
    FileCase{"symlinks", "a=x", {"cp", "-s", "a", "b"}, "", "", "", 0, "a=x b->a"},
    FileCase{"symlink_over_existing", "a=x b=y", {"cp", "-s", "a", "b"}, "y\n", "", "cp: overwrite 'b'? ", 0, "a=x b->a"},
    FileCase{"hard_link_cross_device", "a=x o/!tmpfs", {"cp", "-l", "a", "o/a"}, "", "",
             "cp: cannot create link 'o/a': Invalid cross-device link\n", 1, "a=x o/"},
    // What is in the way stays when no hard link could take its place.
    FileCase{"hard_link_cross_device_existing", "a=x o/!tmpfs o/a=keep", {"cp", "-lf", "a", "o/a"}, "", "",
             "cp: cannot create link 'o/a': Invalid cross-device link\n", 1, "a=x o/ o/a=keep"},
    FileCase{"fifo", "p|p", {"cp", "p", "q"}, "", "", "", 0, "p|p q|p"},
    FileCase{"devices", "b|b8,1@0600 c|c1,3 d/", {"cp", "b", "c", "d/"}, "", "", "", 0, "b|b8,1@0600 c|c1,3 d/ d/b|b8,1@0600 d/c|c1,3"},
    FileCase{"socket", "s|s@0600", {"cp", "-a", "s", "t"}, "", "", "", 0, "s|s@0600 t|s@0600"},
    FileCase{"special_over_existing", "p|p q=old", {"cp", "p", "q"}, "n\n", "", "cp: overwrite 'q'? ", 0, "p|p q=old"}
), case_name);

// An existing destination directory receives the tree under its own name, so cp -r d e gives e/d,
// while a missing e becomes the copy itself. In into_itself the target is d/sub/d: cp fills it
// with a and an empty sub, then meets d/sub/d as part of its own source and stops there, so the
// partial copy stays and the status is 1. In tree_modes the copy of a 0500 directory ends as 0500
// although a file had to be created in it.
INSTANTIATE_TEST_SUITE_P(Trees, CopyModesCp, testing::Values(
    FileCase{"directory_without_R", "d/", {"cp", "d", "e"}, "", "", "cp: omitting directory 'd'\n", 1, "d/"},
    FileCase{"tree", "d/ d/a=1 d/s/ d/s/b=2 d/l->a", {"cp", "-R", "d", "e"}, "", "", "", 0,
             "d/ d/a=1 d/l->a d/s/ d/s/b=2 e/ e/a=1 e/l->a e/s/ e/s/b=2"},
    FileCase{"tree_r_into_existing", "d/ d/a=1 e/", {"cp", "-r", "d", "e"}, "", "", "", 0, "d/ d/a=1 e/ e/d/ e/d/a=1"},
    FileCase{"tree_merge_asks", "d/ d/a=new d/b=new e/ e/d/ e/d/a=old", {"cp", "-R", "d/", "e/"}, "n\n", "",
             "cp: overwrite 'e/d/a'? ", 0, "d/ d/a=new d/b=new e/ e/d/ e/d/a=old e/d/b=new"},
    FileCase{"tree_modes", "d/@0500 d/a=1@0400", {"cp", "-R", "d", "e"}, "", "", "", 0, "d/@0500 d/a=1@0400 e/@0500 e/a=1@0400"},
    FileCase{"into_itself", "d/ d/a=1 d/sub/", {"cp", "-R", "d", "d/sub"}, "", "",
             "cp: recursion detected, omitting directory 'd/sub/d'\n", 1, "d/ d/a=1 d/sub/ d/sub/d/ d/sub/d/a=1 d/sub/d/sub/"},
    FileCase{"tree_onto_file", "d/ f=1", {"cp", "-R", "d", "f"}, "", "", "cp: cannot stat 'f/d': Not a directory\n", 1, "d/ f=1"},
    FileCase{"link_loop_in_tree", "d/ d/l->l", {"cp", "-R", "d", "e"}, "", "", "", 0, "d/ d/l->l e/ e/l->l"},
    FileCase{"archive", "d/@0700%1000:100 d/f=1@4755%1001:100 d/l->f%1001:100 d/p|p", {"cp", "-a", "d", "e"}, "", "", "", 0,
             "d/@0700%1000:100 d/f=1@4755%1001:100 d/l->f%1001:100 d/p|p "
             "e/@0700%1000:100 e/f=1@4755%1001:100 e/l->f%1001:100 e/p|p"},
    FileCase{"unreadable_directory", "d/%65534:65534 d/s/@0000%65534:65534", {"cp", "-R", "d", "e"}, "", "", "", 1,
             "d/%65534:65534 d/s/@0000%65534:65534 e/%65534:65534 e/s/@0000%65534:65534", nobody}
), case_name);

class CopyModesMv : public testing::TestWithParam<FileCase> {};
TEST_P(CopyModesMv, Run) { check_case(GetParam()); }

// Here source and destination share a file system, so the kernel's rename does the work and its
// errors appear in the "cannot rename" messages. The last of -f and -i wins: with -f -i the
// question is asked, the empty input counts as no, and both files stay.
INSTANTIATE_TEST_SUITE_P(Rename, CopyModesMv, testing::Values(
    FileCase{"rename", "a=1", {"mv", "a", "b"}, "", "", "", 0, "b=1"},
    FileCase{"into_directory", "a=1 b=2 d/", {"mv", "a", "b", "d"}, "", "", "", 0, "d/ d/a=1 d/b=2"},
    FileCase{"directory_into_directory", "d/ d/a=1 e/", {"mv", "d", "e"}, "", "", "", 0, "e/ e/d/ e/d/a=1"},
    FileCase{"overwrite_yes", "a=1 b=2", {"mv", "a", "b"}, "y\n", "", "mv: overwrite 'b'? ", 0, "b=1"},
    FileCase{"overwrite_no", "a=1 b=2", {"mv", "a", "b"}, "no\n", "", "mv: overwrite 'b'? ", 0, "a=1 b=2"},
    FileCase{"force", "a=1 b=2", {"mv", "-f", "a", "b"}, "", "", "", 0, "b=1"},
    FileCase{"interactive_after_force", "a=1 b=2", {"mv", "-f", "-i", "a", "b"}, "", "", "mv: overwrite 'b'? ", 0, "a=1 b=2"},
    FileCase{"missing_source", "", {"mv", "nosuch", "b"}, "", "", "mv: cannot rename 'nosuch': No such file or directory\n", 1, ""},
    FileCase{"onto_full_directory", "d/ d/a=1 e/ e/d/ e/d/x=1", {"mv", "-f", "d", "e"}, "", "",
             "mv: cannot rename 'd': Directory not empty\n", 1, "d/ d/a=1 e/ e/d/ e/d/x=1"},
    FileCase{"one_argument", "a=1", {"mv", "a"}, "", "", usage, 1, "a=1"},
    FileCase{"file_onto_directory", "a=1 d/ d/a/", {"mv", "-f", "a", "d"}, "", "", "mv: cannot rename 'a': Is a directory\n", 1, "a=1 d/ d/a/"},
    FileCase{"into_itself", "d/ d/sub/", {"mv", "d", "d/sub"}, "", "", "mv: cannot rename 'd': Invalid argument\n", 1, "d/ d/sub/"},
    FileCase{"dest_not_searchable", "a=1 d/@0700 d/x/", {"mv", "a", "d/x/a"}, "", "",
             "mv: cannot stat 'd/x/a': Permission denied\n", 1, "a=1 d/@0700 d/x/", nobody},
    // Each destination is examined, not only a single one.
    FileCase{"sources_into_file", "a=1 b=2 c=3", {"mv", "a", "b", "c"}, "", "",
             "mv: cannot stat 'c/a': Not a directory\nmv: cannot stat 'c/b': Not a directory\n", 1, "a=1 b=2 c=3"},
    // A link to nothing is no existing destination: it is replaced without a question.
    FileCase{"onto_dangling_link", "a=1 l->nowhere", {"mv", "a", "l"}, "", "", "", 0, "l=1"}
), case_name);

// The mount at o or e makes a plain rename impossible, so mv must copy and then remove the source.
// The rows check that the source survives whenever the copy fails: in full_target the 16 KiB
// target keeps 16384 of 65536 bytes while big remains whole. In file_onto_directory the operand a
// is given twice, and the doubled message shows that mv goes on after a failure.
INSTANTIATE_TEST_SUITE_P(AcrossFileSystems, CopyModesMv, testing::Values(
    FileCase{"file", "a=1@0600%1000:100 o/!tmpfs", {"mv", "a", "o"}, "", "", "", 0, "o/ o/a=1@0600%1000:100"},
    FileCase{"tree", "d/@0750 d/f=1 d/l->f d/p|p d/s/ o/!tmpfs", {"mv", "d", "o"}, "", "", "", 0,
             "o/ o/d/@0750 o/d/f=1 o/d/l->f o/d/p|p o/d/s/"},
    FileCase{"onto_file", "a=1 o/!tmpfs o/a=2", {"mv", "-f", "a", "o"}, "", "", "", 0, "o/ o/a=1"},
    FileCase{"directory_onto_file", "d/ o/!tmpfs o/d=x", {"mv", "-f", "d", "o/d"}, "", "",
             "mv: cannot overwrite non-directory with directory\n", 1, "d/ o/ o/d=x"},
    FileCase{"file_onto_directory", "a=1 o/!tmpfs o/a/", {"mv", "-f", "a", "a", "o"}, "", "",
             "mv: cannot overwrite directory with non-directory\nmv: cannot overwrite directory with non-directory\n", 1,
             "a=1 o/ o/a/"},
    FileCase{"onto_empty_directory", "d/ d/f=1 o/!tmpfs o/d/", {"mv", "-f", "d", "o"}, "", "", "", 0, "o/ o/d/ o/d/f=1"},
    FileCase{"onto_full_directory", "d/ d/f=1 o/!tmpfs o/d/ o/d/keep=1", {"mv", "-f", "d", "o"}, "", "",
             "mv: cannot remove 'o/d': Directory not empty\n", 1, "d/ d/f=1 o/ o/d/ o/d/keep=1"},
    FileCase{"full_target", "big=*65536 o/!tmpfs16k", {"mv", "big", "o"}, "", "", "mv: write error: No space left on device\n", 1,
             "big=*65536 o/ o/big=*16384"},
    FileCase{"ext2_image", "d/ d/f=hello d/l->f e/!ext2", {"mv", "d", "e"}, "", "", "", 0, "e/ e/d/ e/d/f=hello e/d/l->f"},
    // Copied, but the source cannot go: both stay and the move fails.
    FileCase{"source_not_removable", "s/@0555 s/a=1%65534:65534 o/!tmpfs%65534:65534", {"mv", "s/a", "o"}, "", "",
             "mv: cannot remove 's/a': Permission denied\n", 1,
             "o/%65534:65534 o/a=1%65534:65534 s/@0555 s/a=1%65534:65534", nobody}
), case_name);

class CopyModesLn : public testing::TestWithParam<FileCase> {};
TEST_P(CopyModesLn, Run) { check_case(GetParam()); }

// With one operand the link takes the last component of the target, so /x/y makes y in the current
// directory. A hard link to a symbolic link shares the link itself, hence l->nowhere#2. A link
// name that leads to a directory is entered unless -n is given: l->e puts the new link at e/a,
// while -snf replaces l. The same-file rows guard against -f or -b moving away the only data that
// the link was to name.
INSTANTIATE_TEST_SUITE_P(Cases, CopyModesLn, testing::Values(
    FileCase{"hard", "a=x", {"ln", "a", "b"}, "", "", "", 0, "a=x#2 b=x#2"},
    FileCase{"symbolic", "a=x", {"ln", "-s", "a", "b"}, "", "", "", 0, "a=x b->a"},
    FileCase{"symbolic_dangling", "", {"ln", "-s", "nowhere", "l"}, "", "", "", 0, "l->nowhere"},
    FileCase{"hard_link_to_directory", "d/", {"ln", "d", "b"}, "", "", "ln: b: Operation not permitted\n", 1, "d/"},
    FileCase{"single_argument", "", {"ln", "-s", "/x/y"}, "", "", "", 0, "y->/x/y"},
    FileCase{"single_argument_hard", "d/ d/a=x", {"ln", "d/a"}, "", "", "", 0, "a=x#2 d/ d/a=x#2"},
    FileCase{"into_directory", "a=x b=y d/", {"ln", "-s", "a", "b", "d"}, "", "", "", 0, "a=x b=y d/ d/a->a d/b->b"},
    FileCase{"exists", "a=x b=y", {"ln", "-s", "a", "b"}, "", "", "ln: b: File exists\n", 1, "a=x b=y"},
    FileCase{"force", "a=x b=y", {"ln", "-sf", "a", "b"}, "", "", "", 0, "a=x b->a"},
    FileCase{"force_same_file", "a=x", {"ln", "-f", "a", "a"}, "", "", "ln: 'a' and 'a' are the same file\n", 1, "a=x"},
    FileCase{"backup_same_file", "a=x b=>a", {"ln", "-b", "a", "b"}, "", "", "ln: 'a' and 'b' are the same file\n", 1, "a=x#2 b=x#2"},
    FileCase{"backup", "a=x b=y", {"ln", "-b", "-s", "a", "b"}, "", "", "", 0, "a=x b->a b~=y"},
    FileCase{"backup_suffix", "a=x b=y", {"ln", "-b", "-S", ".old", "-s", "a", "b"}, "", "", "", 0, "a=x b->a b.old=y"},
    FileCase{"backup_nothing_there", "a=x", {"ln", "-b", "a", "b"}, "", "", "", 0, "a=x#2 b=x#2"},
    FileCase{"missing_target", "", {"ln", "nosuch", "b"}, "", "", "ln: nosuch: No such file or directory\n", 1, ""},
    FileCase{"dangling_symlink_target", "l->nowhere", {"ln", "l", "m"}, "", "", "", 0, "l->nowhere#2 m->nowhere#2"},
    FileCase{"link_to_directory_followed", "a=x e/ l->e", {"ln", "-s", "a", "l"}, "", "", "", 0, "a=x e/ e/a->a l->e"},
    FileCase{"no_dereference", "a=x e/ l->e", {"ln", "-sn", "a", "l"}, "", "", "ln: l: File exists\n", 1, "a=x e/ l->e"},
    FileCase{"no_dereference_force", "a=x e/ l->e", {"ln", "-snf", "a", "l"}, "", "", "", 0, "a=x e/ l->a"},
    FileCase{"missing_directory", "a=x", {"ln", "-s", "a", "nodir/b"}, "", "", "ln: nodir/b: No such file or directory\n", 1, "a=x"},
    FileCase{"cross_device", "a=x o/!tmpfs", {"ln", "a", "o"}, "", "", "ln: o/a: Invalid cross-device link\n", 1, "a=x o/"},
    // An existing link name is neither removed nor moved aside for a link that cannot be made.
    FileCase{"force_cross_device", "a=x o/!tmpfs o/a=keep", {"ln", "-f", "a", "o"}, "", "",
             "ln: o/a: Invalid cross-device link\n", 1, "a=x o/ o/a=keep"},
    FileCase{"backup_cross_device", "a=x o/!tmpfs o/a=keep", {"ln", "-b", "a", "o"}, "", "",
             "ln: o/a: Invalid cross-device link\n", 1, "a=x o/ o/a=keep"},
    FileCase{"no_arguments", "", {"ln"}, "", "", usage, 1, ""}
), case_name);

class CopyModesRm : public testing::TestWithParam<FileCase> {};
TEST_P(CopyModesRm, Run) { check_case(GetParam()); }

// Removing needs write permission on the directory, not on the file, which is why not_permitted
// fails in a 0555 directory. In a tree, links go as links: d/l->/ disappears and its target is not
// entered. With -i a directory is asked about twice, before descending and before its own removal,
// so y, y, n deletes d/a but keeps d. The later of -f and -i wins, and -f does not silence the
// refusal of '.' and '..'.
INSTANTIATE_TEST_SUITE_P(Cases, CopyModesRm, testing::Values(
    FileCase{"file", "a=1 b=2", {"rm", "a"}, "", "", "", 0, "b=2"},
    FileCase{"missing", "", {"rm", "nosuch"}, "", "", "rm: cannot remove 'nosuch': No such file or directory\n", 1, ""},
    FileCase{"missing_forced", "a=1", {"rm", "-f", "nosuch", "a"}, "", "", "", 0, ""},
    FileCase{"no_operands", "", {"rm"}, "", "", usage, 1, ""},
    FileCase{"no_operands_forced", "", {"rm", "-f"}, "", "", "", 0, ""},
    FileCase{"directory", "d/", {"rm", "d"}, "", "", "rm: d: is a directory\n", 1, "d/"},
    FileCase{"tree", "d/ d/a=1 d/s/ d/s/b=2 d/l->/ d/p|p k=1", {"rm", "-r", "d/"}, "", "", "", 0, "k=1"},
    FileCase{"tree_R", "d/ d/s/ d/s/b=2", {"rm", "-R", "d"}, "", "", "", 0, ""},
    FileCase{"symlink_to_directory", "d/ d/a=1 l->d", {"rm", "-r", "l"}, "", "", "", 0, "d/ d/a=1"},
    FileCase{"dot_dot", "d/ d/a=1", {"rm", "-r", "d/.."}, "", "", "rm: cannot remove '.' or '..'\n", 1, "d/ d/a=1"},
    FileCase{"dot", "d/", {"rm", "-rf", ".", "d/./"}, "", "", "rm: cannot remove '.' or '..'\nrm: cannot remove '.' or '..'\n", 1, "d/"},
    FileCase{"interactive", "a=1 b=2", {"rm", "-i", "a", "b"}, "y\nn\n", "", "rm: remove 'a'? rm: remove 'b'? ", 0, "b=2"},
    FileCase{"interactive_tree", "d/ d/a=1", {"rm", "-ri", "d"}, "y\ny\ny\n", "",
             "rm: descend into directory 'd'? rm: remove 'd/a'? rm: remove directory 'd'? ", 0, ""},
    FileCase{"interactive_keep_directory", "d/ d/a=1", {"rm", "-ri", "d"}, "y\ny\nn\n", "",
             "rm: descend into directory 'd'? rm: remove 'd/a'? rm: remove directory 'd'? ", 0, "d/"},
    FileCase{"interactive_no_descend", "d/ d/a=1", {"rm", "-ri", "d"}, "n\n", "", "rm: descend into directory 'd'? ", 0, "d/ d/a=1"},
    FileCase{"force_then_interactive", "a=1", {"rm", "-fi", "a"}, "n\n", "", "rm: remove 'a'? ", 0, "a=1"},
    FileCase{"interactive_then_force", "a=1", {"rm", "-if", "a"}, "n\n", "", "", 0, ""},
    // Not at a terminal, a protected file goes without a question.
    FileCase{"protected_not_terminal", "a=1@0444%65534:65534", {"rm", "a"}, "", "", "", 0, "", nobody},
    FileCase{"not_permitted", "d/@0555%65534:65534 d/a=1", {"rm", "d/a"}, "", "", "rm: cannot remove 'd/a': Permission denied\n", 1,
             "d/@0555%65534:65534 d/a=1", nobody},
    FileCase{"unreadable_subdirectory", "d/%65534:65534 d/s/@0000%65534:65534", {"rm", "-rf", "d"}, "", "",
             "rm: cannot remove 'd': Directory not empty\n", 1, "d/%65534:65534 d/s/@0000%65534:65534", nobody}
), case_name);

// Tests beyond one table line.

struct stat stat_of(const std::string &path)
{
    // Zeroed so that the caller gets defined values even when lstat fails, because EXPECT_EQ
    // records the failure and carries on.
    struct stat st {};
    // lstat describes a symbolic link itself, so a link left in place of a file cannot pass for
    // the file.
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper
// function it would leave only the helper and the test would go on. The do/while makes it one
// statement that takes a semicolon.
#define REQUIRE_ROOT()                                               \
    do {                                                             \
        if (!testing_support::can_unshare()) {                       \
            GTEST_SKIP() << "needs root for a mount namespace";      \
        }                                                            \
    } while (0)

TEST(CopyModesCpDetails, ForceOverwritesInPlace)
{
    REQUIRE_ROOT();
    Sandbox box;
    box.build("a=new b=old");
    // The inode number must be taken before the run. An unchanged number afterwards shows that cp
    // -f wrote into the existing file, whereas a listing would look the same if b had been removed
    // and created again.
    ino_t before = stat_of(box / "b").st_ino;
    RunResult r = box.run({"cp", "-f", "a", "b"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(stat_of(box / "b").st_ino, before);
    EXPECT_EQ(box.listing(), "a=new b=new");
}

TEST(CopyModesCpDetails, PreserveKeepsTimesToTheNanosecond)
{
    REQUIRE_ROOT();
    Sandbox box;
    box.build("d/ d/f=1 o/!tmpfs");
    // The first entry is the access time, the second the modification time. Both seconds and
    // nanoseconds differ between them, so swapping the two, or rounding to microseconds, makes a
    // check fail.
    const timespec times[2] = {{1000000000, 123456789}, {1200000000, 987654321}};
    ASSERT_EQ(utimensat(AT_FDCWD, (box / "d/f").c_str(), times, 0), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, (box / "d").c_str(), times, 0), 0);
    RunResult r = box.run({"cp", "-p", "d/f", "g"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Reading d/f moved its access time; set both again.
    ASSERT_EQ(utimensat(AT_FDCWD, (box / "d/f").c_str(), times, 0), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, (box / "d").c_str(), times, 0), 0);
    r = box.run({"mv", "d", "o"});   // across file systems: copied with -p, then removed
    ASSERT_EQ(r.status, 0) << r.err;
    // g comes from cp -p, the other two from mv. Checking o/d as well matters because creating f
    // inside it changes the directory's modification time, so the times must be applied after the
    // contents.
    for (const char *name : {"g", "o/d/f", "o/d"}) {
        struct stat st = stat_of(box / name);
        EXPECT_EQ(st.st_atim.tv_sec, 1000000000) << name;
        EXPECT_EQ(st.st_atim.tv_nsec, 123456789) << name;
        EXPECT_EQ(st.st_mtim.tv_sec, 1200000000) << name;
        EXPECT_EQ(st.st_mtim.tv_nsec, 987654321) << name;
    }
}

// Data of every byte value, larger than any one buffer, across file systems.
TEST(CopyModesCpDetails, LargeFileIdentical)
{
    REQUIRE_ROOT();
    GATEWAY_SKIP_IF_EMULATED("no loop mounts in a user namespace");
    Sandbox box;
    box.build("o/!tmpfs e/!ext2");
    // 3 MiB plus 4097 bytes is 3149825, one byte more than 769 blocks of 4096, so a copy in such
    // blocks ends with a read of a single byte.
    std::string data(3 * 1024 * 1024 + 4097, '\0');
    // Because 7 is odd, 256 neighbouring bytes within a block take every value once. The term i /
    // 4096 shifts each block by one: byte 0 is 0 and byte 4096 is 1. Without it all blocks would
    // be equal, and a copy that swapped or repeated neighbours would pass.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 7 + i / 4096) & 0xff);
    testing_support::write_file(box / "a", data);
    for (const char *to : {"b", "o/b", "e/b"}) {
        RunResult r = box.run({"cp", "a", to});
        EXPECT_EQ(r.status, 0) << r.err;
        // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 3 MB, as
        // EXPECT_EQ would.
        EXPECT_TRUE(testing_support::read_file(box / to) == data) << to;
    }
    // Both names lie on mounts of their own, ext2 and tmpfs, so this move has to copy the data
    // too.
    RunResult r = box.run({"mv", "e/b", "o/c"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(testing_support::read_file(box / "o/c") == data);
}

// While its data is copied, a copy is still root's: it must not be set-user-ID or set-group-ID
// then. Each read of the source stops cp (a permission event) until the test has looked at the
// copy.
TEST(CopyModesCpDetails, NoSetIdBitsBeforeTheOwnerIsSet)
{
    REQUIRE_ROOT();
    Sandbox box;
    box.build("a=*70000@6755%1000:100");
    // Permission events are granted only to a group of class FAN_CLASS_CONTENT or higher. The call
    // fails without the privilege or kernel support, and then the test is skipped.
    int watch = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY);
    if (watch < 0)
        GTEST_SKIP() << "no fanotify permission events here";
    // From here on every read of a waits for an answer through watch, whichever process does the
    // reading, this one included.
    ASSERT_EQ(fanotify_mark(watch, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD, (box / "a").c_str()), 0);

    std::string program = testing_support::build_path("quillon");
    // Full paths, because the child is started directly and keeps the test's working directory.
    // The strings must outlive args, which only points into them.
    std::string from = box / "a", to = box / "b";
    const char *args[] = {"quillon", "cp", "-p", from.c_str(), to.c_str(), nullptr};
    pid_t pid = -1;
    // Spawned here instead of through box.run, which gives back a finished result: the test has to
    // answer events while cp is still running.
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, const_cast<char **>(args), environ), 0);
    // reads counts only the events at which the copy already existed, since only those test
    // anything.
    int reads = 0, wstatus = 0;
    // With WNOHANG, waitpid returns 0 while cp runs; once cp has ended it returns the pid, fills
    // wstatus and so ends the loop.
    for (int rounds = 0; waitpid(pid, &wstatus, WNOHANG) == 0; ++rounds) {
        if (rounds == 200) {   // 20 s: cp is stuck, which the checks below report
            kill(pid, SIGKILL);
            waitpid(pid, &wstatus, 0);
            break;
        }
        // The wait is limited to 100 ms so that control returns to waitpid. A plain read would
        // block for good once cp had exited without another event.
        pollfd p{watch, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        // The buffer is read as an array of event records, so it needs their alignment; one read
        // may deliver several of them.
        alignas(fanotify_event_metadata) char buf[4096];
        ssize_t n = read(watch, buf, sizeof buf);
        auto *event = reinterpret_cast<fanotify_event_metadata *>(buf);
        // FAN_EVENT_OK also rejects the -1 of a failed read, so the body is then skipped.
        // FAN_EVENT_NEXT steps by the record's own length and lowers n to match.
        for (; FAN_EVENT_OK(event, n); event = FAN_EVENT_NEXT(event, n)) {
            struct stat st {};
            // cp may read the source before it creates the destination, so a missing copy is not
            // an error here.
            if (lstat(to.c_str(), &st) == 0) {
                ++reads;
                EXPECT_EQ(st.st_mode & (S_ISUID | S_ISGID), 0u) << std::oct << (st.st_mode & 07777);
            }
            // The answer must follow the look at the copy, because cp resumes as soon as it is
            // written. An event left unanswered would keep cp blocked in its read. The descriptor
            // in the event tells the kernel which request is meant.
            fanotify_response answer{event->fd, FAN_ALLOW};
            EXPECT_EQ(write(watch, &answer, sizeof answer), static_cast<ssize_t>(sizeof answer));
            // Each event opens a new descriptor on the source in this process, and it stays open
            // until closed here.
            close(event->fd);
        }
    }
    // Has to come before box.listing(), which reads a: with the mark still in place, this process
    // would wait for an answer that only it could give.
    close(watch);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << wstatus;
    // Without this the test would pass even if no event had ever seen the copy.
    EXPECT_GT(reads, 0);
    // In the end the copy does carry 6755. As a change of owner clears the set-ID bits of an
    // executable file, the mode has to be set after the ownership.
    EXPECT_EQ(box.listing(), "a=*70000@6755%1000:100 b=*70000@6755%1000:100");
}

// What a program reads from /proc has size 0 until read.
TEST(CopyModesCpDetails, ProcFileOfSizeZero)
{
    REQUIRE_ROOT();
    Sandbox box;
    RunResult r = box.run({"cp", "/proc/self/status", "s"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The text describes the process that reads it, here cp itself, so it cannot be compared with
    // a second reading; one fixed label shows that data arrived.
    EXPECT_NE(testing_support::read_file(box / "s").find("Name:"), std::string::npos);
}

// The questions asked at a terminal.
struct TerminalCase {
    const char *name;
    const char *fixture;
    std::vector<std::string> argv;
    const char *typed;
    // Compared with all the output seen at the terminal. The typed answer is not part of it: "y\n"
    // appears in none of the expected texts.
    const char *shown;
    int status;
    const char *after;
    // 0 runs the command as root; another value serves as both user and group ID.
    int user;
};

// GoogleTest uses this to print the parameter of a failing test; without it the message would show
// the struct's raw bytes.
std::ostream &operator<<(std::ostream &os, const TerminalCase &c) { return os << c.name; }

class CopyModesTerminal : public testing::TestWithParam<TerminalCase> {};

TEST_P(CopyModesTerminal, Run)
{
    REQUIRE_ROOT();
    const TerminalCase &c = GetParam();
    Sandbox box;
    box.build(c.fixture);
    if (c.user) {
        // Only the top directory changes hands, so the user may remove entries from it while the
        // files in it stay root's. Without this, removing a would fail for lack of permission
        // instead of raising the question.
        ASSERT_EQ(chown(box.root().c_str(), c.user, c.user), 0);
    }
    RunResult r = box.run_on_terminal(c.argv, c.typed, c.user);
    EXPECT_EQ(r.out, c.shown);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(box.listing(), c.after);
}

// At a terminal rm asks about a file the user cannot write even without -i, and -f suppresses
// that. A symbolic link is exempt, and a write-protected directory is asked about before
// descending. Answering n leaves everything in place with status 0.
INSTANTIATE_TEST_SUITE_P(Questions, CopyModesTerminal, testing::Values(
    TerminalCase{"rm_protected_yes", "a=1@0444", {"rm", "a"}, "y\n", "rm: remove 'a'? ", 0, "", nobody},
    TerminalCase{"rm_protected_no", "a=1@0444", {"rm", "a"}, "n\n", "rm: remove 'a'? ", 0, "a=1@0444", nobody},
    TerminalCase{"rm_protected_forced", "a=1@0444", {"rm", "-f", "a"}, "", "", 0, "", nobody},
    TerminalCase{"rm_protected_link_not_asked", "l->a", {"rm", "l"}, "", "", 0, "", nobody},
    TerminalCase{"rm_protected_directory", "d/@0555 d/a=1", {"rm", "-r", "d"}, "n\n", "rm: descend into directory 'd'? ", 0,
                 "d/@0555 d/a=1", nobody},
    TerminalCase{"cp_overwrite", "a=new b=old", {"cp", "a", "b"}, "y\n", "cp: overwrite 'b'? ", 0, "a=new b=new", 0},
    TerminalCase{"mv_overwrite", "a=new b=old", {"mv", "a", "b"}, "n\n", "mv: overwrite 'b'? ", 0, "a=new b=old", 0}
), [](const testing::TestParamInfo<TerminalCase> &info) { return std::string(info.param.name); });

// rm -r / runs chrooted into the sandbox, so that a fault could only ever empty the sandbox.
TEST(CopyModesRmDetails, RefusesRootDirectory)
{
    REQUIRE_ROOT();
    Sandbox box;
    box.build("keep=1");
    // After chroot only files below the sandbox can be reached, so the program itself has to be
    // copied in. It then runs only if it needs no loader or shared libraries from outside.
    std::string program = testing_support::read_file(testing_support::build_path("quillon"));
    testing_support::write_file(box / "quillon", program);
    ASSERT_EQ(chmod((box / "quillon").c_str(), 0755), 0);
    // Three spellings of the root: plain, with a doubled slash, and by way of "..". The last may
    // be turned down for its final component alone, which is why either message is accepted.
    for (const char *root : {"/", "//", "/keep/.."}) {
        RunResult r = testing_support::run_program("/usr/sbin/chroot", {"chroot", box.root(), "/quillon", "rm", "-rf", root});
        // chroot exits with 127 when the command cannot be found, which is also the result when
        // the program's dynamic loader is absent from the new root.
        if (r.status == 127)
            GTEST_SKIP() << "quillon is not linked statically here: " << r.err;
        EXPECT_EQ(r.status, 1) << root;
        EXPECT_TRUE(r.err == "rm: refusing to remove '/' recursively\n" || r.err == "rm: cannot remove '.' or '..'\n")
            << root << ": " << r.err;
    }
    // Read from outside the chroot: a refusal message alone would not prove that nothing had been
    // deleted first.
    EXPECT_EQ(testing_support::read_file(box / "keep"), "1");
}

}  // namespace
