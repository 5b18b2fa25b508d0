// Tab completion: what the text before the cursor asks for, the candidates a directory or the
// command path gives, and the escaping of what goes back into the line.
#include "run.h"
#include "shell/completion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace shell;
using testing_support::TempDir;

// Completion is checked in stages: analyse_completion turns the text before the cursor into a
// CompletionWord holding kind, unquoted word and start offset, find_candidates fills a
// CompletionList from that word and a command path, and escape_for_line quotes a name for the
// line. The stages are tested singly and joined, with escaped names analysed again and candidates
// looked up from raw text. Candidate tests use real temporary directories, and their expected
// lists are in sorted order.
struct AnalysisCase {
    const char *text;
    CompletionKind kind;
    const char *word;
    size_t start;
};

// The test framework prints parameters with this; the brackets keep empty texts and trailing
// spaces visible in a failure.
std::ostream &operator<<(std::ostream &os, const AnalysisCase &c)
{
    return os << "[" << c.text << "]";
}

class CompletionAnalysis : public testing::TestWithParam<AnalysisCase> {};

// The start is an offset into the raw text, while the length counts the word without its quoting.
// For "ls 'my fi" the start is 3, at the quote, and the length is 5 although six raw characters
// follow.
TEST_P(CompletionAnalysis, KindWordAndWhereTheWordStarts)
{
    const AnalysisCase &c = GetParam();
    CompletionWord w;
    ASSERT_TRUE(analyse_completion(c.text, strlen(c.text), &w));
    EXPECT_EQ(w.kind, c.kind);
    EXPECT_STREQ(w.word, c.word);
    EXPECT_EQ(w.length, strlen(c.word));
    EXPECT_EQ(w.start, c.start);
}

// FILE_ has its underscore to stay apart from the FILE type of the C library.
constexpr CompletionKind CMD = COMPLETE_COMMAND, DIR = COMPLETE_DIRECTORY, FILE_ = COMPLETE_FILE;

// Only the first argument of a command spelled exactly cd asks for a directory: "cd a b", "cdx y"
// and "cd<x" all ask for files. A closed backquote pair returns to the outer command, so "echo
// `date` fi" completes a file. When leading slashes collapse, the start still points at the first
// of them.
INSTANTIATE_TEST_SUITE_P(
    Texts, CompletionAnalysis,
    testing::Values(
        AnalysisCase{"", CMD, "", 0},
        AnalysisCase{"ec", CMD, "ec", 0},
        AnalysisCase{"   ec", CMD, "ec", 3},
        AnalysisCase{"ls ", FILE_, "", 3},
        AnalysisCase{"ls -l fi", FILE_, "fi", 6},
        AnalysisCase{"cd ", DIR, "", 3},
        AnalysisCase{"cd   sub", DIR, "sub", 5},
        AnalysisCase{"cd a b", FILE_, "b", 5},
        AnalysisCase{"cdx y", FILE_, "y", 4},
        AnalysisCase{"cd<x", FILE_, "x", 3},
        // separators start a new command; the & of >& and <& and the | of >| do not
        AnalysisCase{"echo a; ec", CMD, "ec", 8},
        AnalysisCase{"a && b || c", CMD, "c", 10},
        AnalysisCase{"a | gr", CMD, "gr", 4},
        AnalysisCase{"a & cd s", DIR, "s", 7},
        AnalysisCase{"case x in a) ;; b", CMD, "b", 16},
        AnalysisCase{"cat >&fi", FILE_, "fi", 6},
        AnalysisCase{"cat 2<&fi", FILE_, "fi", 7},
        AnalysisCase{"echo >|fi", FILE_, "fi", 7},
        AnalysisCase{"cat <fi", FILE_, "fi", 5},
        AnalysisCase{"echo \"a;b\" x", FILE_, "x", 11},
        AnalysisCase{"echo a\\;b", FILE_, "a;b", 5},
        // quoting: the word comes without it, and starts at the user's first quote
        AnalysisCase{"ls 'my fi", FILE_, "my fi", 3},
        AnalysisCase{"ls \"my fi", FILE_, "my fi", 3},
        AnalysisCase{"ls my\\ fi", FILE_, "my fi", 3},
        AnalysisCase{"ls \"ab\"cd", FILE_, "abcd", 3},
        AnalysisCase{"ls it\\'s", FILE_, "it's", 3},
        AnalysisCase{"ls \"it's", FILE_, "it's", 3},
        AnalysisCase{"ls a\\", FILE_, "a", 3},
        AnalysisCase{"ls \\", FILE_, "", 3},
        AnalysisCase{"ls $HO", FILE_, "$HO", 3},
        AnalysisCase{"ls \"$HO", FILE_, "$HO", 3},
        // command substitutions and groups
        AnalysisCase{"echo `ec", CMD, "ec", 6},
        AnalysisCase{"echo `date` fi", FILE_, "fi", 12},
        AnalysisCase{"echo '`' fi", FILE_, "fi", 9},
        AnalysisCase{"x=$(ec", CMD, "ec", 4},
        AnalysisCase{"{ ec", CMD, "ec", 2},
        AnalysisCase{"(cd /tmp; ls", CMD, "ls", 10},
        AnalysisCase{"(a) b", CMD, "b", 4},
        AnalysisCase{"echo '(' fi", FILE_, "fi", 9},
        // a leading // or /~ collapses
        AnalysisCase{"ls //usr", FILE_, "/usr", 3},
        AnalysisCase{"ls ///usr", FILE_, "/usr", 3},
        AnalysisCase{"ls /~x", FILE_, "~x", 3},
        AnalysisCase{"ls a//b", FILE_, "a//b", 3}));

