// The interactive shell at a terminal: keys typed into a tmux pane running sh, and the screen read
// back as a person sees it.
#include "run.h"
#include "tmux_terminal.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testing_support::TmuxTerminal;
using testing_support::describe_rows;
using testing_support::shell_quote;
using Rows = std::vector<std::string>;

// sh at a terminal with a clean environment; `env` adds NAME=value words, `then` runs after the
// shell ends (in the pane's own shell).
std::unique_ptr<TmuxTerminal> start_shell(int width, int height, const std::string &env = "",
                                          const std::string &then = "", const std::string &cwd = "")
{
    std::string cmd = "env -i PATH=/bin:/usr/bin PS1='P> ' PS2='C> ' TERM=screen " + env + " " +
                      shell_quote(testing_support::build_path("quillon")) + " sh -i";
    if (!cwd.empty())
        cmd = "cd " + shell_quote(cwd) + " && " + cmd;
    if (!then.empty() || !cwd.empty())
        cmd = "sh -c " + shell_quote(cmd + (then.empty() ? "" : "; " + then));
    auto t = std::make_unique<TmuxTerminal>(width, height, cmd);
    return t;
}

#define REQUIRE_TMUX()                                          \
    do {                                                        \
        if (!TmuxTerminal::available())                         \
            GTEST_SKIP() << "tmux is not installed";            \
    } while (0)

// Steps of typing: "@Name" or "@Name*3" is a tmux key name (pressed three times), "#1b5b41" raw
// bytes in hexadecimal, anything else literal text.
void play(TmuxTerminal &t, const std::vector<std::string> &steps)
{
    for (const auto &step : steps) {
        if (step.size() > 1 && step[0] == '@') {
            std::string name = step.substr(1);
            int times = 1;
            size_t star = name.find('*');
            if (star != std::string::npos) {
                times = std::stoi(name.substr(star + 1));
                name.resize(star);
            }
            t.key(name, times);
        } else if (step.size() > 1 && step[0] == '#') {
            std::string bytes;
            for (size_t i = 1; i + 1 < step.size(); i += 2)
                bytes += static_cast<char>(std::stoi(step.substr(i, 2), nullptr, 16));
            t.raw_bytes(bytes);
        } else {
            t.type(step);
        }
    }
}

// Types a line (at an empty prompt), presses Enter and waits for the next prompt: what is typed
// while a command runs meets the terminal in its ordinary mode, which echoes it once more.
void run_line(TmuxTerminal &t, const std::string &line)
{
    // The recorded output can lag behind the screen: count prompts once the current one is in.
    std::string out;
    for (int i = 0; i < 500; i++) {
        out = t.output();
        if (out.size() >= 3 && out.compare(out.size() - 3, 3, "P> ") == 0)
            break;
        usleep(20000);
    }
    int prompts = 0;
    for (size_t pos = out.find("P> "); pos != std::string::npos; pos = out.find("P> ", pos + 1))
        prompts++;
    t.type(line);
    t.key("Enter");
    EXPECT_TRUE(t.wait_for_output("P> ", prompts + 1)) << line;
}

struct EditCase {
    const char *name;
    int width;
    std::vector<std::string> steps;
    Rows tail;   // the last rows of the screen afterwards
};

std::ostream &operator<<(std::ostream &os, const EditCase &c)
{
    return os << c.name;
}

class LineEditing : public testing::TestWithParam<EditCase> {};

TEST_P(LineEditing, ScreenShowsTheEditedLineAndItsResult)
{
    REQUIRE_TMUX();
    const EditCase &c = GetParam();
    auto t = start_shell(c.width, 12);
    ASSERT_TRUE(t->wait_for_tail({"P>"})) << describe_rows(t->screen());
    play(*t, c.steps);
    EXPECT_TRUE(t->wait_for_tail(c.tail)) << describe_rows(t->screen());
}

const std::string alphabet = "0123456789abcdefghijklmnopqrstuvwxyz";

