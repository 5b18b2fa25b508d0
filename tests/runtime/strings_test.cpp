// String, path and number-text helpers.
#include "runtime/runtime.h"

#include <climits>
#include <cstring>
#include <ctime>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

// Takes ownership of a heap string and returns a copy, so a test can compare it without leaking.
// Null becomes "(null)" because a std::string must not be built from a null pointer; the mismatch
// then shows up as an ordinary failure.
std::string take(char *allocated)
{
    std::string s = allocated ? allocated : "(null)";
    free(allocated);
    return s;
}

TEST(ConcatPath, JoinsWithOneSlash)
{
    // A slash is added only when the path does not end in one, and leading slashes of the name are
    // dropped: "a//" with "//b" keeps both slashes of the path and gives "a//b". A null path acts
    // like an empty one.
    struct {
        const char *path, *name, *expected;
    } cases[] = {
        {"/bin/", "/ls", "/bin/ls"}, {"", "linuxrc", "/linuxrc"}, {nullptr, "x", "/x"},
        {"a", "b", "a/b"},           {"a//", "//b", "a//b"},      {"/", "sbin", "/sbin"},
        {"dir", "", "dir/"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(take(concat_path(c.path, c.name)), c.expected) << c.path << " + " << c.name;
    EXPECT_EQ(concat_subpath("d", "."), nullptr);
    EXPECT_EQ(concat_subpath("d", ".."), nullptr);
    // Only the exact names "." and ".." are refused; three dots are an ordinary name.
    EXPECT_EQ(take(concat_subpath("d", "...")), "d/...");
}

TEST(PathComponents, LastComponent)
{
    // The two functions differ only for "/": the basename is empty there, while the last component
    // is the slash itself. A trailing slash as in "a/" gives an empty result from both.
    struct {
        const char *path, *basename, *last;
    } cases[] = {
        {"/", "", "/"}, {"a/b", "b", "b"}, {"a/", "", ""}, {"abc", "abc", "abc"}, {"//x", "x", "x"},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(path_basename(c.path), c.basename) << c.path;
        EXPECT_STREQ(last_path_component(c.path), c.last) << c.path;
    }
    struct {
        const char *path, *stripped;
    } stripped[] = {{"dir///", "dir"}, {"/", "/"}, {"///", "/"}, {"a/b//", "b"}, {"x", "x"}};
    for (const auto &c : stripped) {
        // The function takes a writable string, so each case works on its own copy, which stays
        // alive until the result has been compared.
        std::string copy = c.path;
        EXPECT_STREQ(last_path_component_stripped(copy.data()), c.stripped) << c.path;
    }
}

TEST(Strings, SmallHelpers)
{
    const char *s = "abc/";
    // The result on a match is a pointer to the last character, not just a truth value.
    EXPECT_EQ(last_char_is(s, '/'), s + 3);
    EXPECT_EQ(last_char_is(s, 'c'), nullptr);
    EXPECT_EQ(last_char_is("", '/'), nullptr);
    EXPECT_EQ(last_char_is(nullptr, '/'), nullptr);

    char buffer[6] = "xxxxx";
    // The size counts the terminator: 0 leaves the buffer untouched, and 4 stores three characters
    // and the NUL.
    copy_string_bounded(buffer, "abcdef", 0);
    EXPECT_STREQ(buffer, "xxxxx");
    copy_string_bounded(buffer, "abcdef", 4);
    EXPECT_STREQ(buffer, "abc");

    EXPECT_STREQ(skip_spaces(" \t\nx y"), "x y");
    EXPECT_STREQ(skip_non_spaces("xy z"), " z");
    EXPECT_STREQ(skip_non_spaces("xyz"), "");
    char upper[] = "MiXeD-1";
    EXPECT_STREQ(lowercase_in_place(upper), "mixed-1");
}

TEST(Strings, IndexInStrings)
{
    // The names are NUL-separated and an empty name ends the block: the written \0 closes "delete"
    // and the literal's own NUL follows it. A prefix such as "de" must not match, nor may the
    // empty string match the end mark.
    const char block[] = "add\0del\0delete\0";
    EXPECT_EQ(index_in_strings(block, "add"), 0);
    EXPECT_EQ(index_in_strings(block, "delete"), 2);
    EXPECT_EQ(index_in_strings(block, "de"), -1);
    EXPECT_EQ(index_in_strings(block, ""), -1);
}

TEST(Strings, ListAppendKeepsOrder)
{
    list_node *list = nullptr;
    char a[] = "a", b[] = "b", c[] = "c";
    // The address of the head is passed so that the first append can replace the null pointer.
    list_append(&list, a);
    list_append(&list, b);
    list_append(&list, c);
    std::string joined;
    for (list_node *n = list; n; n = n->next)
        joined += n->data;
    EXPECT_EQ(joined, "abc");
    while (list) {
        // The link is read before its node is freed. Only the nodes are released, since the data
        // are local arrays.
        list_node *next = list->next;
        free(list);
        list = next;
    }
}

TEST(DecimalText, UtoaInto)
{
    // One byte of the size is held back for a terminator that the caller may add, so 12345 in 4
    // bytes gives "123", and sizes 1 and 0 both give nothing.
    struct {
        uint32_t value;
        size_t size;
        const char *expected;
    } cases[] = {
        {12345, 4, "123"}, {12345, 6, "12345"}, {0, 2, "0"}, {4294967295u, 11, "4294967295"},
        {7, 1, ""},        {7, 0, ""},
    };
    for (const auto &c : cases) {
        char buffer[16];
        // The filler makes a stray write visible, and the returned end marks the text because no
        // NUL is stored.
        memset(buffer, '#', sizeof buffer);
        char *end = utoa_into(c.value, buffer, c.size);
        EXPECT_EQ(std::string(buffer, end), c.expected) << c.value << " in " << c.size;
        EXPECT_EQ(buffer[strlen(c.expected)], '#');   // no terminator, nothing beyond
    }
}

TEST(DecimalText, SignedValues)
{
    char buffer[16];
    *itoa_into(-5, buffer, sizeof buffer) = '\0';
    EXPECT_STREQ(buffer, "-5");
    *itoa_into(INT32_MIN, buffer, sizeof buffer) = '\0';
    // INT32_MIN has no positive counterpart in 32 signed bits, so it exposes a conversion that
    // simply negates its argument.
    EXPECT_STREQ(buffer, "-2147483648");
    EXPECT_STREQ(itoa_static(INT32_MIN), "-2147483648");
    EXPECT_STREQ(itoa_static(40), "40");
}

// A pipe is no terminal, so the size query on it fails and the result has to come from LINES and
// COLUMNS or the defaults. Both variables are cleared before and after each test, which keeps the
// caller's environment out and leaves nothing behind.
class TerminalSize : public testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("LINES");
        unsetenv("COLUMNS");
        ASSERT_EQ(pipe(pipe_), 0);
    }
    void TearDown() override
    {
        unsetenv("LINES");
        unsetenv("COLUMNS");
        close(pipe_[0]);
        close(pipe_[1]);
    }
    int pipe_[2];
};