TEST(CompletionAnalysisLimits, LongestLineIsAnalysedLongerIsRefused)
{
    // The limit is inclusive: a word filling all EDIT_LINE_MAX bytes is accepted whole, and one
    // more byte makes the call return false.
    std::string text(EDIT_LINE_MAX, 'a');
    CompletionWord w;
    ASSERT_TRUE(analyse_completion(text.data(), text.size(), &w));
    EXPECT_EQ(w.length, EDIT_LINE_MAX);
    text += 'a';
    EXPECT_FALSE(analyse_completion(text.data(), text.size(), &w));
}

// Whatever a name holds, its escaped form read back by the analysis is the name again.
TEST(CompletionEscaping, EscapedNamesAnalyseBackToThemselves)
{
    const char *names[] = {"my file", "a$b", "x&y|z", "(1)[2]{3}", "it's", "say \"hi\"", "back\\slash",
                           "a=b+c:d;e", "#%^*<>`", "tab\there", "plain-name_1.txt", "~tilde", "!bang?"};
    for (const char *name : names) {
        // Escaping lengthens a name, so the buffer allows two bytes for each byte of a full line.
        char escaped[2 * EDIT_LINE_MAX];
        size_t n = escape_for_line(name, strlen(name), escaped, sizeof escaped);
        // The largest size_t signals failure. It has to be ruled out here because n is the length
        // used to build the string below.
        ASSERT_NE(n, static_cast<size_t>(-1));
        // The command in front makes the name a file argument that starts at offset 4, even when
        // its first character gets escaped.
        std::string line = "cat " + std::string(escaped, n);
        CompletionWord w;
        ASSERT_TRUE(analyse_completion(line.data(), line.size(), &w));
        EXPECT_EQ(w.kind, COMPLETE_FILE) << name;
        EXPECT_STREQ(w.word, name) << line;
        EXPECT_EQ(w.start, 4u) << line;
    }
}

TEST(CompletionEscaping, RefusesWhatDoesNotFit)
{
    char out[4];
    // One added escape makes three bytes four, filling the buffer exactly. The returned count is
    // the length, and no room is needed for a terminator. The next name needs two escapes, seven
    // bytes, and is refused.
    EXPECT_EQ(escape_for_line("a b", 3, out, sizeof out), 4u);
    EXPECT_EQ(escape_for_line("a b c", 5, out, sizeof out), static_cast<size_t>(-1));
}

// Runs analysis and lookup together, as raw text to names. The names are copied into strings
// because the list ends with this function. EXPECT is used since the ASSERT macros cannot return
// from a function that yields a value.
std::vector<std::string> candidates_for(const std::string &text, const char *path = nullptr)
{
    CompletionWord w;
    EXPECT_TRUE(analyse_completion(text.data(), text.size(), &w));
    CompletionList list;
    find_candidates(w, path, &list);
    std::vector<std::string> names;
    for (size_t i = 0; i < list.count(); i++)
        names.emplace_back(list.at(i));
    return names;
}

class CompletionCandidates : public testing::Test {
protected:
    // Each test gets its own tree. Parents stand before their children in the list, as mkdir
    // creates only one level.
    void SetUp() override
    {
        for (const char *d : {"d", "d/alpine", "bin1", "bin2", "bin2/zqsub"})
            mkdir((dir / d).c_str(), 0755);
        for (const char *f : {"d/alpha", "d/alps", "d/.hidden", "d/beta", "bin1/zqone", "bin1/zqtwo",
                              "bin2/zqtwo", "bin2/zqthree"})
            dir.write(f, "");
        // This link matches the prefix "al" but its target does not exist, so the expected lists
        // leave it out.
        symlink("nowhere", (dir / "d/aldangling").c_str());
    }
    TempDir dir;
};