INSTANTIATE_TEST_SUITE_P(
    Keys, LineEditing,
    testing::Values(
        EditCase{"insert in the middle", 40,
                 {"echo hello world", "@Left*5", "X", "@Enter"},
                 {"P> echo hello Xworld", "hello Xworld", "P>"}},
        EditCase{"backspace in the middle", 40,
                 {"echo abcdef", "@Left*2", "@BSpace*2", "@Enter"}, {"P> echo abef", "abef", "P>"}},
        EditCase{"delete key under the cursor", 40,
                 {"echo abcdef", "@Home", "@Right*5", "@DC", "@Enter"}, {"P> echo bcdef", "bcdef", "P>"}},
        EditCase{"Ctrl-D inside a line deletes", 40,
                 {"echo abc", "@Left", "@C-d", "@Enter"}, {"P> echo ab", "ab", "P>"}},
        EditCase{"Ctrl-W deletes spaces and a word", 40,
                 {"echo one two  ", "@C-w", "three", "@Enter"}, {"P> echo one three", "one three", "P>"}},
        EditCase{"Home and End", 40,
                 {"cho x", "@Home", "e", "@End", "y", "@Enter"}, {"P> echo xy", "xy", "P>"}},
        EditCase{"ESC O sequences move too", 40,
                 {"echo ac", "#1b4f44", "b", "#1b4f48", "#1b4f46", "d", "@Enter"}, {"P> echo abcd", "abcd", "P>"}},
        EditCase{"other control keys are ignored", 40,
                 {"echo a", "@C-a", "@C-b", "b", "@Enter"}, {"P> echo ab", "ab", "P>"}},
        EditCase{"an unknown sequence rings and its rest is text", 40,
                 {"echo a", "#1b5b313b3543", "@Enter"}, {"P> echo a5C", "a5C", "P>"}},
        EditCase{"0x9B is ignored, high bytes are text", 40,
                 {"echo a", "#9b", "b", "#c3a9", "@Enter"}, {"P> echo abé", "abé", "P>"}},
        // 3 + 41 characters at width 20: three rows; inserting on the first row shifts the rest.
        EditCase{"a wrapped line edited on its first row", 20,
                 {"echo " + alphabet, "@Home", "@Right*7", "XY"},
                 {"P> echo 01XY23456789", "abcdefghijklmnopqrst", "uvwxyz"}},
        // (the insertion leaves the cursor in the first column of the row above the line's end)
        EditCase{"moving left across rows and inserting", 20,
                 {"echo " + alphabet, "@Left*25", "_", "@Enter"},
                 {"P> echo 0123456789a_", "bcdefghijklmnopqrstu", "vwxyz",
                  "0123456789a_bcdefghi", "jklmnopqrstuvwxyz", "P>"}},
        EditCase{"a line ending exactly at the width", 20,
                 {"echo 0123456789ab", "@Left*13", "@BSpace", "@End", "c"},
                 {"P> ech 0123456789abc"}},
        EditCase{"deleting on the first row of a wrapped line", 20,
                 {"echo " + alphabet, "@Home", "@DC*2", "@End", "@Enter"},
                 {"P> ho 0123456789abcd", "efghijklmnopqrstuvwx", "yz", "sh: ho: not found", "P>"}}));

// Typing far past the limit keeps the first 1024 - 2 characters.
TEST(LineEditorLimits, LongLineKeepsTheFirst1022Characters)
{
    REQUIRE_TMUX();
    auto t = start_shell(80, 24);
    ASSERT_TRUE(t->wait_for_tail({"P>"}));
    run_line(*t, "x=" + std::string(1100, 'a'));
    t->type("echo ${#x}");
    t->key("Enter");
    EXPECT_TRUE(t->wait_for_tail({"P> echo ${#x}", "1020", "P>"})) << describe_rows(t->screen());
}

