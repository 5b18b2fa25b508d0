// The shell run as its callers run it: argv, standard input, files and the exit status.
#include "emulation.h"
#include "run.h"

#include <gtest/gtest.h>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <string>
#include <vector>

using testing_support::Case;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::TempDir;

namespace {

std::string sh_program()
{
    return testing_support::build_path("quillon");
}

RunResult run_sh(const std::vector<std::string> &argv, const RunOptions &options = {})
{
    return testing_support::run_quillon(argv, options);
}

std::string repeated(const std::string &text, int count)
{
    std::string all;
    for (int i = 0; i < count; ++i)
        all += text;
    return all;
}

class ShellCommandLine : public testing::TestWithParam<Case> {};

TEST_P(ShellCommandLine, Runs)
{
    const Case &c = GetParam();
    RunOptions options;
    options.input = c.input;
    RunResult r = run_sh(c.argv, options);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(StartUp, ShellCommandLine, testing::Values(
    Case{{"sh", "-c", "echo $0 $1", "a", "b"}, "", "a b\n", "", 0},
    Case{{"sh", "-c", "echo $# \"$@\"", "zero", "1", "2 3"}, "", "2 1 2 3\n", "", 0},
    Case{{"sh", "-c"}, "", "", "sh: -c requires an argument\n", 2},
    Case{{"sh", "-c", "exit 7"}, "", "", "", 7},
    Case{{"sh"}, "echo one\nexit 3\necho two\n", "one\n", "", 3},
    Case{{"sh", "-s", "x", "y"}, "echo $1$2\n", "xy\n", "", 0},
    Case{{"sh", "/nonexistent/script"}, "", "", "sh: can't open /nonexistent/script\n", 2},
    Case{{"sh", "-Z"}, "", "", "sh: illegal option -Z\n", 2},
    Case{{"sh", "-o", "nosuch", "-c", ":"}, "", "", "sh: illegal option -o nosuch\n", 2},
    Case{{"ash", "-c", "echo $0"}, "", "ash\n", "", 0},
    Case{{"sh", "-c", "false"}, "", "", "", 1},
    Case{{"sh"}, "", "", "", 0},
    Case{{"sh", "-s", "-c", "echo a"}, "echo b\n", "a\nb\n", "", 0}));

INSTANTIATE_TEST_SUITE_P(Options, ShellCommandLine, testing::Values(
    Case{{"sh", "-e", "-c", "true; false; echo no"}, "", "", "", 1},
    Case{{"sh", "-e", "-c", "if false; then :; fi; ! true; false || echo yes"}, "", "yes\n", "", 0},
    Case{{"sh", "-x", "-c", "a=1 true b; :"}, "", "", "+ a=1 true b\n+ :\n", 0},
    Case{{"sh", "-u", "-c", "echo $nope"}, "", "", "sh: nope: parameter not set\n", 2},
    Case{{"sh", "-f", "-c", "echo /*"}, "", "/*\n", "", 0},
    Case{{"sh", "-o", "noglob", "-c", "echo /*"}, "", "/*\n", "", 0},
    Case{{"sh", "-ex", "+x", "-c", "echo $-"}, "", "e\n", "", 0},
    Case{{"sh", "-c", "set -eu; echo $-; set +eu -f; echo $-"}, "", "ue\nf\n", "", 0},
    Case{{"sh", "-c", "set -- a b c; echo $#; set --; echo $#"}, "", "3\n0\n", "", 0},
    Case{{"sh", "-v"}, "echo hi\n", "hi\n", "echo hi\n", 0},
    Case{{"sh", "-n", "-c", "echo not run"}, "", "", "", 0},
    Case{{"sh", "-n"}, "echo not run\nfi\n", "", "sh: syntax error: \"fi\" unexpected\n", 2},
    Case{{"sh", "-c", "set -o"}, "",
         "Current option settings\nerrexit         off\nnoglob          off\nignoreeof       off\n"
         "interactive     off\nmonitor         off\nnoexec          off\nstdin           off\n"
         "xtrace          off\nverbose         off\nnoclobber       off\nallexport       off\n"
         "notify          off\nnounset         off\nvi              off\n", "", 0},
    Case{{"sh", "-C", "-a", "-c", "set -o | grep -e noclobber -e allexport"}, "",
         "noclobber       on\nallexport       on\n", "", 0},
    Case{{"sh", "-c", "set -o vi; set -o | grep vi"}, "", "vi              off\n", "", 0},
    // Lists of many thousand commands, -e still seeing which ones are tested.
    Case{{"sh", "-e"},
         repeated("true && ", 30000) + "false || echo or; " + repeated("true; ", 30000) +
             "false && echo no; echo end; false; echo never\n",
         "or\nend\n", "", 1}));

INSTANTIATE_TEST_SUITE_P(SyntaxErrors, ShellCommandLine, testing::Values(
    Case{{"sh", "-c", "if true; then"}, "", "",
         "sh: syntax error: end of file unexpected\n", 2},
    Case{{"sh", "-c", "echo a; fi", "name"}, "", "", "name: line 1: syntax error: \"fi\" unexpected\n", 2},
    Case{{"sh", "-c", "echo 'open"}, "", "", "sh: syntax error: Unterminated quoted string\n", 2},
    Case{{"sh", "-c", "echo ${x"}, "", "", "sh: syntax error: Bad substitution\n", 2},
    Case{{"sh", "-c", "echo $((1"}, "", "", "sh: syntax error: Missing '))'\n", 2},
    Case{{"sh", "-c", "echo `x"}, "", "", "sh: syntax error: EOF in backquote substitution\n", 2},
    Case{{"sh", "-c", "for 0 in a; do :; done"}, "", "", "sh: syntax error: Bad for loop variable\n", 2},
    Case{{"sh", "-c", "export() { :; }"}, "", "", "sh: syntax error: Bad function name\n", 2},
    Case{{"sh"}, "echo first\n(\n", "first\n",
         "sh: syntax error: end of file unexpected\n", 2},
    Case{{"sh", "-c", "echo a; fi"}, "", "", "sh: syntax error: \"fi\" unexpected\n", 2},
    Case{{"sh", "-c", "echo a & )"}, "", "", "sh: syntax error: \")\" unexpected\n", 2}));

INSTANTIATE_TEST_SUITE_P(Variables, ShellCommandLine, testing::Values(
    Case{{"sh", "-c", "x=1; readonly x; x=2; echo no"}, "", "", "sh: x: is read only\n", 2},
    Case{{"sh", "-c", "readonly x=1; unset x; echo $? $x"}, "", "1 1\n", "", 0},
    Case{{"sh", "-c", "readonly r=1; readonly"}, "", "readonly r='1'\n", "", 0},
    Case{{"sh", "-c", "export q='a b'\\''c'; export -p | grep q="}, "",
         "export q='a b'\"'\"'c'\n", "", 0},
    Case{{"sh", "-c", "x=~/d; echo $x ~"}, "", "//d /\n", "", 0},
    Case{{"sh", "-c", "x=abcabc; echo ${x#*b} ${x##*b} ${x%b*} ${x%%b*} ${#x}"}, "",
         "cabc c abca a 6\n", "", 0},
    Case{{"sh", "-c", "echo ${x:-d} ${x-e}; x=; echo ${x:-d} \"${x-e}\"; echo ${x:=v} $x"}, "",
         "d e\nd \nv v\n", "", 0},
    Case{{"sh", "-c", "echo ${x:?}"}, "", "", "sh: x: parameter not set or null\n", 2},
    Case{{"sh", "-c", "echo $((2**10)) $((010)) $((0x10)) $((1<2<3)); echo $((1/0))"}, "",
         "1024 8 16 1\n", "sh: divide by zero\n", 2},
    Case{{"sh", "-c", "a=b; b=a; echo $((a))"}, "", "", "sh: expression recursion loop detected\n", 2},
    Case{{"sh", "-c", "IFS=:; x=a:b::c; set -- $x; echo $#"}, "", "4\n", "", 0},
    Case{{"sh", "-c", "x=$(false); echo $?; x=1; echo $?"}, "", "1\n0\n", "", 0},
    Case{{"sh", "-c", "echo \"$(printf 'a\\n\\n\\n')\"."}, "", "a.\n", "", 0},
    Case{{"sh", "-c", "1x=2"}, "", "", "sh: 1x=2: not found\n", 127},
    Case{{"sh", "-c", "OPTIND=z"}, "", "", "sh: Illegal number: z\n", 2},
    Case{{"sh", "-c", "for i in 1 2 3; do echo $i; done | tr -d '\\n'; echo"}, "", "123\n", "", 0},
    Case{{"sh", "-c", "set -- a 'b c'; for i; do echo \"[$i]\"; done"}, "", "[a]\n[b c]\n", "", 0},
    Case{{"sh", "-c", "case ab in a) echo 1;; a*) echo 2;; esac"}, "", "2\n", "", 0},
    Case{{"sh", "-c", "alias say='echo said'; eval 'say it'"}, "", "said it\n", "", 0}));

// NUL bytes are dropped from input; bytes 0x81..0x88 are literals and survive.
TEST(ShellBytes, NulAndMarkerBytesInInput)
{
    static const char text[] = "printf '%s|' a\0b 'x\x81\x82\x83\x84\x85\x86\x87\x88y' "
                               "\"\x88$((1))\x86\" \x81\x87; echo\n";
    RunOptions options;
    options.input = std::string(text, sizeof text - 1);
    RunResult r = run_sh({"sh"}, options);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "ab|x\x81\x82\x83\x84\x85\x86\x87\x88y|\x88" "1\x86|\x81\x87|\n");
    EXPECT_EQ(r.status, 0);
}

TEST(ShellScripts, ScriptFileErrorsNameTheScriptAndLine)
{
    TempDir dir;
    dir.write("s.sh", "echo one\necho two\nif true\nthen\n");
    RunResult r = run_sh({"sh", dir / "s.sh", "arg"});
    EXPECT_EQ(r.out, "one\ntwo\n");
    EXPECT_EQ(r.err, dir / "s.sh" + ": line 5: syntax error: end of file unexpected\n");
    EXPECT_EQ(r.status, 2);
    dir.write("args.sh", "echo \"$0|$1|$#\"\nx=1 readonly y=2\nreadonly y=3\necho not reached\n");
    r = run_sh({"sh", dir / "args.sh", "a b"});
    EXPECT_EQ(r.out, dir / "args.sh" + "|a b|1\n");
    EXPECT_EQ(r.err, dir / "args.sh" + ": readonly: line 3: y: is read only\n");
    EXPECT_EQ(r.status, 2);
}

// Lines longer than one read of the input buffer, and commands spread over many reads.
TEST(ShellScripts, LongLinesAcrossReads)
{
    TempDir dir;
    std::string word(10000, 'w');
    std::string script = "echo " + word + "\n";
    for (int i = 0; i < 500; i++)
    {
        std::string n = std::to_string(i);
        script += 'x';
        script += n;
        script += '=';
        script += n;
        script += '\n';
    }
    script += "echo $x0 $x499 \"${x250}\"\n";
    dir.write("long.sh", script);
    RunResult r = run_sh({"sh", dir / "long.sh"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, word + "\n0 499 250\n");
    RunOptions options;
    options.input = script;
    r = run_sh({"sh"}, options);
    EXPECT_EQ(r.out, word + "\n0 499 250\n");
}

TEST(ShellScripts, NoExecParsesWithoutRunning)
{
    TempDir dir;
    dir.write("ok.sh", "touch " + dir / "made" + "\nif a; then b; fi\n");
    RunResult r = run_sh({"sh", "-n", dir / "ok.sh"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_NE(access((dir / "made").c_str(), F_OK), 0);
    dir.write("bad.sh", "echo a\ncase x in\n");
    r = run_sh({"sh", "-n", dir / "bad.sh"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, dir / "bad.sh" + ": line 3: syntax error: end of file unexpected\n");
}

// Long scripts with every construct parse cleanly; bash checks the corpus is real shell.
TEST(ShellScripts, CorpusParsesCleanly)
{
    TempDir dir;
    RunResult gen = testing_support::run_program(
        "/bin/bash", {"bash", testing_support::source_path("bench/sh_corpus.sh"), "3000"});
    ASSERT_EQ(gen.status, 0);
    dir.write("corpus.sh", gen.out);
    dir.write("handwritten.sh", testing_support::read_file(testing_support::source_path("tests/shell/corpus/rc.sh")));
    for (const char *name : {"corpus.sh", "handwritten.sh"}) {
        RunResult peer = testing_support::run_program("/bin/bash", {"bash", "-n", dir / name});
        ASSERT_EQ(peer.status, 0) << name << ": " << peer.err;
        RunResult r = run_sh({"sh", "-n", dir / name});
        EXPECT_EQ(r.err, "") << name;
        EXPECT_EQ(r.status, 0) << name;
    }
}

TEST(ShellInteractive, IgnoreEofHintsThenExits)
{
    RunOptions options;
    options.input = "";
    options.env = {"PATH=/usr/bin:/bin", "PS1="};
    RunResult r = run_sh({"sh", "-i", "-o", "ignoreeof"}, options);
    EXPECT_EQ(r.out, "\n\nQuillon vv1.9.1 (2014-08-20 12:30:05 CST) built-in shell (ash)\n"
                     "Enter 'help' for a list of built-in commands.\n\n");
    size_t hints = 0;
    for (size_t pos = 0; (pos = r.err.find("Use \"exit\" to leave shell.", pos)) != std::string::npos; pos++)
        hints++;
    EXPECT_EQ(hints, 50u);
    EXPECT_EQ(r.status, 0);
}

TEST(ShellInteractive, PromptsAndRecoversFromErrors)
{
    RunOptions options;
    options.input = "echo a\nfi\n";
    options.env = {"PATH=/usr/bin:/bin", "PS1=P> "};
    RunResult r = run_sh({"sh", "-i"}, options);
    // prompts go to standard output (the line editor's), messages to standard error
    EXPECT_NE(r.out.find("P> a\nP> P> "), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "sh: syntax error: \"fi\" unexpected\n");
    EXPECT_EQ(r.status, 2);
}

// Nesting far beyond any real script ends in a clean error before the C++ stack runs out.
TEST(ShellBadInput, DeepNesting)
{
    for (const char *open : {"(", "$(", "{ ", "${x:-"}) {
        std::string close = open[0] == '(' || open[1] == '(' ? ")" : open[0] == '{' ? "; }" : "}";
        std::string text;
        for (int i = 0; i < 50000; i++)
            text += open;
        text += "true";
        for (int i = 0; i < 50000; i++)
            text += close;
        RunOptions options;
        options.input = text + "\n";
        RunResult r = run_sh({"sh"}, options);
        EXPECT_EQ(r.err, "sh: syntax error: nesting too deep\n") << open;
        EXPECT_EQ(r.status, 2) << open;
    }
}

TEST(ShellBadInput, UnterminatedConstructs)
{
    struct {
        const char *input;
        const char *err;
        bool parse_only = false;
    } cases[] = {
        {"echo \"open\n", "sh: syntax error: Unterminated quoted string\n"},
        {"echo $(echo\n", "sh: syntax error: end of file unexpected (expecting \")\")\n"},
        {"echo ${x:-a\n", "sh: syntax error: Missing '}'\n"},
        {"echo $((1+\n", "sh: syntax error: Missing '))'\n"},
        {"cat <<E\nno end", "", true},   // the body runs to the end of input
        {"echo $((1/0))\n", "sh: divide by zero\n"},
        {"echo $((2147483647+1))\n", ""},
        {"x=1; readonly x; x=2\n", "sh: x: is read only\n"},
    };
    for (const auto &c : cases) {
        RunOptions options;
        options.input = c.input;
        options.timeout_ms = 10000;
        RunResult r = run_sh({"sh", "-n"}, options);
        if (std::string(c.err).find("syntax") != std::string::npos) {
            EXPECT_EQ(r.err, c.err) << c.input;
            EXPECT_EQ(r.status, 2) << c.input;
        }
        EXPECT_FALSE(r.timed_out) << c.input;
        if (c.parse_only) {
            EXPECT_EQ(r.err, c.err) << c.input;
            EXPECT_EQ(r.status, 0) << c.input;
            continue;
        }
        r = run_sh({"sh"}, options);
        EXPECT_EQ(r.err, c.err) << c.input;
        EXPECT_FALSE(r.timed_out) << c.input;
    }
}

// Before an interactive prompt the mail paths are checked; a changed file is announced.
TEST(ShellInteractive, MailCheck)
{
    TempDir dir;
    dir.write("box", "");
    RunOptions options;
    options.env = {"PATH=/usr/bin:/bin", "PS1=", "MAILPATH=" + dir / "box" + "%post for you:" +
                   dir / "missing"};
    options.input = "touch -d @1000 " + dir / "box" + "\n:\n";
    RunResult r = run_sh({"sh", "-i"}, options);
    EXPECT_EQ(r.err, "post for you\n");
    options.env = {"PATH=/usr/bin:/bin", "PS1=", "MAIL=" + dir / "box"};
    options.input = "touch -d @2000 " + dir / "box" + "\n:\n:\n";
    r = run_sh({"sh", "-i"}, options);
    EXPECT_EQ(r.err, "you have mail\n");
}

// An interactive shell on pipes, fed one piece at a time: each piece is written only once the
// shell has shown the prompt that asks for it. Standard output and standard error go to one pipe,
// read as one transcript in the order the shell wrote.
class InteractiveShell {
public:
    InteractiveShell()
    {
        int in[2], out[2], err[2];
        if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0)
            return;
        std::string program = sh_program();
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(err[1], 1);
            dup2(err[1], 2);
            for (int fd = 3; fd < 64; fd++)
                close(fd);
            signal(SIGINT, SIG_DFL);
            char *const argv[] = {const_cast<char *>("sh"), const_cast<char *>("-i"), nullptr};
            char *const envp[] = {const_cast<char *>("PS1=P> "), const_cast<char *>("PS2=C> "),
                                  const_cast<char *>("PATH=/bin:/usr/bin"), nullptr};
            execve(program.c_str(), argv, envp);
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        close(err[1]);
        in_ = in[1];
        out_ = out[0];
        err_ = err[0];
    }
    ~InteractiveShell()
    {
        if (in_ >= 0)
            close(in_);
        if (pid_ > 0 && !finished_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
        close(err_);
    }
    // Reads the transcript until `what` has appeared `count` times in all of it.
    bool wait_for(const std::string &what, int count = 1)
    {
        for (int rounds = 0; rounds < 400; rounds++) {
            if (occurrences(what) >= count)
                return true;
            pollfd p{err_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            char buf[256];
            ssize_t n = read(err_, buf, sizeof buf);
            if (n <= 0)
                break;
            err += std::string(buf, static_cast<size_t>(n));
        }
        return occurrences(what) >= count;
    }
    void send(const std::string &text)
    {
        ASSERT_EQ(write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // Waits until the shell sits in its read of descriptor 0 (system call 0 on this host).
    bool blocked_in_read()
    {
        std::string path = "/proc/" + std::to_string(pid_) + "/syscall";
        for (int rounds = 0; rounds < 2000; rounds++) {
            if (testing_support::read_file(path).rfind("0 0x0 ", 0) == 0)
                return true;
            usleep(10000);
        }
        return false;
    }
    void interrupt() { kill(pid_, SIGINT); }
    // Ends the input and collects the rest; returns the exit status.
    int finish()
    {
        close(in_);
        in_ = -1;
        char buf[4096];
        ssize_t n;
        while ((n = read(out_, buf, sizeof buf)) > 0)
            out += std::string(buf, static_cast<size_t>(n));
        while ((n = read(err_, buf, sizeof buf)) > 0)
            err += std::string(buf, static_cast<size_t>(n));
        int st = 0;
        waitpid(pid_, &st, 0);
        finished_ = true;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    std::string out, err;

private:
    int occurrences(const std::string &what) const
    {
        int n = 0;
        for (size_t pos = err.find(what); pos != std::string::npos; pos = err.find(what, pos + 1))
            n++;
        return n;
    }
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    bool finished_ = false;
};

const char banner[] = "\n\nQuillon vv1.9.1 (2014-08-20 12:30:05 CST) built-in shell (ash)\n"
                      "Enter 'help' for a list of built-in commands.\n\n";

// Ctrl-C at an interactive prompt: a newline and a fresh prompt; the shell carries on.
TEST(ShellInteractive, InterruptAtPromptGivesFreshPrompt)
{
#if !defined(__x86_64__)
    GTEST_SKIP() << "looks for the read system call by its x86-64 number";
#endif
    InteractiveShell sh;
    ASSERT_TRUE(sh.wait_for("P> ")) << sh.err;
    ASSERT_TRUE(sh.blocked_in_read());
    sh.interrupt();   // once in the read, the signal is sure to cut it short
    ASSERT_TRUE(sh.wait_for("P> \nP> ")) << sh.err;
    sh.send("exit 5\n");
    EXPECT_EQ(sh.finish(), 5);
    EXPECT_EQ(sh.err, std::string(banner) + "P> \nP> ");
}

// The continuation prompt while a command is incomplete; after a syntax error the rest of the
// line is dropped and the next line is a new command.
TEST(ShellInteractive, ContinuationPromptAndRecovery)
{
    InteractiveShell sh;
    ASSERT_TRUE(sh.wait_for("P> "));
    sh.send("if true\n");
    ASSERT_TRUE(sh.wait_for("C> ")) << sh.err;
    sh.send("then echo in-if\n");
    ASSERT_TRUE(sh.wait_for("C> ", 2)) << sh.err;
    sh.send("fi\n");
    ASSERT_TRUE(sh.wait_for("P> ", 2)) << sh.err;
    sh.send("echo a; fi; echo lost\n");
    ASSERT_TRUE(sh.wait_for("P> ", 3)) << sh.err;
    sh.send("echo after $?\n");
    ASSERT_TRUE(sh.wait_for("P> ", 4)) << sh.err;
    EXPECT_EQ(sh.finish(), 0);
    EXPECT_EQ(sh.err, std::string(banner) +
                          "P> C> C> in-if\nP> sh: syntax error: \"fi\" unexpected\nP> after 2\nP> ");
}

TEST(ShellInteractive, RootPrompt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "runs as root only";
    RunOptions options;
    options.env = {"PATH=/usr/bin:/bin"};
    options.input = "echo x\n";
    RunResult r = run_sh({"sh", "-i"}, options);
    EXPECT_NE(r.out.find("# x\n# "), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
}

// Login shells read /etc/profile, then .profile from the current directory; an interactive
// shell then reads $ENV. Runs in a private mount namespace so the host's /etc is never used.
TEST(ShellLogin, StartUpFiles)
{
    if (!testing_support::can_unshare())
        GTEST_SKIP() << "needs root and namespaces";
    if (access("/etc/profile", F_OK) != 0)
        GTEST_SKIP() << "no /etc/profile to bind over";
    TempDir dir;
    dir.write("profile", "echo etc-profile $0\n");
    mkdir((dir / "home").c_str(), 0755);
    dir.write("home/.profile", "echo home-profile\n");
    dir.write("env.sh", "echo env-file\n");
    dir.write("broken-profile", "echo before\nfi\necho after\n");
    auto run_login = [&](const std::string &profile, const std::string &invocation,
                         const std::string &input) {
        std::string script = "mount --bind " + dir / profile + " /etc/profile && cd " +
                             dir / "home" + " && exec " + invocation;
        RunOptions options;
        options.input = input;
        options.env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "SH=" + sh_program(),
                       "ENV=" + dir / "env.sh"};
        return testing_support::run_program(
            "/usr/bin/unshare", {"unshare", "-m", "--propagation", "private", "/bin/bash", "-c", script},
            options);
    };
    RunResult r = run_login("profile", "-a -sh \"$SH\" -c 'echo main'", "");
    EXPECT_EQ(r.out, "etc-profile -sh\nhome-profile\nmain\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    r = run_login("profile", "-a sh \"$SH\" -l -c 'echo main'", "");
    EXPECT_EQ(r.out, "etc-profile sh\nhome-profile\nmain\n");
    r = run_login("profile", "-a sh \"$SH\" --login -c 'echo main'", "");
    EXPECT_EQ(r.out, "etc-profile sh\nhome-profile\nmain\n");
    r = run_login("profile", "-a sh \"$SH\" -c 'echo main'", "");
    EXPECT_EQ(r.out, "main\n");   // not a login shell: nothing read
    // an error in /etc/profile ends a non-interactive shell ...
    r = run_login("broken-profile", "-a -sh \"$SH\" -c 'echo main'", "");
    EXPECT_EQ(r.out, "before\n");
    EXPECT_EQ(r.err, "-sh: syntax error: \"fi\" unexpected\n");
    EXPECT_EQ(r.status, 2);
    // ... while an interactive one goes on with .profile, $ENV and its commands
    r = run_login("broken-profile", "-a -sh \"$SH\" -i", "echo typed\n");
    // (the prompt, "# " for root, stands before the command's output)
    EXPECT_NE(r.out.find("before\nhome-profile\nenv-file\n# typed\n"), std::string::npos) << r.out;
    // a missing .profile is skipped silently
    unlink((dir / "home/.profile").c_str());
    r = run_login("profile", "-a -sh \"$SH\" -c 'echo main'", "");
    EXPECT_EQ(r.out, "etc-profile -sh\nmain\n");
    EXPECT_EQ(r.err, "");
}

class ShellErrorRecovery : public testing::TestWithParam<Case> {};

TEST_P(ShellErrorRecovery, Runs)
{
    const Case &c = GetParam();
    RunOptions options;
    options.input = c.input;
    options.env = {"PATH=/usr/bin:/bin", "PS1="};
    RunResult r = testing_support::run_quillon(c.argv, options);
    // the interactive banner comes first on standard output
    EXPECT_EQ(r.out.substr(r.out.find("commands.\n\n") + 11), c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
}

// The rest of the line is dropped after a syntax error even when the error came from an alias
// text or from inside backquotes: popping them must not bring the line back.
INSTANTIATE_TEST_SUITE_P(RestOfLine, ShellErrorRecovery, testing::Values(
    Case{{"sh", "-i"}, "alias a='fi'\na; echo lost\n", "",
         "sh: syntax error: \"fi\" unexpected\n", 2},
    Case{{"sh", "-i"}, "echo `fi`; echo lost\n", "", "sh: syntax error: \"fi\" unexpected\n", 2},
    Case{{"sh", "-i"}, "echo `(`; echo lost\n", "", "sh: syntax error: end of file unexpected\n",
         2}));


// Under -u, $@ and $* without positional parameters expand to nothing; other unset
// parameters are still errors.
INSTANTIATE_TEST_SUITE_P(NoUnset, ShellCommandLine, testing::Values(
    Case{{"sh", "-u", "-c", "printf '[%s]' \"$@\" $* \"$*\" ${@} x"}, "", "[][x]", "", 0},
    Case{{"sh", "-u", "-c", "printf '[%s]' ${#@} ${#*} ${*%a}"}, "", "[0][0]", "", 0},
    Case{{"sh", "-u", "-c", "set -- a; shift; for i in \"$@\"; do echo no; done; echo $1"}, "", "",
         "sh: 1: parameter not set\n", 2},
    Case{{"sh", "-u", "-c", "echo $!"}, "", "", "sh: !: parameter not set\n", 2}));

// ignoreeof is for interactive shells: a script or piped input still ends at its end, without
// the hint.
INSTANTIATE_TEST_SUITE_P(IgnoreEof, ShellCommandLine, testing::Values(
    Case{{"sh", "-I"}, "echo a\n", "a\n", "", 0},
    Case{{"sh", "-o", "ignoreeof", "-s", "x"}, "echo $1\nfalse\n", "x\n", "", 1}));

// OPTIND from the environment that is not a number does not stop the shell: the value is kept
// and passed on, getopts starts from the beginning. Set by a command it is still an error.
TEST(ShellStartUp, EnvironmentOptindThatIsNotANumber)
{
    RunOptions options;
    options.env = {"PATH=/usr/bin:/bin", "OPTIND=x"};
    RunResult r = testing_support::run_quillon(
        {"sh", "-c", "echo \"$OPTIND\"; printenv OPTIND; OPTIND=y; echo not here"}, options);
    EXPECT_EQ(r.out, "x\nx\n");
    EXPECT_EQ(r.err, "sh: Illegal number: y\n");
    EXPECT_EQ(r.status, 2);
}


std::string repeat(const std::string &s, int n)
{
    std::string out;
    out.reserve(s.size() * static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// A list is nested once per command, so a long body (a generated script, a big if or brace
// group) must not cost one stack frame per line.
TEST(ShellLists, RunToTheEnd)
{
    struct Long {
        std::string name;
        std::string script;
    };
    const Long cases[] = {
        {"if body", "if true; then\n" + repeat("true\n", 60000) + "echo end\nfi\n"},
        {"brace group", "{ " + repeat("true; ", 60000) + "echo end; }\n"},
        {"and chain", repeat("true && ", 60000) + "echo end\n"},
        {"or chain", "false " + repeat("|| false ", 60000) + "|| echo end\n"},
    };
    for (const Long &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("long.sh", c.script);
        RunResult r = testing_support::run_quillon({"sh", dir / "long.sh"});
        EXPECT_EQ(r.out, "end\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

// Stopping early keeps its meaning: && and || skip their right side, -e stops the list, and the
// status of the last command run is the list's.
TEST(ShellLists, ShortCircuitAndErrexit)
{
    const Case cases[] = {
        {{"sh", "-c", "false && echo a; echo b"}, "", "b\n", "", 0},
        {{"sh", "-c", "true || echo a; echo b"}, "", "b\n", "", 0},
        {{"sh", "-c", "false && echo a || echo c && echo d"}, "", "c\nd\n", "", 0},
        {{"sh", "-c", "true; false"}, "", "", "", 1},
        {{"sh", "-ec", "echo a; false; echo b"}, "", "a\n", "", 1},
        {{"sh", "-ec", "false && true; echo b"}, "", "b\n", "", 0},
        {{"sh", "-ec", "true; false || true; echo b"}, "", "b\n", "", 0},
        {{"sh", "-c", "exit 3; echo no"}, "", "", "", 3},
        {{"sh", "-c", "for i in 1 2; do echo $i; false && echo no; done; echo $?"}, "",
         "1\n2\n1\n", "", 0},
    };
    for (const Case &c : cases)
        testing_support::expect_case(c);
}

}  // namespace

namespace {

// Peak resident size in KiB of one run of the shell with `script`.
long peak_kib(const std::string &script)
{
    std::string program = testing_support::build_path("quillon");
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        execl(program.c_str(), "sh", "-c", script.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_maxrss;
}

// A shell that runs for ever (a respawned monitoring loop) must not grow with every iteration:
// whatever an iteration takes is given back when its command ends.
TEST(ShellMemory, LoopsRunInConstantMemory)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer keeps freed memory in quarantine";
#endif
    const std::string body =
        "i=0; f() { local v=$1; x=${v%0}; }\n"
        "while case $i in N) false;; *) :;; esac; do\n"
        "  i=$((i+1)); f $i; : >/dev/null\n"
        "  for w in a b; do y=${w#a}; done\n"
        "  read r <<'END'\nline\nEND\n"
        "  case $r in line*) ;; esac\n"
        "done\n";
    auto with = [&](const char *n) {
        std::string s = body;
        s.replace(s.find('N'), 1, n);
        return s;
    };
    long small = peak_kib(with("1000"));
    long large = peak_kib(with("30000"));
    ASSERT_GT(small, 0);
    ASSERT_GT(large, 0);
    EXPECT_LT(large - small, 256) << small << " KiB after 1,000 iterations, " << large
                                  << " KiB after 30,000";
}

}  // namespace

namespace {

// A here-document larger than the memory the shell may take ends the command with "memory
// exhausted", never with a crash; with room enough the same document arrives whole.
TEST(ShellMemory, HereDocumentLargerThanTheMemoryLimit)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
    GATEWAY_SKIP_IF_EMULATED("ulimit -v limits the emulator, which reserves the guest's whole 2 GiB address space at start");
    TempDir dir;
    std::string body;
    for (int i = 0; i < 200000; i++)
        body += std::string(63, 'x') + "\n";
    dir.write("big.sh", "cat <<END | wc -c\n" + body + "END\n");
    ASSERT_EQ(symlink(testing_support::build_path("quillon").c_str(), (dir / "sh").c_str()), 0);
    RunOptions options;
    options.cwd = dir.path();
    auto run_limited = [&](int kib) {
        return testing_support::run_program(
            "/bin/sh", {"sh", "-c", "ulimit -v " + std::to_string(kib) + "; exec ./sh big.sh"},
            options);
    };
    RunResult tight = run_limited(12000);
    EXPECT_EQ(tight.status, 2) << tight.err;
    EXPECT_NE(tight.err.find("memory exhausted"), std::string::npos) << tight.err;
    RunResult roomy = run_limited(200000);
    EXPECT_EQ(roomy.status, 0) << roomy.err;
    EXPECT_EQ(roomy.out, "12800000\n");
}

}  // namespace
