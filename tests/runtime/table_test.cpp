// The applet table and the packed usage texts.
#include "runtime/runtime.h"
#include "runtime/usage.h"
#include "run.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

TEST(AppletTable, FindsEveryNameExactly)
{
    for (int i = 0; i < applet_count; ++i)
        EXPECT_EQ(find_applet(applet_name(i)), i) << applet_name(i);
    // These probe near misses: wrong case, a prefix, an extra letter, and names that sort before
    // the first entry ("!") or after the last ("zzz").
    for (const char *absent : {"", "LS", "Ls", "l", "lss", "zzz", "!", "[[[", "quillon"})
        EXPECT_EQ(find_applet(absent), -1) << absent;
}

TEST(AppletTable, NameBlockEndsWithAnEmptyName)
{
    // Walks the packed names from one NUL to the next. Each start must equal the stored offset of
    // the same index, so a change to the names needs matching offsets.
    const char *p = applet_names;
    int count = 0;
    while (*p) {
        EXPECT_EQ(p - applet_names, applet_name_offsets[count]);
        p += strlen(p) + 1;
        ++count;
    }
    EXPECT_EQ(count, applet_count);
    EXPECT_STREQ(applet_name(0), "[");
    EXPECT_STREQ(applet_name(40), "wget");
}

TEST(AppletTable, InstallDirectoriesArePackedLowNibbleFirst)
{
    // Two applets share a byte: index i sits in byte i / 2, in the low nibble when i is even. With
    // arp at 2 and ash at 3, byte 1 holds 2 in its low half and 1 in its high half, giving 0x12.
    struct {
        const char *name;
        unsigned code;
    } cases[] = {{"[", 3}, {"[[", 3}, {"arp", 2}, {"ash", 1}, {"linuxrc", 0},
                 {"killall", 3}, {"traceroute6", 1}, {"vconfig", 2}, {"wget", 3}};
    for (const auto &c : cases)
        EXPECT_EQ(applet_install_dir(find_applet(c.name)), c.code) << c.name;
    EXPECT_EQ(applet_install_dirs[0], 0x33);   // "[" and "[[" share byte 0
    EXPECT_EQ(applet_install_dirs[1], 0x12);   // arp (low), ash (high)
    EXPECT_EQ(applet_install_dirs[20], 0x03);  // wget alone in the last byte
}

TEST(UsageTexts, UnpackIntoFortyOneTexts)
{
    // The size is asserted first because the next check reads four bytes of the stream, the start
    // of a bzip2 header.
    ASSERT_GE(usage_stream_size, 4u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(usage_stream), 4), "BZh1");
    EXPECT_EQ(usage_block_size, 10327u);
    char *block = unpack_usage_texts();
    ASSERT_NE(block, nullptr);
    std::vector<std::string> texts;
    const char *p = block;
    // An empty text ends the block, so an applet without help cannot be stored as an empty string;
    // it holds a single "\b" instead.
    while (*p) {
        texts.emplace_back(p);
        p += strlen(p) + 1;
    }
    // The walk stops on the closing NUL, and the 1 counts that byte too.
    EXPECT_EQ(static_cast<size_t>(p + 1 - block), usage_block_size);
    // This has to be fatal on a mismatch, since the loop below indexes texts by applet number.
    ASSERT_EQ(texts.size(), static_cast<size_t>(applet_count));
    for (int i = 0; i < applet_count; ++i) {
        const std::string name = applet_name(i);
        bool no_help = name == "[[" || name == "ash" || name == "sh" || name == "linuxrc";
        EXPECT_EQ(texts[i] == "\b", no_help) << name;
    }
    EXPECT_EQ(texts[find_applet("sleep")], "N\n\nPause for N seconds");
    EXPECT_EQ(texts[find_applet("ping")], texts[find_applet("ping6")]);
    EXPECT_EQ(texts[find_applet("traceroute6")],
              "[-dnrvV] [-m max_ttl] [-p port#] [-q nqueries]\n"
              "\t[-s src_addr] [-t tos] [-w wait] host [data size]\n");
    // The unpacked block belongs to the caller.
    free(block);
}

TEST(UsageTexts, DisplayEndsWithTheFailureExitCode)
{
    // The transfer clients set their own code before a usage error; a name without a table row
    // shows nothing but still ends the same way.
    const std::string banner = "Quillon vv1.9.1 (2014-08-20 12:30:05 CST) multi-call binary\n";
    struct {
        const char *name;
        int code;
        std::string err;
    } cases[] = {
        {"sleep", 243, banner + "\nUsage: sleep N\n\nPause for N seconds\n\n"},
        {"ash", 7, banner + "\nNo help available.\n\n"},
        {"nosuch", 243, ""},
    };
    for (const auto &c : cases) {
        // Showing the usage ends the process, hence the child. The lambda states its int result
        // because it has no return statement to deduce it from.
        testing_support::RunResult r = testing_support::run_in_child([&]() -> int {
            running_applet_name = c.name;
            failure_exit_code = c.code;
            show_usage_and_exit();
        });
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.status, c.code) << c.name;
    }
}

}  // namespace

namespace {

TEST(RunAppletByIndex, StartsWithCodeOneAndTheTableName)
{
    // Whatever ran before, the applet starts with exit code 1 and its own table name.
    testing_support::RunResult r = testing_support::run_in_child([]() -> int {
        // Stale values are planted on purpose: if either survived, the usage line would say
        // "before" or the status would be 243.
        running_applet_name = "before";
        failure_exit_code = 243;
        // Arguments are writable arrays because argv holds plain char pointers. The link path in
        // argv[0] must not appear in the output either.
        char name[] = "/some/link", help[] = "--help";
        char *argv[] = {name, help, nullptr};
        run_applet_by_index(find_applet("sleep"), argv);
    });
    EXPECT_EQ(r.err, "Quillon vv1.9.1 (2014-08-20 12:30:05 CST) multi-call binary\n"
                     "\nUsage: sleep N\n\nPause for N seconds\n\n");
    EXPECT_EQ(r.status, 1);
}

TEST(ProgramEntry, CopesWithAnEmptyArgumentVector)
{
    testing_support::RunResult r = testing_support::run_in_child([]() -> int {
        // With a count of 0 the vector holds only its closing null, so there is no program name to
        // read.
        char *argv[] = {nullptr};
        quillon_main(0, argv);
    });
    // rfind with position 0 can match only at the very start, so this checks a prefix and leaves
    // the rest of the output open.
    EXPECT_EQ(r.out.rfind("Quillon vv1.9.1 (2014-08-20 12:30:05 CST) multi-call binary\n", 0), 0u);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

}  // namespace