TEST(LineEditorHistory, UpOnEmptyHistoryRings)
{
    REQUIRE_TMUX();
    auto t = start_shell(40, 10);
    ASSERT_TRUE(t->wait_for_tail({"P>"}));
    t->key("Up");
    EXPECT_TRUE(t->wait_for_output("\a")) << t->output();
    t->key("Down");
    EXPECT_TRUE(t->wait_for_output("\a", 2)) << t->output();
    t->type("echo still");
    t->key("Enter");
    EXPECT_TRUE(t->wait_for_tail({"P> echo still", "still", "P>"})) << describe_rows(t->screen());
}

TEST(LineEditorHistory, OnlyTheLast15LinesComeBack)
{
    REQUIRE_TMUX();
    auto t = start_shell(40, 10);
    ASSERT_TRUE(t->wait_for_tail({"P>"}));
    for (int i = 1; i <= 16; i++)
        run_line(*t, "echo " + std::to_string(i));
    ASSERT_TRUE(t->wait_for_tail({"16", "P>"}));
    t->key("Up");
    ASSERT_TRUE(t->wait_for_tail({"16", "P> echo 16"})) << describe_rows(t->screen());
    t->key("Up", 14);
    ASSERT_TRUE(t->wait_for_tail({"16", "P> echo 2"})) << describe_rows(t->screen());
    EXPECT_EQ(t->output().find('\a'), std::string::npos);
    t->key("Up");   // "echo 1" has gone
    EXPECT_TRUE(t->wait_for_output("\a"));
    t->key("Enter");
    EXPECT_TRUE(t->wait_for_tail({"P> echo 2", "2", "P>"})) << describe_rows(t->screen());
}

// Moving away from a line stores it in the slot it came from: an edited recalled line and the line
// being typed both come back.
TEST(LineEditorHistory, MovingStoresTheLineInItsSlot)
{
    REQUIRE_TMUX();
    auto t = start_shell(40, 12);
    ASSERT_TRUE(t->wait_for_tail({"P>"}));
    run_line(*t, "echo a");
    run_line(*t, "echo b");
    t->type("echo new");
    t->keys({"Up", "BSpace", "c", "Up"});
    ASSERT_TRUE(t->wait_for_tail({"b", "P> echo a"})) << describe_rows(t->screen());
    t->key("Down");
    ASSERT_TRUE(t->wait_for_tail({"b", "P> echo c"})) << describe_rows(t->screen());
    t->key("Down");
    ASSERT_TRUE(t->wait_for_tail({"b", "P> echo new"})) << describe_rows(t->screen());
    t->key("Enter");
    ASSERT_TRUE(t->wait_for_tail({"new", "P>"}));
    t->keys({"C-p", "C-p"});
    EXPECT_TRUE(t->wait_for_tail({"new", "P> echo c"})) << describe_rows(t->screen());
    t->keys({"C-n"});
    EXPECT_TRUE(t->wait_for_tail({"new", "P> echo new"})) << describe_rows(t->screen());
}

// A directory of commands for completion from PATH.
struct CompletionFixture {
    testing_support::TempDir dir;
    CompletionFixture()
    {
        mkdir((dir / "bin").c_str(), 0755);
        for (const char *name : {"zqalpha", "zqbeta"}) {
            dir.write(std::string("bin/") + name, std::string("#!/bin/sh\necho ") + name + " ran\n");
            chmod((dir / ("bin/" + std::string(name))).c_str(), 0755);
        }
        for (int i = 1; i <= 9; i++)
            dir.write("bin/zqa" + std::to_string(i), "");
        mkdir((dir / "work").c_str(), 0755);
        mkdir((dir / "work/sub_one").c_str(), 0755);
        mkdir((dir / "work/sub_two").c_str(), 0755);
        dir.write("work/subfile", "");
        dir.write("work/sub_one/inner.txt", "inner\n");
        dir.write("work/my file $x&(1).txt", "special content\n");
    }
    std::string env() const { return "PATH=" + dir / "bin" + ":/bin:/usr/bin"; }
};