TEST_F(CompletionCandidates, SortedNamesWithTheirDirectoryAndASlashForDirectories)
{
    std::string d = dir / "d/";
    EXPECT_EQ(candidates_for("ls " + d + "al"),
              (std::vector<std::string>{d + "alpha", d + "alpine/", d + "alps"}));
    EXPECT_EQ(candidates_for("cd " + d + "al"), (std::vector<std::string>{d + "alpine/"}));
    // An empty prefix lists the directory without ".hidden", and a directory that does not exist
    // yields no candidates, not a failure.
    EXPECT_EQ(candidates_for("ls " + d), (std::vector<std::string>{d + "alpha", d + "alpine/", d + "alps",
                                                                   d + "beta"}));
    // names starting with a dot only for a prefix (which "." and ".." match too)
    EXPECT_EQ(candidates_for("ls " + d + "."), (std::vector<std::string>{d + "../", d + "./", d + ".hidden"}));
    EXPECT_TRUE(candidates_for("ls " + dir / "missing/").empty());
}

TEST_F(CompletionCandidates, CommandsFromEveryPathDirectoryOnceEach)
{
    // The / operator binds tighter than +, so each path is complete before the colons join them.
    // The first entry does not exist and the second is a plain file; both must be passed over.
    // zqtwo is in bin1 and bin2 but comes out once.
    std::string path = dir / "missing" + ":" + dir / "d/alpha" + ":" + dir / "bin1" + ":" + dir / "bin2";
    EXPECT_EQ(candidates_for("zq", path.c_str()),
              (std::vector<std::string>{"zqone", "zqsub/", "zqthree", "zqtwo"}));
    EXPECT_EQ(candidates_for("echo a; zqt", path.c_str()), (std::vector<std::string>{"zqthree", "zqtwo"}));
}

// A directory of the path that cannot be read (for a user other than root) is passed over.
TEST_F(CompletionCandidates, UnreadableDirectoryIsSkipped)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to become another user";
    // The other user must be able to pass through the temporary directory, or bin2 would be out of
    // reach too and the test would prove nothing.
    chmod(dir.path().c_str(), 0755);
    chmod((dir / "bin1").c_str(), 0);
    std::string path = dir / "bin1" + ":" + dir / "bin2";
    // Root ignores permission bits, so the lookup needs another user. Giving up root cannot be
    // undone, hence the child process.
    auto r = testing_support::run_in_child([&] {
        // The group goes first: once the user has changed, the process may no longer change its
        // group. Status 2 marks this failure apart from a wrong list, which gives 1.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            return 2;
        auto names = candidates_for("zq", path.c_str());
        return names == std::vector<std::string>{"zqsub/", "zqthree", "zqtwo"} ? 0 : 1;
    });
    chmod((dir / "bin1").c_str(), 0755);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST_F(CompletionCandidates, RootOffersItselfButNoHiddenNames)
{
    auto names = candidates_for("ls /");
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "/");
    // rfind with position 0 tests only for a prefix: it returns 0 if the name begins with "/." and
    // npos otherwise.
    for (const auto &n : names)
        EXPECT_NE(n.rfind("/.", 0), 0u) << n;
}

// An empty list has prefix length 0 and a single name counts whole. zqthree and zqtwo share "zqt",
// so 3. A name added after sorting still changes the answer.
TEST(CompletionList, CommonPrefix)
{
    CompletionList list;
    EXPECT_EQ(list.common_prefix_length(), 0u);
    list.add("", 0, "zqthree", false);
    EXPECT_EQ(list.common_prefix_length(), 7u);
    list.add("", 0, "zqtwo", false);
    list.add("", 0, "zqtwo", false);
    list.sort_unique();
    EXPECT_EQ(list.count(), 2u);
    EXPECT_EQ(list.common_prefix_length(), 3u);
    list.add("", 0, "other", false);
    EXPECT_EQ(list.common_prefix_length(), 0u);
}

// A directory of 30,000 entries: every one is a candidate, sorted, in one pass each.
TEST(CompletionLargeDirectory, EveryEntryOnce)
{
    TempDir dir;
    for (int i = 0; i < 30000; i++) {
        char name[32];
        // Files are made in descending order, so creation order cannot pass for sorting. Zero
        // padding makes text order equal number order.
        snprintf(name, sizeof name, "/f%05d", 29999 - i);
        FILE *f = fopen((dir.path() + name).c_str(), "w");
        ASSERT_NE(f, nullptr);
        // Closing inside the loop keeps 30,000 files from exhausting the process's descriptors.
        fclose(f);
    }
    auto names = candidates_for("ls " + dir.path() + "/f");
    ASSERT_EQ(names.size(), 30000u);
    EXPECT_EQ(names.front(), dir.path() + "/f00000");
    EXPECT_EQ(names.back(), dir.path() + "/f29999");
}

}  // namespace
