// The user and group database read from passwd and group files.
#include "runtime/user_db.h"
#include "run.h"

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

// Writes small passwd and group files into a temporary directory and points the global paths of
// the database at them, so lookups do not depend on the host's accounts.
class UserDb : public testing::Test {
protected:
    void SetUp() override
    {
        // Good lines are mixed with broken ones: no colons, a non-numeric uid, too few fields.
        // alice appears twice, and the last line lacks its newline.
        dir_.write("passwd",
                   "root:x:0:0:root:/root:/bin/sh\n"
                   "broken line without colons\n"
                   "bad:x:notanumber:1:gecos:/home/bad:/bin/sh\n"
                   "short:x:5\n"
                   "alice:x:1000:100:Alice A.:/home/alice:/bin/ash\n"
                   "alice:x:2000:200::/home/alice2:/bin/sh\n"
                   "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin");
        dir_.write("group", "root:x:0:\nusers:x:100:alice,bob\nodd:x:\nstaff:x:50\n");
        // The globals point into the fixture's strings, so TearDown must reset them before those
        // strings are destroyed.
        user_db_passwd_path = passwd_.c_str();
        user_db_group_path = group_.c_str();
    }
    void TearDown() override
    {
        user_db_passwd_path = "/etc/passwd";
        user_db_group_path = "/etc/group";
    }
    TempDir dir_;
    // Declared after dir_ because members are initialised in declaration order and these paths are
    // built from it.
    std::string passwd_ = dir_ / "passwd", group_ = dir_ / "group";
};

TEST_F(UserDb, UsersByNameAndId)
{
    user_record u{};
    // The first matching line wins, so alice is 1000 here; her second line is still reachable by
    // uid 2000 below.
    ASSERT_TRUE(find_user_by_name("alice", &u));
    EXPECT_EQ(u.uid, 1000u);
    EXPECT_EQ(u.gid, 100u);
    EXPECT_STREQ(u.home, "/home/alice");
    EXPECT_STREQ(u.shell, "/bin/ash");
    ASSERT_TRUE(find_user_by_uid(65534, &u));
    EXPECT_STREQ(u.name, "nobody");
    EXPECT_STREQ(u.shell, "/usr/sbin/nologin");   // last line without a newline
    ASSERT_TRUE(find_user_by_uid(2000, &u));
    EXPECT_STREQ(u.name, "alice");
    EXPECT_FALSE(find_user_by_name("ali", &u));
    EXPECT_FALSE(find_user_by_name("bad", &u));
    EXPECT_FALSE(find_user_by_name("short", &u));
    // Uid 5 occurs only in the short line, so a malformed line is skipped for lookups by id as
    // well.
    EXPECT_FALSE(find_user_by_uid(5, &u));
    EXPECT_FALSE(find_user_by_name("broken line without colons", &u));
}

TEST_F(UserDb, GroupsByNameAndId)
{
    group_record g{};
    ASSERT_TRUE(find_group_by_name("users", &g));
    EXPECT_EQ(g.gid, 100u);
    // staff follows the line with the empty gid, which shows that a bad line does not stop the
    // scan.
    ASSERT_TRUE(find_group_by_gid(50, &g));
    EXPECT_STREQ(g.name, "staff");
    EXPECT_FALSE(find_group_by_name("odd", &g));
    EXPECT_FALSE(find_group_by_gid(7, &g));
}

TEST_F(UserDb, MissingFilesFindNothing)
{
    // root and gid 0 exist in the fixture's files, so finding nothing shows that the paths set
    // here are the ones used.
    user_db_passwd_path = "/nonexistent/passwd";
    user_db_group_path = "/nonexistent/group";
    user_record u{};
    group_record g{};
    EXPECT_FALSE(find_user_by_name("root", &u));
    EXPECT_FALSE(find_group_by_gid(0, &g));
}

}  // namespace