TEST(LineEditorCompletion, CommandFromPath)
{
    REQUIRE_TMUX();
    CompletionFixture f;
    auto t = start_shell(40, 10, f.env());
    ASSERT_TRUE(t->wait_for_tail({"P>"}));
    t->type("zqal");
    t->key("Tab");
    ASSERT_TRUE(t->wait_for_tail({"P> zqalpha"})) << describe_rows(t->screen());
    t->type("x");   // the space came with the completion
    EXPECT_TRUE(t->wait_for_tail({"P> zqalpha x"})) << describe_rows(t->screen());
    t->key("Enter");
    EXPECT_TRUE(t->wait_for_tail({"zqalpha ran", "P>"})) << describe_rows(t->screen());
}

// Several candidates: a bell and their common part; a second Tab lists them in columns filled
// from top to bottom (column width the longest name plus 2, as many columns as fit).
TEST(LineEditorCompletion, SecondTabListsCandidatesInColumns)
{
    REQUIRE_TMUX();
    CompletionFixture f;
    auto t = start_shell(40, 12, f.env());
    ASSERT_TRUE(t->wait_for_tail({"P>"}));
    t->type("echo x; zqa");
    t->key("Tab");
    ASSERT_TRUE(t->wait_for_output("\a"));
    ASSERT_TRUE(t->wait_for_tail({"P> echo x; zqa"})) << describe_rows(t->screen());
    t->key("Tab");
    // zqa1 .. zqa9 and zqalpha: width 9, 4 columns, 3 rows
    EXPECT_TRUE(t->wait_for_tail({"P> echo x; zqa", "zqa1     zqa4     zqa7     zqalpha",
                                  "zqa2     zqa5     zqa8", "zqa3     zqa6     zqa9", "P> echo x; zqa"}))
        << describe_rows(t->screen());
    t->type("lp");
    t->key("Tab");
    t->key("Enter");
    EXPECT_TRUE(t->wait_for_tail({"P> echo x; zqalpha", "x", "zqalpha ran", "P>"}))
        << describe_rows(t->screen());
}

TEST(LineEditorCompletion, DirectoriesAfterCd)
{
    REQUIRE_TMUX();
    CompletionFixture f;
    auto t = start_shell(40, 12, f.env(), "", f.dir / "work");
    ASSERT_TRUE(t->wait_for_tail({"P>"}));
    t->type("cd su");
    t->key("Tab");
    ASSERT_TRUE(t->wait_for_tail({"P> cd sub_"})) << describe_rows(t->screen());
    t->key("Tab");   // subfile is no directory
    ASSERT_TRUE(t->wait_for_tail({"P> cd sub_", "sub_one/  sub_two/", "P> cd sub_"})) << describe_rows(t->screen());
    t->type("o");
    t->key("Tab");
    ASSERT_TRUE(t->wait_for_tail({"P> cd sub_one/"})) << describe_rows(t->screen());
    t->key("Enter");
    ASSERT_TRUE(t->wait_for_tail({"P> cd sub_one/", "P>"})) << describe_rows(t->screen());
    t->type("cat i");   // files of the new current directory
    t->key("Tab");
    t->key("Enter");
    EXPECT_TRUE(t->wait_for_tail({"P> cat inner.txt", "inner", "P>"})) << describe_rows(t->screen());
}

TEST(LineEditorCompletion, SpecialCharactersAreEscaped)
{
    REQUIRE_TMUX();
    CompletionFixture f;
    auto t = start_shell(60, 12, f.env(), "", f.dir / "work");
    ASSERT_TRUE(t->wait_for_tail({"P>"}));
    t->type("cat my");
    t->key("Tab");
    ASSERT_TRUE(t->wait_for_tail({"P> cat my\\ file\\ \\$x\\&\\(1\\).txt"})) << describe_rows(t->screen());
    t->key("Enter");
    ASSERT_TRUE(t->wait_for_tail({"special content", "P>"})) << describe_rows(t->screen());
    // the user's own quoting is replaced as well
    t->type("cat \"my f");
    t->key("Tab");
    ASSERT_TRUE(t->wait_for_tail({"P> cat my\\ file\\ \\$x\\&\\(1\\).txt"})) << describe_rows(t->screen());
    // and a word with a directory keeps it
    t->key("C-c");
    t->type("cat sub_one/i");
    t->key("Tab");
    t->key("Enter");
    EXPECT_TRUE(t->wait_for_tail({"P> cat sub_one/inner.txt", "inner", "P>"})) << describe_rows(t->screen());
}

