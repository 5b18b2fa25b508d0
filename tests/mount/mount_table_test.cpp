// The option table, the type filter and the mount-table reader on their own.
#include <gtest/gtest.h>

#include <cctype>
#include <sys/mount.h>
#include <unistd.h>

#include "mount/mount_table.h"
#include "run.h"

namespace {

// flags is the complete word expected, not just the bits that text adds, and data is what should
// be left over as unrecognised.
struct OptionCase {
    const char *text;
    unsigned long flags;
    const char *data;
};

// googletest prints a parameter through this operator, so a failing case shows its option text
// instead of raw bytes.
std::ostream &operator<<(std::ostream &os, const OptionCase &c)
{
    return os << '"' << c.text << '"';
}

class MountOptionText : public testing::TestWithParam<OptionCase> {};

TEST_P(MountOptionText, GivesFlagsAndData)
{
    std::string data;
    EXPECT_EQ(parse_mount_options(GetParam().text, &data), GetParam().flags);
    EXPECT_EQ(data, GetParam().data);
}

// The word starts with MS_SILENT set, which only "loud" takes away, and items apply from left to
// right, so the later of "ro" and "rw" wins. Names match whole and in any letter case. Anything
// else goes to data as spelled, without empty items: "mode=0755,ro,size=1M" sets MS_RDONLY for
// "ro" and leaves "mode=0755,size=1M".
const OptionCase option_cases[] = {
    {"", MS_SILENT, ""},
    {"defaults", MS_SILENT, ""},
    {"ro", MS_SILENT | MS_RDONLY, ""},
    {"ro,rw", MS_SILENT, ""},
    {"rw,RO", MS_SILENT | MS_RDONLY, ""},
    {"loud", 0, ""},
    {"nosuid,nodev,noexec,sync,noatime,nodiratime", MS_SILENT | MS_NOSUID | MS_NODEV | MS_NOEXEC | MS_SYNCHRONOUS |
     MS_NOATIME | MS_NODIRATIME, ""},
    {"nosuid,nodev,noexec,sync,noatime,nodiratime,suid,dev,exec,async,atime,diratime", MS_SILENT, ""},
    {"noauto,sw", MS_SILENT | MOUNT_NOAUTO | MOUNT_SWAP, ""},
    {"swap", MS_SILENT | MOUNT_SWAP, ""},
    {"bind,move,remount", MS_SILENT | MS_BIND | MS_MOVE | MS_REMOUNT, ""},
    {"shared", MS_SILENT | MS_SHARED, ""},
    {"rslave", MS_SILENT | MS_SLAVE | MS_REC, ""},
    {"rprivate,Runbindable", MS_SILENT | MS_PRIVATE | MS_UNBINDABLE | MS_REC, ""},
    {"mode=0755,ro,size=1M", MS_SILENT | MS_RDONLY, "mode=0755,size=1M"},
    {",,uid=0,,", MS_SILENT, "uid=0"},
    {"MODE=1,rox,r", MS_SILENT, "MODE=1,rox,r"},
};

INSTANTIATE_TEST_SUITE_P(Table, MountOptionText, testing::ValuesIn(option_cases));

// Each name of the table alone, in its own letters and in capitals: the flags it sets, or the one it
// clears from a word where every clearable flag is set.
TEST(MountOptionText, EveryTableNameHasItsOwnEffect)
{
    // This is the word that setters produces, with MS_SILENT from the start value. A clearing name
    // has to be tried on it, because on a fresh word it would change nothing and the test could
    // not tell.
    constexpr unsigned long all_clearable =
        MS_SILENT | MS_NOSUID | MS_NODEV | MS_NOEXEC | MS_SYNCHRONOUS | MS_NOATIME | MS_NODIRATIME | MS_RDONLY;
    // The closing comma makes the name appended later an item of its own: with "suid" the text
    // ends in "ro,suid", and MS_NOSUID alone must drop out of the word.
    const std::string setters = "nosuid,nodev,noexec,sync,noatime,nodiratime,ro,";
    struct {
        const char *name;
        unsigned long flags;
        bool clears;
    } cases[] = {
        {"defaults", 0, false},       {"noauto", MOUNT_NOAUTO, false},   {"sw", MOUNT_SWAP, false},
        {"swap", MOUNT_SWAP, false},  {"nosuid", MS_NOSUID, false},      {"suid", MS_NOSUID, true},
        {"dev", MS_NODEV, true},      {"nodev", MS_NODEV, false},        {"exec", MS_NOEXEC, true},
        {"noexec", MS_NOEXEC, false}, {"sync", MS_SYNCHRONOUS, false},   {"async", MS_SYNCHRONOUS, true},
        {"atime", MS_NOATIME, true},  {"noatime", MS_NOATIME, false},    {"diratime", MS_NODIRATIME, true},
        {"nodiratime", MS_NODIRATIME, false}, {"loud", MS_SILENT, true}, {"bind", MS_BIND, false},
        {"move", MS_MOVE, false},     {"shared", MS_SHARED, false},      {"slave", MS_SLAVE, false},
        {"private", MS_PRIVATE, false}, {"unbindable", MS_UNBINDABLE, false},
        {"rshared", MS_SHARED | MS_REC, false}, {"rslave", MS_SLAVE | MS_REC, false},
        {"rprivate", MS_PRIVATE | MS_REC, false}, {"runbindable", MS_UNBINDABLE | MS_REC, false},
        {"ro", MS_RDONLY, false},     {"rw", MS_RDONLY, true},           {"remount", MS_REMOUNT, false},
    };
    for (const auto &c : cases) {
        std::string upper = c.name;
        for (char &ch : upper)
            ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
        for (const std::string &name : {std::string(c.name), upper}) {
            std::string data;
            if (c.clears)
                EXPECT_EQ(parse_mount_options(setters + name, &data), all_clearable & ~c.flags) << name;
            else
                EXPECT_EQ(parse_mount_options(name, &data), MS_SILENT | c.flags) << name;
            // A known name must not also be left in data, in either spelling.
            EXPECT_EQ(data, "") << name;
        }
    }
}

TEST(MountOptionText, WithoutCollectorDropsUnknownOptions)
{
    // The collector may be null: "size=1M" is then dropped and the flags come out the same.
    EXPECT_EQ(parse_mount_options("size=1M,ro", nullptr), MS_SILENT | MS_RDONLY);
}

TEST(MountOptionText, TableOptionsOnlyKeepsKnownItemsInOrder)
{
    // Kept items stay as written, so "NOEXEC" is recognised but not turned into small letters.
    EXPECT_EQ(table_options_only("rw,relatime,nosuid,size=64k,NOEXEC"), "rw,nosuid,NOEXEC");
    EXPECT_EQ(table_options_only("relatime"), "");
}

TEST(MountOptionText, AppendSkipsItemsAlreadyHeld)
{
    // Items are compared whole, so "rox" does not count as holding "ro". Adding "size=1,ro,rw" to
    // "ro,size=1" brings in just "rw", and an empty holder gets no leading comma.
    struct {
        const char *holder, *added, *result;
    } cases[] = {
        {"", "ro,bind", "ro,bind"},
        {"defaults", "ro", "defaults,ro"},
        {"ro,size=1", "size=1,ro,rw", "ro,size=1,rw"},
        {"rw", ",,", "rw"},
        {"rox", "ro", "rox,ro"},
        {"ro", "", "ro"},
    };
    for (const auto &c : cases) {
        std::string holder = c.holder;
        append_mount_options(holder, c.added);
        EXPECT_EQ(holder, c.result) << c.holder << " + " << c.added;
    }
}

TEST(MountTypeFilter, ListsAndNegatedLists)
{
    // 0 means the type is accepted and -1 that it is not. A null list accepts the type, while an
    // empty one does not. A leading "no" negates the whole list, so "nonfs,smbfs" refuses smbfs as
    // well as nfs. The type "notmpfs" passes the list "notmpfs" because that list reads as
    // "anything but tmpfs".
    struct {
        const char *type, *list;
        int result;
    } cases[] = {
        {"ext2", nullptr, 0},   {"ext2", "ext2", 0},       {"ext2", "tmpfs,ext2", 0},
        {"ext2", "ext", -1},    {"ext", "ext2", -1},       {"ext2", "noext2", -1},
        {"nfs", "nonfs,smbfs", -1}, {"smbfs", "nonfs,smbfs", -1}, {"ext2", "nonfs,smbfs", 0},
        {"tmpfs", "", -1},      {"tmpfs", "no", 0},        {"notmpfs", "notmpfs", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(match_fstype(c.type, c.list), c.result) << c.type << " / " << (c.list ? c.list : "(none)");
}

TEST(MountTableLine, FieldsAndEscapes)
{
    mount_entry e;
    ASSERT_TRUE(parse_mount_line("  /dev/sda1\t/mnt/a\\040b  ext2 ro,noatime 0 0\n", e));
    EXPECT_EQ(e.device, "/dev/sda1");
    EXPECT_EQ(e.directory, "/mnt/a b");
    EXPECT_EQ(e.type, "ext2");
    EXPECT_EQ(e.options, "ro,noatime");
    // An escape is a backslash and exactly three octal digits. "\134" gives one backslash and the
    // doubled one stays as two, which makes three in device. "\0401" is a blank followed by "1".
    // "\08" has a digit that is not octal and "\777" is 511, too big for a byte, so both stay as
    // text.
    ASSERT_TRUE(parse_mount_line("a\\011\\012\\134\\\\ b\\0401 c\\08 d\\777", e));
    EXPECT_EQ(e.device, "a\t\n\\\\\\");
    EXPECT_EQ(e.directory, "b 1");
    EXPECT_EQ(e.type, "c\\08");
    EXPECT_EQ(e.options, "d\\777");
    // Device and directory are enough; the type and options then get their default texts.
    ASSERT_TRUE(parse_mount_line("x y", e));
    EXPECT_EQ(e.type, "auto");
    EXPECT_EQ(e.options, "defaults");
    // An escaped NUL is left undecoded, and so is a backslash with nothing after it.
    ASSERT_TRUE(parse_mount_line("x\\000 y\\", e));
    EXPECT_EQ(e.device, "x\\000");
    EXPECT_EQ(e.directory, "y\\");
    // Blanks, comments (also after leading blanks) and lines with one field are refused.
    for (const char *refused : {"", "\n", "   \t", "# a b c d", "  #x y", "only-one\n"})
        EXPECT_FALSE(parse_mount_line(refused, e)) << refused;
}

TEST(MountTableLine, ReaderSkipsRefusedLinesAndSurvivesLongOnes)
{
    testing_support::TempDir dir;
    // The reader must pass over the comment and the empty line, take a device name of 100000 bytes
    // whole, and find no entry in "stray", which has one field.
    std::string text = "# header\n\n" + std::string(100000, 'x') + " /long\nlast /l t o\nstray\n";
    dir.write("fstab", text);
    FILE *f = fopen((dir / "fstab").c_str(), "r");
    ASSERT_NE(f, nullptr);
    mount_entry e;
    ASSERT_TRUE(read_mount_entry(f, e));
    EXPECT_EQ(e.device.size(), 100000u);
    EXPECT_EQ(e.directory, "/long");
    ASSERT_TRUE(read_mount_entry(f, e));
    EXPECT_EQ(e.device, "last");
    // The refused last line does not come back as an entry: the reader goes past it and reports
    // the end.
    EXPECT_FALSE(read_mount_entry(f, e));
    fclose(f);
}

TEST(FilesystemTypes, SkipsNodevCommentsAndStars)
{
    testing_support::TempDir dir;
    // "nodev" excludes a line only as a whole first word, so "nodevfs" is kept. Of "ext2 trailing"
    // just the first word counts.
    dir.write("filesystems", "nodev\tsysfs\nnodev tmpfs\n\text3\n  ext2 trailing\n#vfat\n*\n\nnodevfs\n");
    // The entry put in beforehand shows that types are appended and earlier ones kept.
    std::vector<std::string> types = {"first"};
    read_filesystem_types((dir / "filesystems").c_str(), types);
    // A file that cannot be opened leaves the list as it was.
    read_filesystem_types((dir / "missing").c_str(), types);
    EXPECT_EQ(types, (std::vector<std::string>{"first", "ext3", "ext2", "nodevfs"}));
}

TEST(SimplifiedPath, CleansAbsoluteAndRelativePaths)
{
    // ".." at the root stays at the root, while a name that merely begins with dots, such as
    // "..b", is an ordinary component.
    struct {
        const char *path, *result;
    } cases[] = {
        {"/", "/"},           {"//", "/"},          {"/a//b/", "/a/b"},   {"/a/./b/.", "/a/b"},
        {"/a/../b", "/b"},    {"/../..", "/"},      {"/a/b/../../..", "/"}, {"/a/..b", "/a/..b"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(simplify_path(c.path), c.result) << c.path;
    testing_support::TempDir dir;
    // Called with null, getcwd allocates the buffer itself, hence the free at the end. The old
    // directory is kept because chdir affects the whole process, including later tests.
    char *old = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    // A relative path is put behind the working directory. The test creates neither x nor y, so
    // the components are resolved as text and need not exist. EXPECT lets the test go on after a
    // failure, so the directory is still restored.
    EXPECT_EQ(simplify_path("x/./y/../z/"), dir.path() + "/x/z");
    EXPECT_EQ(simplify_path("."), dir.path());
    ASSERT_EQ(chdir(old), 0);
    free(old);
}

}  // namespace

namespace {

// Random lines from the bytes that matter to the reader (blanks, backslashes, octal digits, commas,
// '#', NUL, high bytes), with a fixed seed: under the sanitizers any read past a field shows.
TEST(MountTableLine, RandomLinesStayInsideTheirBytes)
{
    // Characters listed more than once are drawn more often, such as the three backslashes that
    // make escapes likelier.
    const char alphabet[] = " \t\\\\\\01234567789,,#=ox\n\r\0\x80\xff";
    uint32_t seed = 12345;
    // Unsigned arithmetic wraps without undefined behaviour, so every run gives the same lines.
    // The upper 16 bits are used because the low bits of such a generator repeat after few steps.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
    mount_entry e;
    for (int round = 0; round < 20000; ++round) {
        std::string line;
        // Lines have 0 to 39 bytes. The "- 1" leaves out the literal's terminator, but the NUL
        // written inside it can still be drawn.
        for (size_t n = next() % 40; n > 0; --n)
            line += alphabet[next() % (sizeof alphabet - 1)];
        if (parse_mount_line(line, e)) {
            ASSERT_FALSE(e.device.empty()) << line;
            ASSERT_FALSE(e.directory.empty()) << line;
            // Decoding can only shorten a field, so the sole growth comes from the default type
            // and options, 12 bytes together: "x y" has 3 bytes and its fields 14, within the
            // bound of 15.
            ASSERT_LE(e.device.size() + e.directory.size() + e.type.size() + e.options.size(),
                      line.size() + std::string("autodefaults").size());
        }
        // e lives outside the loop, so after a refused line held starts from whatever e still
        // contains.
        std::string data, held = e.options;
        parse_mount_options(line, &data);
        ASSERT_LE(data.size(), line.size());
        append_mount_options(held, line);
        ASSERT_LE(table_options_only(line).size(), line.size());
        // As a C string the line ends at its first NUL, so this call may see less than the others.
        // The result is not checked; the call is made for the reads it does.
        match_fstype(e.type, line.c_str());
        ASSERT_LE(decode_mount_field(line).size(), line.size());
    }
}

}  // namespace