TEST_F(TerminalSize, FallsBackToEnvironmentAndDefaults)
{
    // Values 2 to 30001 are accepted; 1 and 30002, just outside, give the default of their own
    // dimension, as do overflowing and non-numeric text. The row with null pointers must stay
    // first, because the loop sets variables but does not clear them between rows.
    struct {
        const char *lines, *columns;
        unsigned width, height;
    } cases[] = {
        {nullptr, nullptr, 80, 24}, {"50", "100", 100, 50},  {"1", "30002", 80, 24},
        {"2", "30001", 30001, 2},   {"99999999999", "x", 80, 24},
    };
    for (const auto &c : cases) {
        if (c.lines)
            setenv("LINES", c.lines, 1);
        if (c.columns)
            setenv("COLUMNS", c.columns, 1);
        unsigned width = 0, height = 0;
        // The return value reports the failed query even though both sizes have been filled in.
        EXPECT_LT(terminal_size(pipe_[0], &width, &height), 0);
        EXPECT_EQ(width, c.width) << (c.columns ? c.columns : "unset");
        EXPECT_EQ(height, c.height) << (c.lines ? c.lines : "unset");
    }
    EXPECT_LT(terminal_size(pipe_[0], nullptr, nullptr), 0);
}

uint64_t realtime_microseconds()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // The seconds are widened to 64 bits before the multiplication, and the nanoseconds are
    // truncated to whole microseconds. Readings can therefore be equal, which is why the test
    // below uses LE rather than LT.
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

TEST(TimeMicroseconds, FollowsTheClock)
{
    // Bracketed by two readings of the same clock: no assumption on how long the calls take.
    uint64_t before = realtime_microseconds();
    uint64_t now = time_microseconds();
    uint64_t after = realtime_microseconds();
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

}  // namespace