// Directories of PATH that are missing or no directories, and names that cannot be examined, are
// passed over.
TEST(LineEditorCompletion, UnusableDirectoriesAndEntriesAreSkipped)
{
    REQUIRE_TMUX();
    CompletionFixture f;
    symlink((f.dir / "nowhere").c_str(), (f.dir / "bin/zqdangling").c_str());
    auto t = start_shell(40, 10, "PATH=" + f.dir / "missing" + ":" + f.dir / "bin/zqa1" + ":" + f.dir / "bin");
    ASSERT_TRUE(t->wait_for_tail({"P>"}));
    t->type("zqd");
    t->key("Tab");
    ASSERT_TRUE(t->wait_for_output("\a"));
    t->type("x");
    t->key("Tab");
    t->key("Tab");
    t->type("; zqb");
    t->key("Tab");
    EXPECT_TRUE(t->wait_for_tail({"P> zqdx; zqbeta"})) << describe_rows(t->screen());
}

// A change of the terminal's width while a long line wraps: the line is drawn again for the new
// width and editing goes on from there.
TEST(LineEditorScreen, ResizeRedrawsTheWrappedLine)
{
    REQUIRE_TMUX();
    auto t = start_shell(40, 12);
    ASSERT_TRUE(t->wait_for_tail({"P>"}));
    std::string line = "echo " + alphabet + alphabet;   // 3 + 77 characters: two rows of 40
    t->type(line);
    ASSERT_TRUE(t->wait_for_tail({"P> echo " + alphabet.substr(0, 32), alphabet.substr(32) + alphabet})) << describe_rows(t->screen());
    t->resize(25, 12);
    std::string all = "P> " + line;
    Rows rows;
    for (size_t i = 0; i < all.size(); i += 25)
        rows.push_back(all.substr(i, 25));
    ASSERT_TRUE(t->wait_for_tail(rows)) << describe_rows(t->screen());
    t->key("Left", 30);
    t->type("_");
    t->key("Enter");
    std::string out = line.substr(5, line.size() - 35) + "_" + line.substr(line.size() - 30);
    EXPECT_TRUE(t->wait_for_tail({out.substr(0, 25), out.substr(25, 25), out.substr(50), "P>"}))
        << describe_rows(t->screen());
}

// A prompt of two lines: redraws repeat only its last line.
TEST(LineEditorScreen, TwoLinePromptRedrawsItsLastLine)
{
    REQUIRE_TMUX();
    auto t = start_shell(40, 12, "PS1=\"$(printf 'top\\nP> ')\"");
    ASSERT_TRUE(t->wait_for_tail({"top", "P>"})) << describe_rows(t->screen());
    t->type("echo one");
    t->key("Enter");
    ASSERT_TRUE(t->wait_for_tail({"top", "P> echo one", "one", "top", "P>"})) << describe_rows(t->screen());
    t->key("Up");
    EXPECT_TRUE(t->wait_for_tail({"top", "P> echo one", "one", "top", "P> echo one"})) << describe_rows(t->screen());
}

// A prompt wider than the terminal: the line starts on the prompt's second row, and a redraw
// starts from the prompt's first.
TEST(LineEditorScreen, PromptWiderThanTheTerminal)
{
    REQUIRE_TMUX();
    const std::string wide(20, 'A');
    auto t = start_shell(20, 12, "PS1='" + wide + "> '");
    ASSERT_TRUE(t->wait_for_tail({wide, ">"})) << describe_rows(t->screen());
    t->type("echo one");
    t->key("Enter");
    ASSERT_TRUE(t->wait_for_tail({wide, "> echo one", "one", wide, ">"})) << describe_rows(t->screen());
    t->key("Up");
    t->key("Left", 3);
    t->type("X");
    EXPECT_TRUE(t->wait_for_tail({"one", wide, "> echo Xone"})) << describe_rows(t->screen());
}

