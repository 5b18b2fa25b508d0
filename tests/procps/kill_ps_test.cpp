// End-to-end tests of kill, killall and ps. Each case runs inside a fresh PID namespace with its
// own /proc: the scene fixture (process 1) starts the processes the case describes, runs the
// command among them and reports the signals each process received.
#include "emulation.h"
#include "run.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <fnmatch.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace testing_support;

namespace {

// The path comes from the build. The same program is process 1 of a scene and, in
// PsOverBrokenEntries, the runner over a fabricated /proc; its text is also part of the ps line
// expected for process 1.
const std::string fixture = PROCPS_FIXTURE;

// One process line of the fixture's report; run_scene reads the fields in this order after the
// label.
struct Proc {
    int pid = 0;
    // In the unit of the VSZ column: vsz_text prints it without conversion.
    long vsz = 0;
    std::string outcome;   // alive, killed:N, stop, zombie
    std::string signals;   // received signal numbers, "," between, "-" for none
};

// What run_scene hands back. When the report never came, only err is filled in: status stays -1
// and procs stays empty, so the callers' own checks fail too.
struct Scene {
    std::string out;       // the command's standard output
    std::string err;
    int status = -1;       // the command's exit status
    std::map<std::string, Proc> procs;   // by label; "init" is the fixture itself
};

// The accounts ps can name. Uid 4242 is left out on purpose of the listing cases, which expect the
// bare number for it; verylongusername is there to be cut.
const char passwd_text[] = "root:x:0:0:root:/root:/bin/sh\n"
                           "alice:x:1000:1000::/home/alice:/bin/sh\n"
                           "verylongusername:x:1001:1001::/:/bin/sh\n"
                           "nobody:x:65534:65534::/:/bin/sh\n";

// Members are descriptions such as "b:pgrp=a", a label with options after it; they end at "--".
// The first word of the command is the file to execute and the rest is its argv, argv[0] included.
Scene run_scene(const std::vector<std::string> &members, const std::vector<std::string> &command)
{
    TempDir dir;
    dir.write("passwd", passwd_text);
    // A new PID namespace applies only to children of the caller, so -f is needed to make the
    // fixture process 1 in it. --mount-proc then gives a /proc that shows this namespace and not
    // the host's.
    std::vector<std::string> argv = {"unshare", "-p", "-f", "--mount-proc", fixture, "scene", "--passwd", dir / "passwd"};
    argv.insert(argv.end(), members.begin(), members.end());
    argv.push_back("--");
    argv.insert(argv.end(), command.begin(), command.end());
    RunResult r = run_program("/usr/bin/unshare", argv);
    Scene s;
    s.err = r.err;
    // The command's output and the report share one stream, so the first "@@status " divides them.
    // A command under test must not print that text itself.
    size_t report = r.out.find("@@status ");
    EXPECT_NE(report, std::string::npos) << r.out << r.err;
    if (report == std::string::npos)
        return s;
    s.out = r.out.substr(0, report);
    std::istringstream in(r.out.substr(report));
    std::string line;
    while (std::getline(in, line)) {
        // Drops the "@@" mark: "@@status 1" becomes the label "status" and the number 1. Any other
        // label is taken for a process, so no member may be called "status".
        std::istringstream words(line.substr(2));
        std::string label;
        words >> label;
        if (label == "status") {
            words >> s.status;
            continue;
        }
        Proc &p = s.procs[label];
        words >> p.pid >> p.vsz >> p.outcome >> p.signals;
    }
    return s;
}

// One binary holds all the commands. It picks one by argv[0] when the fixture starts it, or by the
// first argument when setpriv or a shell does.
std::string quillon()
{
    return build_path("quillon");
}

// Signal numbers differ between architectures (SIGUSR1 is 10 on x86 but 16 on MIPS), so
// expectations are built from the platform's constants.
std::string n(int signo)
{
    return std::to_string(signo);
}

// --- kill -------------------------------------------------------------------------------------

struct KillCase {
    // Also the source of the test's name, so two cases must still differ after everything but
    // letters and digits has become "_".
    const char *what;
    std::vector<std::string> members;
    std::vector<std::string> command;   // argv[0] first; run as build/quillon
    std::string out, err;
    int status;
    // Labels not listed here are not checked; a process that must stay untouched has to be listed
    // with "-".
    std::map<std::string, std::string> received;   // label -> "signals" or "killed:N"
};

// Lets the test framework print a failing case by its description. It has to stay in the namespace
// of KillCase to be found.
std::ostream &operator<<(std::ostream &os, const KillCase &c)
{
    return os << c.what;
}

class KillScene : public ::testing::TestWithParam<KillCase> {};

// Runs one row of the table in its own scene, then compares the output, the exit status and what
// each listed process received.
TEST_P(KillScene, SignalsArrive)
{
    const KillCase &c = GetParam();
    ASSERT_TRUE(can_unshare());
    // A search and not a comparison, because one case calls it as "/usr/bin/killall".
    if (c.command.front().find("killall") != std::string::npos)
        GATEWAY_SKIP_IF_EMULATED("killall finds processes by /proc/PID/exe and command line, the emulator's here");
    // "{a}" in the arguments goes through as it is: the pids exist only once the scene runs, so
    // the replacement has to happen there.
    std::vector<std::string> command = {quillon()};
    command.insert(command.end(), c.command.begin(), c.command.end());
    Scene s = run_scene(c.members, command);
    // Messages name pids: {a} stands for the pid of process a.
    auto expand = [&](std::string text) {
        // The 2 added to the label's length covers the braces: with a as pid 2, "pid {a}:" becomes
        // "pid 2:". The inner loop ends because digits never form a new "{a}".
        for (const auto &[label, p] : s.procs)
            for (size_t at; (at = text.find("{" + label + "}")) != std::string::npos;)
                text.replace(at, label.size() + 2, std::to_string(p.pid));
        return text;
    };
    EXPECT_EQ(s.out, c.out);
    EXPECT_EQ(s.err, expand(c.err));
    EXPECT_EQ(s.status, c.status);
    // Comes before the per-process checks: a signal that wrongly reached process 1 would spoil the
    // whole scene.
    ASSERT_EQ(s.procs.count("init"), 1u) << "the fixture must survive";
    for (const auto &[label, want] : c.received) {
        ASSERT_EQ(s.procs.count(label), 1u) << label;
        const Proc &p = s.procs.at(label);
        // True only for a "killed:" at the very start. SIGKILL cannot be caught, so its victim has
        // no received signal to report and is judged by its outcome; the others are judged by
        // their signals.
        if (want.rfind("killed:", 0) == 0)
            EXPECT_EQ(p.outcome, want) << label;
        else
            EXPECT_EQ(p.signals, want) << label;
    }
}

// The status is the number of failures: 999999, "abc" and "12x" give 3. The pid 4294967297 is 2^32
// + 1, which cut to 32 bits would be process 1, so it must be refused. For -l, 128 + SIGKILL is
// the shell's status for a killed process and yields KILL. In the killall rows, c matches by its
// kernel name alone, while "workers" and the directory in "/worker/other" must not match.
INSTANTIATE_TEST_SUITE_P(
    Procps, KillScene,
    ::testing::Values(
        KillCase{"default signal is TERM", {"a", "b"}, {"kill", "{a}"}, "", "", 0, {{"a", n(SIGTERM)}, {"b", "-"}}},
        KillCase{"several pids", {"a", "b"}, {"kill", "-USR1", "{a}", "{b}"}, "", "", 0,
                 {{"a", n(SIGUSR1)}, {"b", n(SIGUSR1)}}},
        KillCase{"signal by number", {"a"}, {"kill", "-" + n(SIGUSR2), "{a}"}, "", "", 0, {{"a", n(SIGUSR2)}}},
        KillCase{"name with SIG in any case", {"a", "b"}, {"kill", "-sigUsr2", "{a}"}, "", "", 0,
                 {{"a", n(SIGUSR2)}, {"b", "-"}}},
        KillCase{"lower-case name", {"a"}, {"kill", "-hup", "{a}"}, "", "", 0, {{"a", n(SIGHUP)}}},
        KillCase{"KILL ends the process", {"a"}, {"kill", "-9", "{a}"}, "", "", 0, {{"a", "killed:9"}}},
        KillCase{"signal 0 only checks", {"a"}, {"kill", "-0", "{a}"}, "", "", 0, {{"a", "-"}}},
        KillCase{"a leading blank before the pid is skipped", {"a"}, {"kill", "-USR1", " {a}"}, "", "", 0,
                 {{"a", n(SIGUSR1)}}},
        KillCase{"negative pid is a process group", {"a", "b:pgrp=a", "c"}, {"kill", "-HUP", "-{a}"}, "", "", 0,
                 {{"a", n(SIGHUP)}, {"b", n(SIGHUP)}, {"c", "-"}}},
        KillCase{"-1 reaches every process but the caller and process 1", {"a", "b:pgrp=a", "c"},
                 {"kill", "-9", "-1"}, "", "", 0, {{"a", "killed:9"}, {"b", "killed:9"}, {"c", "killed:9"}}},
        KillCase{"there is no -s option", {"a"}, {"kill", "-s", "{a}"}, "", "kill: bad signal name 's'\n", 1,
                 {{"a", "-"}}},
        KillCase{"unknown signal name", {"a"}, {"kill", "-FOO", "{a}"}, "", "kill: bad signal name 'FOO'\n", 1,
                 {{"a", "-"}}},
        KillCase{"signal without a pid", {}, {"kill", "-9"}, "", "kill: you need to specify whom to kill\n", 1, {}},
        KillCase{"no arguments at all", {}, {"kill"}, "", "kill: you need to specify whom to kill\n", 1, {}},
        KillCase{"bad pid among good ones", {"a"}, {"kill", "{a}", "abc"}, "", "kill: bad pid 'abc'\n", 1,
                 {{"a", n(SIGTERM)}}},
        KillCase{"failures are counted", {}, {"kill", "999999", "abc", "12x"},
                 "", "kill: cannot kill pid 999999: No such process\nkill: bad pid 'abc'\nkill: bad pid '12x'\n", 3,
                 {}},
        KillCase{"pid beyond the pid range", {"a"}, {"kill", "-USR1", "4294967297"}, "",
                 "kill: bad pid '4294967297'\n", 1, {{"a", "-"}}},
        KillCase{"a process of another user", {"a:uid=1000"},
                 {"kill", "{a}"}, "", "", 0, {{"a", n(SIGTERM)}}},
        KillCase{"-l with numbers and names", {}, {"kill", "-l", n(SIGTERM), n(128 + SIGKILL), "TERM", "sigkill"},
                 "TERM\nKILL\n" + n(SIGTERM) + "\n" + n(SIGKILL) + "\n", "", 0, {}},
        KillCase{"-l with an unknown name", {}, {"kill", "-l", "HUP", "FOO"}, n(SIGHUP) + "\n",
                 "kill: unknown signal 'FOO'\n", 1, {}},
        KillCase{"-l with a number that is not clean", {}, {"kill", "-l", "9x"}, "", "kill: unknown signal '9x'\n", 1,
                 {}},
        // killall
        KillCase{"killall by kernel name and by program name",
                 {"a:argv=worker", "b:argv=/usr/bin/worker|x", "c:argv=other,comm=worker", "d:argv=workers",
                  "e:argv=/worker/other"},
                 {"killall", "-USR1", "worker"}, "", "", 0,
                 {{"a", n(SIGUSR1)}, {"b", n(SIGUSR1)}, {"c", n(SIGUSR1)}, {"d", "-"}, {"e", "-"}}},
        KillCase{"killall default signal", {"a:argv=worker"}, {"killall", "worker"}, "", "", 0, {{"a", n(SIGTERM)}}},
        KillCase{"killall with a path is still killall", {"a:argv=worker"}, {"/usr/bin/killall", "-HUP", "worker"},
                 "", "", 0, {{"a", n(SIGHUP)}}},
        KillCase{"killall never signals itself", {"k:argv=killall"}, {"killall", "-USR2", "killall"}, "", "", 0,
                 {{"k", n(SIGUSR2)}}},
        KillCase{"killall of a name nobody has", {}, {"killall", "nosuch"}, "", "killall: nosuch: no process killed\n",
                 1, {}},
        KillCase{"killall -q is quiet", {"a:argv=worker"}, {"killall", "-q", "nosuch", "worker"}, "", "", 1,
                 {{"a", n(SIGTERM)}}},
        KillCase{"killall -q with a signal", {"a:argv=worker"}, {"killall", "-q", "-USR1", "worker"}, "", "", 0,
                 {{"a", n(SIGUSR1)}}},
        KillCase{"killall -l lists too", {}, {"killall", "-l", n(SIGINT)}, "INT\n", "", 0, {}},
        KillCase{"killall with a bad signal", {"a:argv=worker"}, {"killall", "-BOGUS", "worker"}, "",
                 "killall: bad signal name 'BOGUS'\n", 1, {{"a", "-"}}},
        KillCase{"kill with a path is still kill", {"a:argv=worker"}, {"/bin/kill", "-USR1", "{a}"}, "", "", 0,
                 {{"a", n(SIGUSR1)}}}),
    [](const ::testing::TestParamInfo<KillCase> &info) {
        // Test names may hold only letters, digits and "_", so "-l with numbers" becomes
        // "_l_with_numbers".
        std::string name;
        for (const char *c = info.param.what; *c; ++c)
            name += isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

// Not permitted: the failure is reported with the system's text and counted.
TEST(Procps, KillWithoutPermission)
{
    ASSERT_TRUE(can_unshare());
    GATEWAY_SKIP_IF_EMULATED("killall finds processes by /proc/PID/exe and command line, the emulator's here");
    // The path is the file to execute and "setpriv" its argv[0]. Only the command drops to uid
    // 65534; the processes of the scene keep the users given in their descriptions.
    const std::vector<std::string> as_nobody = {"/usr/bin/setpriv", "setpriv", "--reuid=65534", "--regid=65534",
                                                "--clear-groups", quillon()};
    std::vector<std::string> command = as_nobody;
    // a belongs to root and refuses, b has the caller's uid and accepts. The order matters: the
    // failure on a must not keep the signal from b.
    command.insert(command.end(), {"kill", "-USR1", "{a}", "{b}"});
    Scene s = run_scene({"a", "b:uid=65534"}, command);
    std::string a = std::to_string(s.procs["a"].pid);
    EXPECT_EQ(s.err, "kill: cannot kill pid " + a + ": Operation not permitted\n");
    EXPECT_EQ(s.status, 1);
    EXPECT_EQ(s.procs["a"].signals, "-");
    EXPECT_EQ(s.procs["b"].signals, n(SIGUSR1));

    command = as_nobody;
    command.insert(command.end(), {"killall", "-USR1", "worker"});
    s = run_scene({"a:argv=worker", "b:argv=worker,uid=65534"}, command);
    // The second scene has a PID namespace of its own, so the pid is read again.
    a = std::to_string(s.procs["a"].pid);
    EXPECT_EQ(s.err, "killall: cannot kill pid " + a + ": Operation not permitted\n");
    EXPECT_EQ(s.status, 1);
    EXPECT_EQ(s.procs["b"].signals, n(SIGUSR1));

    command = as_nobody;
    // With -q the refusal is not printed, yet it still counts in the status.
    command.insert(command.end(), {"killall", "-q", "-USR1", "worker"});
    s = run_scene({"a:argv=worker"}, command);
    EXPECT_EQ(s.err, "");
    EXPECT_EQ(s.status, 1);
}

// Signals nobody, so it runs without a namespace.
TEST(Procps, KillListsSignalNames)
{
    RunResult r = run_quillon({"kill", "-l"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::istringstream in(r.out);
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);)
        names.push_back(line);
    // One name a line, in number order, from HUP on; no EXIT, no bare numbers.
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "HUP");
    for (const char *name : {"INT", "KILL", "TERM", "USR1", "CHLD", "WINCH"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    for (const std::string &name : names) {
        EXPECT_NE(name, "EXIT");
        EXPECT_FALSE(isdigit(static_cast<unsigned char>(name[0]))) << name;
    }
    RunResult again = run_quillon({"kill", "-l", "KILL"});
    EXPECT_EQ(again.out, n(SIGKILL) + "\n");
}

// Gives each index a different word that is neither a pid nor, as far as the tests rely on it, the
// name of a process.
std::string numbered(const char *prefix, int i)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%d", prefix, i);
    return buf;
}

// The system keeps only the low 8 bits of an exit status: 300 failures would show as 44, and 256
// as 0, which means success. The count must therefore stop at 255.
TEST(Procps, FailureCountStopsAt255)
{
    std::vector<std::string> argv = {"kill"};
    for (int i = 0; i < 300; ++i)
        argv.push_back(numbered("x", i));
    RunResult r = run_quillon(argv);
    EXPECT_EQ(r.status, 255);

    std::vector<std::string> names = {"killall", "-q"};
    // 256 is the smallest count that would wrap to 0.
    for (int i = 0; i < 256; ++i)
        names.push_back(numbered("nosuchname", i));
    // 256 scans of every process of a busy machine take a while under emulation.
    RunOptions patient;
    patient.timeout_ms = 120000;
    r = run_quillon(names, patient);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "");
}

// Without a name nothing was searched for, so the message about a name without processes must not
// appear.
TEST(Procps, KillallQuietAloneShowsUsage)
{
    RunResult r = run_quillon({"killall", "-q"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find("no process killed"), std::string::npos);
}

// --- ps ---------------------------------------------------------------------------------------

std::string vsz_text(long vsz)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%6ld", vsz);
    return buf;
}

// The size check is needed: resize on a shorter line would pad it with NUL bytes.
std::string cut(std::string line, size_t width)
{
    if (line.size() > width)
        line.resize(width);
    return line;
}

TEST(Procps, PsListsTheNamespace)
{
    ASSERT_TRUE(can_unshare());
    GATEWAY_SKIP_IF_EMULATED("command lines start with the emulator's words; negative nice needs the initial user namespace");
    const std::string long_arg(90, 'a');
    // The expected lines have fixed pids, so the order here matters: a to e become 2 to 6 and ps
    // itself 7. Between them they cover raised and lowered nice, a uid without an account, a
    // stopped process, a zombie and a line that is too long.
    Scene s = run_scene({"a:argv=worker|one|two,uid=1000,nice=10", "b:argv=tabbed\\targ|x\\ny,nice=-5,comm=renamed",
                         "c:uid=4242,state=stop", "d:state=zombie", "e:uid=1001,argv=/usr/bin/long|" + long_arg},
                        {quillon(), "ps", "ignored", "-ef"});
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_EQ(s.err, "");
    // at() throws on a missing label, where [] would supply a made-up size of 0.
    auto v = [&](const char *label) { return vsz_text(s.procs.at(label).vsz); };

    std::vector<std::string> lines;
    std::istringstream in(s.out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // The heading, process 1, the five members and ps. An assertion, because the lines are indexed
    // below.
    ASSERT_EQ(lines.size(), 8u) << s.out;

    // Process 1 is the fixture: its command line is cut so the line has 79 characters.
    EXPECT_EQ(lines[0], "  PID  Uid        VSZ Stat Command");
    // On a busy machine the fixture may not have reached its wait yet when ps reads it.
    const std::string init = "    1 root     " + v("init") + " S   " + fixture + " scene --passwd ";
    std::string init_running = init;
    // The state column is the first place with this spacing; replacing five characters by five
    // leaves the cut at 79 in the same place.
    init_running.replace(init_running.find(" S   "), 5, " R   ");
    EXPECT_TRUE(lines[1] == init.substr(0, 79) || lines[1] == init_running.substr(0, 79)) << lines[1];
    // Each argument is followed by a blank, the last one too. N stands for the nice value of 10,
    // and "<" on the next line for -5.
    EXPECT_EQ(lines[2], "    2 alice    " + v("a") + " S N worker one two ");
    // The tab and the newline inside the arguments come out as blanks, so a process cannot break
    // the table. The changed kernel name does not show, since there is a command line.
    EXPECT_EQ(lines[3], "    3 root     " + v("b") + " S < tabbed arg x y ");
    EXPECT_EQ(lines[4], "    4 4242     " + v("c") + " T   c ");
    // A zombie has no memory and no command line: six blanks for the size, and the kernel name in
    // brackets.
    EXPECT_EQ(lines[5], "    5 root            Z   [procps_fixture]");
    // The user name is cut to 11 characters, wider than the usual 8, so it pushes the later
    // columns right; the whole line still ends at 79.
    EXPECT_EQ(lines[6], cut("    6 verylonguse " + v("e") + " S   /usr/bin/long " + long_arg, 79));
    // ps itself, running, with the command line it was started with.
    EXPECT_EQ(fnmatch("    7 root     *[0-9] R   ps ignored -ef ", lines[7].c_str(), 0), 0) << lines[7];
}

// Kernel threads, from the host's own table (read only): blanks for the size, W, name in brackets.
TEST(Procps, PsShowsKernelThreads)
{
    // Runs outside a namespace, since a fresh one would hold no kernel threads.
    RunResult r = run_quillon({"ps"});
    ASSERT_EQ(r.status, 0);
    std::istringstream in(r.out);
    std::string line, kthreadd;
    while (std::getline(in, line)) {
        EXPECT_LE(line.size(), 79u) << line;
        // "[kthreadd]" has 10 characters; without the length check substr would throw on a shorter
        // line.
        if (line.size() > 10 && line.substr(line.size() - 10) == "[kthreadd]")
            kthreadd = line;
    }
    // "[[]" and "[]]" match literal brackets. If no such line was found the text is empty and the
    // match fails.
    EXPECT_EQ(fnmatch("*[0-9] [a-z0-9]* *        [SI]W[ <N] [[]kthreadd[]]", kthreadd.c_str(), 0), 0) << kthreadd;
}

// A listing that cannot be written is a failure, not a success.
TEST(Procps, PsReportsAnUnwritableOutput)
{
    // The word after the script becomes $0, so the path needs no quoting inside it. With exec the
    // status is that of ps, and /dev/full refuses every write with "no space left".
    RunResult r = run_program("/bin/sh", {"sh", "-c", "exec \"$0\" ps > /dev/full", quillon()});
    EXPECT_EQ(r.err, "ps: standard output: No space left on device\n");
    EXPECT_EQ(r.status, 1);
}

// A fabricated /proc with entries that vanished or cannot be read while ps walked them.
TEST(Procps, PsOverBrokenEntries)
{
    ASSERT_TRUE(can_unshare());
    TempDir dir;
    const std::string proc = dir / "proc";
    mkdir(proc.c_str(), 0755);
    mkdir((proc + "/realproc").c_str(), 0755);
    ASSERT_EQ(symlink("realproc/self", (proc + "/self").c_str()), 0);
    // An empty stat or a null cmdline means that file is not created. Writing into a 0555
    // directory and giving it to another user need root's rights.
    auto process = [&](const std::string &pid, const std::string &stat, const char *cmdline, uid_t uid) {
        std::string d = proc + "/" + pid;
        mkdir(d.c_str(), 0555);
        if (!stat.empty())
            write_file(d + "/stat", stat);
        if (cmdline)
            write_file(d + "/cmdline", cmdline);
        // The directory's owner is what ps shows as the user: 7 has no stat at all and is still
        // listed as alice.
        EXPECT_EQ(chown(d.c_str(), uid, 0), 0);
    };
    // The size, 3072000 bytes, is the 23rd field; ps shows it as 3072000 / 1024 = 3000.
    process("1", "1 (init) S 0 1 1 0 -1 0 0 0 0 0 5 6 0 0 20 0 1 0 1 3072000 100 0\n", "init", 0);
    process("7", "", nullptr, 1000);   // gone: no stat, no command line
    process("8", "8 (half) R 1 8", nullptr, 0);   // cut short: no size yet
    process("9", "", nullptr, 4242);
    // A directory in the file's place can be opened but not read. It is made after the call above,
    // which left the name free by passing an empty stat.
    mkdir((proc + "/9/stat").c_str(), 0755);   // unreadable as a file
    process("12abc", "12 (x) S 1 1 1 0\n", "x", 0);   // not a process
    // Too large for a pid. Like "12abc", it has readable files, so only its name can keep it out
    // of the list.
    process("99999999999", "1 (y) S 1 1 1 0\n", "y", 0);
    dir.write("passwd", passwd_text);

    RunResult r = run_program(fixture, {"procps_fixture", "fakeproc", proc, "--passwd", dir / "passwd", "--",
                                        quillon(), "ps"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 5u) << r.out;
    // The heading stays first. Pids are padded to five places, so sorting as text is sorting by
    // number.
    std::sort(lines.begin() + 1, lines.end());   // a fabricated directory has no pid order
    // Without a readable stat, state and name stay empty, hence "[]". The short stat of 8 still
    // gives its name and R, and the W goes with the missing size.
    EXPECT_EQ(lines, (std::vector<std::string>{"  PID  Uid        VSZ Stat Command",
                                               "    1 root       3000 S   init",
                                               "    7 alice            []",
                                               "    8 root            RW  [half]",
                                               "    9 4242             []"}));
}

}  // namespace