TEST(LineEditorKeys, CtrlCDropsThePartialLine)
{
    REQUIRE_TMUX();
    auto t = start_shell(40, 10);
    ASSERT_TRUE(t->wait_for_tail({"P>"}));
    t->type("echo partial");
    t->key("Left", 3);
    t->key("C-c");
    ASSERT_TRUE(t->wait_for_tail({"P> echo partial", "P>"})) << describe_rows(t->screen());
    t->type("echo $((6*7))");
    t->key("Enter");
    EXPECT_TRUE(t->wait_for_tail({"P> echo partial", "P> echo $((6*7))", "42", "P>"}))
        << describe_rows(t->screen());
}

// SIGINT sent by another process while a line is being edited: the shell's interrupt (a new line
// and a fresh prompt), the terminal's settings restored on the way out, and editing goes on.
TEST(LineEditorKeys, InterruptSignalDuringEditing)
{
    REQUIRE_TMUX();
    testing_support::TempDir dir;
    auto t = start_shell(60, 10);
    ASSERT_TRUE(t->wait_for_tail({"P>"}));
    run_line(*t, "stty -g > " + dir / "before");
    t->type("echo abc");
    ASSERT_TRUE(t->wait_for_tail({"P> echo abc"}));
    kill(t->pane_pid(), SIGINT);
    ASSERT_TRUE(t->wait_for_tail({"P> echo abc", "P>"})) << describe_rows(t->screen());
    run_line(*t, "stty -g > " + dir / "after");
    EXPECT_EQ(testing_support::read_file(dir / "after"), testing_support::read_file(dir / "before"));
    t->type("echo ok");
    t->key("Left");
    t->type("k");
    t->key("Enter");
    EXPECT_TRUE(t->wait_for_tail({"P> echo okk", "okk", "P>"})) << describe_rows(t->screen());
}

// With a trap on SIGINT, Ctrl-C gives an empty line and the signal to the shell: the trap runs
// before the next prompt, and the partial line never runs.
TEST(LineEditorKeys, CtrlCRunsTheInterruptTrap)
{
    REQUIRE_TMUX();
    auto t = start_shell(40, 10);
    ASSERT_TRUE(t->wait_for_tail({"P>"}));
    run_line(*t, "trap 'echo trapped' INT");
    t->type("echo abc");
    t->key("C-c");
    ASSERT_TRUE(t->wait_for_tail({"P> echo abc", "trapped", "P>"})) << describe_rows(t->screen());
    run_line(*t, "echo next");
    EXPECT_TRUE(t->wait_for_tail({"P> echo abc", "trapped", "P> echo next", "next", "P>"}))
        << describe_rows(t->screen());
}

// Ctrl-D on an empty line ends the shell, and the terminal is as it was before.
TEST(LineEditorKeys, CtrlDOnEmptyLineEndsTheShellAndRestoresTheTerminal)
{
    REQUIRE_TMUX();
    std::string before = "s=$(stty -g); ";
    std::string cmd = "env -i PATH=/bin:/usr/bin PS1='P> ' TERM=screen " +
                      shell_quote(testing_support::build_path("quillon")) + " sh -i; st=$?; " +
                      "[ \"$(stty -g)\" = \"$s\" ] && echo restored $st; sleep 30";
    TmuxTerminal term(40, 10, "sh -c " + shell_quote(before + cmd));
    ASSERT_TRUE(term.wait_for_tail({"P>"}));
    term.type("echo x");
    term.key("Home");
    term.key("C-d");   // not empty: deletes
    term.key("End");
    term.key("BSpace", 20);
    term.key("C-d");
    // (Ctrl-D itself writes nothing)
    EXPECT_TRUE(term.wait_for_tail({"P> restored 0"})) << describe_rows(term.screen());
}

TEST(LineEditorKeys, IgnoreEofHintsAtCtrlD)
{
    REQUIRE_TMUX();
    testing_support::TempDir dir;
    auto t = start_shell(60, 10, "", "echo $? > " + shell_quote(dir / "status"));
    ASSERT_TRUE(t->wait_for_tail({"P>"}));
    run_line(*t, "set -o ignoreeof");
    t->key("C-d");
    ASSERT_TRUE(t->wait_for_tail({"P> set -o ignoreeof", "P>", "Use \"exit\" to leave shell.", "P>"}))
        << describe_rows(t->screen());
    t->type("exit 3");
    t->key("Enter");
    for (int i = 0; i < 500 && testing_support::read_file(dir / "status").empty(); i++)
        usleep(20000);
    EXPECT_EQ(testing_support::read_file(dir / "status"), "3\n") << describe_rows(t->screen());
}

// With echo off the prompt is shown and a plain line read; nothing typed appears.
TEST(LineEditorKeys, EchoOffBypassesTheEditor)
{
    REQUIRE_TMUX();
    auto t = start_shell(40, 10);
    ASSERT_TRUE(t->wait_for_tail({"P>"}));
    run_line(*t, "stty -echo");
    ASSERT_TRUE(t->wait_for_tail({"P> stty -echo", "P>"}));
    t->type("echo secret");
    t->key("Enter");
    EXPECT_TRUE(t->wait_for_tail({"P> stty -echo", "P> secret", "P>"})) << describe_rows(t->screen());
    run_line(*t, "stty echo");
    t->type("echo back");
    EXPECT_TRUE(t->wait_for_tail({"P> secret", "P> P> echo back"})) << describe_rows(t->screen());
}

}  // namespace

namespace {

// Without a terminal the prompt goes to standard output and a plain line is read, one byte at a
// time: what follows the line is left for the commands the shell runs.
TEST(LineEditorBypass, PipeInputLeavesTheRestForCommands)
{
    testing_support::RunOptions options;
    options.env = {"PATH=/bin:/usr/bin", "PS1=P> "};
    options.input = "dd bs=1 count=8 status=none\nfor head\necho after\n";
    auto r = testing_support::run_quillon({"sh", "-i"}, options);
    EXPECT_NE(r.out.find("P> for headP> P> after\nP> "), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

}  // namespace

namespace {

// Job control at the terminal: Ctrl-Z stops the foreground job (the terminal is in its ordinary
// mode while a job runs, so the key is the terminal's), jobs lists it, bg and fg continue it, and a
// background job that ended is reported before the next prompt.
TEST(LineEditorJobControl, StopListContinueAndReport)
{
    REQUIRE_TMUX();
    auto t = start_shell(60, 16);
    ASSERT_TRUE(t->wait_for_tail({"P>"}));
    t->type("sleep 100");
    t->key("Enter");
    ASSERT_TRUE(t->wait_for_foreground("sleep"));   // the job has the terminal
    t->key("C-z");
    ASSERT_TRUE(t->wait_for_tail({"P> sleep 100", "^Z[1] + Stopped                    sleep 100", "P>"}))
        << describe_rows(t->screen());
    run_line(*t, "jobs");
    run_line(*t, "bg");
    ASSERT_TRUE(t->wait_for_tail({"P> jobs", "[1] + Stopped                    sleep 100", "P> bg", "[1] sleep 100",
                                  "P>"}))
        << describe_rows(t->screen());
    t->type("fg");
    t->key("Enter");
    ASSERT_TRUE(t->wait_for_tail({"P> fg", "sleep 100"})) << describe_rows(t->screen());
    ASSERT_TRUE(t->wait_for_foreground("sleep"));
    t->key("C-c");
    ASSERT_TRUE(t->wait_for_tail({"P> fg", "sleep 100", "^C", "P>"})) << describe_rows(t->screen());
    run_line(*t, "sleep 0.2 &");
    for (int i = 0; i < 50 && !t->wait_for_text("Done", 200); i++)
        t->key("Enter");   // an empty line, until a prompt comes after the job's end
    EXPECT_TRUE(t->wait_for_tail({"P>", "[1] + Done                       sleep 0.2", "P>"}))
        << describe_rows(t->screen());
}

}  // namespace
