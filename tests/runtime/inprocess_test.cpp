// Applets run without exec: in the calling process (status, output and messages exactly as the
// exec'd program gives them, the caller's state untouched, nothing left behind) and in a forked
// child made to look exec'd.
#include "runtime/inprocess.h"
#include "runtime/runtime.h"
#include "emulation.h"
#include "run.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <malloc.h>
#include <string>
#include <stdio_ext.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <gtest/gtest.h>

extern char **environ;

using namespace testing_support;

namespace {

// A writable copy of a vector, as the shell hands one over.
struct owned_vector {
    // Each word is duplicated on the heap because an applet may write into its arguments. The
    // strings are listed twice: pointers, with its closing null, is what the applet sees and may
    // reorder, while storage keeps the addresses to free.
    explicit owned_vector(const std::vector<std::string> &words)
    {
        for (const std::string &w : words)
            storage.push_back(strdup(w.c_str()));
        pointers = storage;
        pointers.push_back(nullptr);
    }
    // Frees through storage, so entries the applet moved or overwrote in pointers are neither
    // missed nor freed twice.
    ~owned_vector()
    {
        for (char *s : storage)
            free(s);
    }
    // A copy would hold the same strdup'd addresses, and both destructors would free them.
    owned_vector(const owned_vector &) = delete;
    owned_vector &operator=(const owned_vector &) = delete;
    char **argv() { return pointers.data(); }
    std::vector<char *> storage;
    std::vector<char *> pointers;
};

// The applet is looked up by the last path component of words[0], so "/usr/bin/[" runs "[" while
// argv[0] keeps the full text. words must not be empty. The vector lives until the applet has
// returned, and its status is the result.
int run_in_process(const std::vector<std::string> &words, char **envp = nullptr)
{
    owned_vector v(words);
    return run_applet_in_process(find_applet(last_path_component(words[0].c_str())), v.argv(), envp);
}

// The count includes the descriptor opendir itself holds. That adds the same one to each call, so
// two results can be compared, but neither is the exact number the caller has open.
int open_descriptors()
{
    int count = 0;
    DIR *dir = opendir("/proc/self/fd");
    // The test on the first character drops "." and ".."; the remaining entries are one per
    // descriptor.
    while (dirent *e = readdir(dir))
        count += e->d_name[0] != '.';
    closedir(dir);
    return count;
}

// Each case runs in-process in a child that then reports it is still alive; the same argv run as
// the exec'd program must give the same output, messages and status.
class SameAsExec : public testing::TestWithParam<std::vector<std::string>> {};

// The caller's name is set to "caller" before the run, so an applet message printed under the
// wrong name would differ from the exec'd one. The extra line on stderr can only appear if the run
// returned instead of ending the process.
TEST_P(SameAsExec, OutputMessagesAndStatus)
{
    const std::vector<std::string> &words = GetParam();
    RunResult exec_run = run_quillon(words);
    RunResult in_process = run_in_child([&] {
        running_applet_name = "caller";
        int status = run_in_process(words);
        fprintf(stderr, "caller alive, status %d\n", status);
        return 0;
    });
    EXPECT_EQ(in_process.out, exec_run.out);
    // The exec'd run's status is checked through the text: where that program exits with 1, the
    // child's stderr must be the same messages followed by "caller alive, status 1". The child's
    // own status is 0 in each case.
    EXPECT_EQ(in_process.err, exec_run.err + "caller alive, status " +
                                  std::to_string(exec_run.status) + "\n");
    EXPECT_EQ(in_process.status, 0);
}

// The list pairs true and false comparisons, so that both statuses occur, with malformed
// expressions, bad numbers and unknown signal names, which have to come back to the caller as a
// status too.
INSTANTIATE_TEST_SUITE_P(
    Runtime, SameAsExec,
    testing::Values(std::vector<std::string>{"[", "1", "-lt", "2", "]"},
                    std::vector<std::string>{"[", "2", "-lt", "1", "]"},
                    std::vector<std::string>{"[", "1", "-lt"},
                    std::vector<std::string>{"[[", "-n", "x", "]]"},
                    std::vector<std::string>{"/usr/bin/[", "a", "=", "a", "]"},
                    std::vector<std::string>{"test", "1", "-eq", "x"},
                    std::vector<std::string>{"test", "(", "a"},
                    std::vector<std::string>{"test"},
                    std::vector<std::string>{"echo", "a", "b\\tc", "\\0101"},
                    std::vector<std::string>{"echo", "-n", "x\\cy"},
                    std::vector<std::string>{"echo", "--help"},   // the usage: a fatal exit
                    std::vector<std::string>{"test", "--help"},
                    std::vector<std::string>{"kill", "-l", "15", "TERM"},
                    std::vector<std::string>{"kill", "-l", "FOO"},
                    std::vector<std::string>{"kill"},
                    std::vector<std::string>{"kill", "-NOPE", "1"},
                    std::vector<std::string>{"kill", "-0", "abc"}));

// Sets each piece of shared runtime state to a value unlike its usual one, then runs an applet
// that leaves through the fatal path, the way out where a restore is easiest to miss.
TEST(InProcess, RestoresTheCallersRuntimeState)
{
    // The return type is spelled out because the body ends in fatal_msg and has no return
    // statement to deduce it from.
    RunResult r = run_in_child([]() -> int {
        running_applet_name = "caller";
        failure_exit_code = 7;
        option_mask = 0x55;
        optind = 4;
        char *before_environ[] = {const_cast<char *>("CALLER=1"), nullptr};
        environ = before_environ;
        char *applet_environ[] = {const_cast<char *>("APPLET=1"), nullptr};
        int status = run_in_process({"echo", "--help"}, applet_environ);
        // environ is compared as a pointer: the caller must get back its very array, not one with
        // equal contents.
        bool same = strcmp(running_applet_name, "caller") == 0 && failure_exit_code == 7 &&
                    option_mask == 0x55 && optind == 4 && environ == before_environ;
        printf("status %d, state %s\n", status, same ? "restored" : "changed");
        // Written out before the fatal path below, so the line arrives whether or not that path
        // flushes stdio.
        fflush(stdout);
        // The caller's own fatal path exits again, with the caller's code.
        fatal_msg("caller's error");
    });
    // The usage exit gives 1 although the caller had set failure_exit_code to 7, so the applet's
    // run starts from its own default and not from the caller's value.
    EXPECT_EQ(r.out, "status 1, state restored\n");
    EXPECT_NE(r.err.find("Usage: echo"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("caller: caller's error\n"), std::string::npos) << r.err;
    // The 7 set before the run, used by fatal_msg after it; a code left over from the applet would
    // show here as another status.
    EXPECT_EQ(r.status, 7);
}

TEST(InProcess, OptionScannerStartsAfresh)
{
    // A cluster left half-scanned by the caller must not leak into the applet's parse.
    RunResult r = run_in_child([] {
        char a0[] = "caller", a1[] = "-xy", *argv[] = {a0, a1, nullptr};
        optind = 1;
        // getopt returns 'x' and keeps a hidden pointer to the 'y' that follows. Resetting optind
        // to 1 does not clear that pointer in glibc, so an applet parse that did only this would
        // go on inside the caller's "-xy" instead of reading its own words.
        getopt(2, argv, "xy");   // stops inside "-xy"
        return run_in_process({"kill", "-l", "9"});
    });
    EXPECT_EQ(r.out, "KILL\n");
    EXPECT_EQ(r.status, 0);
}

TEST(InProcess, UnwritableOutputGivesTheFailureStatusAndLeavesNothingBehind)
{
    RunResult r = run_in_child([] {
        // The real stdout is kept aside because dup2 below replaces descriptor 1; it is put back
        // before the third run, whose output has to reach the test.
        int saved = dup(STDOUT_FILENO);
        // Every write to /dev/full fails with "No space left on device", so the applets' output is
        // accepted into the buffer and lost when it is flushed.
        int full = open("/dev/full", O_WRONLY);
        dup2(full, STDOUT_FILENO);
        close(full);
        int echo_status = run_in_process({"echo", "lost"});
        int kill_status = run_in_process({"kill", "-l", "1"});
        dup2(saved, STDOUT_FILENO);
        close(saved);
        int after = run_in_process({"echo", "after"});
        fprintf(stderr, "statuses %d %d %d\n", echo_status, kill_status, after);
        return 0;
    });
    EXPECT_EQ(r.out, "after\n");   // nothing of the lost output comes later
    // The applets differ here: echo returns 255 and prints nothing, kill prints the write error
    // and returns 1. The last 0 shows that the earlier error does not stick to the stream.
    EXPECT_EQ(r.err, "kill: write error: No space left on device\nstatuses 255 1 0\n");
}

// Runs the same round twice and compares descriptors and heap use around the second. The result
// travels as the child's exit status, since its stdout and stderr go to /dev/null.
TEST(InProcess, ManyRunsLeaveNoDescriptorOrMemoryBehind)
{
    RunResult r = run_in_child([] {
        int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, STDOUT_FILENO);
        dup2(null_fd, STDERR_FILENO);
        close(null_fd);
        // Under emulation a tenth as many: 84,000 emulated runs outlast the child's time limit on a
        // busy machine. A leaked allocation, 16 bytes at least, still shows in 2,000 runs.
        const int runs = testing_support::emulated() ? 2000 : 20000;
        auto round = [runs] {
            int failures = 0;
            for (int i = 0; i < runs; ++i) {
                // Each iteration makes two runs, and every tenth a third: 20,000 x 2 + 2,000 =
                // 42,000 a round, 84,000 for both. A run with an unexpected status adds one to
                // failures, so a round that broke early cannot pass as free of leaks.
                failures += run_in_process({"[", "1", "-lt", "2", "]"}) != 0;
                failures += run_in_process({"kill", "-l", "x"}) != 1;
                if (i % 10 == 0)   // the usage unpacks all texts: a fatal exit with buffers
                    failures += run_in_process({"echo", "--help"}) != 1;
            }
            return failures;
        };
        int failures = round();   // the first round may fill caches of the C library
        // Descriptors are counted before the first heap reading and again after the second, which
        // keeps the directory buffer of open_descriptors out of the measured span.
        int fds = open_descriptors();
        size_t heap = mallinfo2().uordblks;
        failures += round();
        size_t grown = mallinfo2().uordblks - heap;
        // The 4096 bytes leave room for small changes in the C library. A leak of 16 bytes in each
        // iteration would give 32,000 bytes even in the short emulated round, well above the
        // limit.
        return failures == 0 && open_descriptors() == fds && grown < 4096 ? 0 : 1;
    });
    EXPECT_EQ(r.status, 0);
}

// Builds a directory with two links: "echo" leads to this test executable, which contains the
// applets, and "other" to /bin/sh, a different program. own_ is the executable's real path, so the
// test can name one file in two ways.
class ProgramIdentity : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = "/tmp/inprocess-test-" + std::to_string(getpid());
        ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
        char own[4096];
        // readlink adds no terminator, so one byte of the buffer is held back for the one written
        // below.
        ssize_t n = readlink("/proc/self/exe", own, sizeof own - 1);
        ASSERT_GT(n, 0);
        own[n] = '\0';
        own_ = own;
        ASSERT_EQ(symlink(own, (dir_ + "/echo").c_str()), 0);
        ASSERT_EQ(symlink("/bin/sh", (dir_ + "/other").c_str()), 0);
    }
    // rmdir removes only an empty directory, so the links go first. Unlinking them does not touch
    // their targets.
    void TearDown() override
    {
        unlink((dir_ + "/echo").c_str());
        unlink((dir_ + "/other").c_str());
        rmdir(dir_.c_str());
    }
    std::string dir_, own_;
};

TEST_F(ProgramIdentity, OnlyThisExecutableUnderAnAppletName)
{
    GATEWAY_SKIP_IF_EMULATED("qemu answers stat of /proc/self/exe with the emulator's own file (readlink with the program's)");
    const std::string link = dir_ + "/echo";
    // The path is not the executable's own, yet it leads to the same file, and that is what has to
    // count.
    EXPECT_EQ(applet_for_program(link.c_str(), "echo"), find_applet("echo"));
    EXPECT_EQ(applet_for_program(link.c_str(), link.c_str()), find_applet("echo"));
    // The name passed as argv[0] chooses, as for an exec'd run.
    EXPECT_EQ(applet_for_program(link.c_str(), "/usr/bin/["), find_applet("["));
    // A leading dash, the mark of a login shell, is skipped in the lookup: "-sh" finds sh.
    EXPECT_EQ(applet_for_program(own_.c_str(), "-sh"), find_applet("sh"));
    // Being the right file is not enough: "quillon" is the program's name but not an applet's, so
    // the answer is -1, as for an unknown name.
    EXPECT_EQ(applet_for_program(own_.c_str(), "quillon"), -1);
    EXPECT_EQ(applet_for_program(own_.c_str(), "nosuchapplet"), -1);
    // The reverse case: the name is an applet's, but the file is another program, or in the next
    // line does not exist.
    EXPECT_EQ(applet_for_program((dir_ + "/other").c_str(), "echo"), -1);
    EXPECT_EQ(applet_for_program((dir_ + "/missing").c_str(), "echo"), -1);
}

TEST(InProcessTable, ShortAppletsOnly)
{
    for (const char *name : {"[", "[[", "test", "echo", "kill"})
        EXPECT_TRUE(applet_runs_in_process(find_applet(name))) << name;
    // killall spares its own process, which would be the caller; the rest may run long, catch
    // signals or exit by themselves.
    for (const char *name : {"killall", "sh", "sleep", "cat", "init", "ping", "rm"})
        EXPECT_FALSE(applet_runs_in_process(find_applet(name))) << name;
    // The two indexes just outside the table. -1 is also what applet_for_program gives for no
    // match, so a caller may pass that result straight on.
    EXPECT_FALSE(applet_runs_in_process(-1));
    EXPECT_FALSE(applet_runs_in_process(applet_count));
}

// A forked child keeps its parent's name until it sets its own, so the new name tells that the
// child has begun to turn into the applet. Polls up to 500 times with 10 ms between, about 5
// seconds, then returns false.
bool wait_for_comm(pid_t pid, const std::string &name)
{
    std::string path = "/proc/" + std::to_string(pid) + "/comm";
    for (int i = 0; i < 500; ++i) {
        char buf[64] = "";
        int fd = open(path.c_str(), O_RDONLY);
        if (fd >= 0) {
            // The kernel ends the name with a newline, so the comparison adds one: for "sleep" the
            // six bytes "sleep\n" must be read.
            ssize_t n = read(fd, buf, sizeof buf - 1);
            close(fd);
            if (n > 0 && std::string(buf, static_cast<size_t>(n)) == name + "\n")
                return true;
        }
        usleep(10000);
    }
    return false;
}

// Returns what follows the field's name on its line, with the leading tab and the final newline
// still there; strtoull skips the one and stops at the other. A file that cannot be opened or a
// field that is absent gives an empty string, which the caller's strtoull turns into 0.
std::string status_field(pid_t pid, const char *field)
{
    std::string path = "/proc/" + std::to_string(pid) + "/status";
    FILE *f = fopen(path.c_str(), "r");
    if (!f)
        return "";
    char line[256];
    std::string value;
    while (fgets(line, sizeof line, f))
        if (strncmp(line, field, strlen(field)) == 0)
            value = line + strlen(field);
    fclose(f);
    return value;
}

// Never needs to do anything: installing it is enough to make SIGTERM a caught signal.
void caught_handler(int) {}

// Checks the changes an exec makes to a process: caught signals go back to their default, ignored
// ones stay ignored, close-on-exec descriptors close, and unflushed stdio text is gone. The parent
// sets up one of each before the fork, then looks at the child through /proc.
TEST(InChild, LooksLikeAnExecdApplet)
{
    GATEWAY_SKIP_IF_EMULATED("/proc/PID/status shows the emulator's signal handlers (it catches every signal for the program)");
    struct sigaction caught {};
    caught.sa_handler = caught_handler;
    struct sigaction old_term, old_int;
    sigaction(SIGTERM, &caught, &old_term);
    signal(SIGINT, SIG_IGN);
    sigaction(SIGINT, nullptr, &old_int);
    int hidden = open("/dev/null", O_RDONLY | O_CLOEXEC);
    fputs("unflushed by the parent", stdout);   // must not be printed by the child

    pid_t pid = fork();
    if (pid == 0) {
        char a0[] = "sleep", a1[] = "30", *argv[] = {a0, a1, nullptr};
        // The branch has nothing after this call, since the child leaves through the applet's end
        // and must not go on into the parent's checks.
        run_applet_in_child(find_applet("sleep"), argv, nullptr);
    }
    // fork copied the pending text into both processes. The parent drops its own copy here, so
    // that the text does not turn up in the test's output later.
    __fpurge(stdout);
    ASSERT_GT(pid, 0);
    // Has to come before the readings below: until the child has changed itself, /proc shows the
    // handlers and descriptors it inherited.
    bool named = wait_for_comm(pid, "sleep");
    std::string fd_path = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(hidden);
    struct stat st;
    // The entry exists only while the child has that descriptor number open.
    bool hidden_open = stat(fd_path.c_str(), &st) == 0;
    unsigned long long caught_mask = strtoull(status_field(pid, "SigCgt:").c_str(), nullptr, 16);
    unsigned long long ignored_mask = strtoull(status_field(pid, "SigIgn:").c_str(), nullptr, 16);
    // All that needs a living child has been read by now. It is killed and reaped before the
    // expectations, so a failed one leaves no sleep of 30 seconds behind.
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    close(hidden);
    sigaction(SIGTERM, &old_term, nullptr);
    signal(SIGINT, SIG_DFL);

    EXPECT_TRUE(named);
    EXPECT_FALSE(hidden_open) << "a close-on-exec descriptor survived";
    // The masks hold signal n in bit n - 1: SIGTERM is 15, so its bit is 1 << 14, 0x4000 in the
    // hexadecimal field; SIGINT is 2 and has the bit 0x2.
    EXPECT_EQ(caught_mask & (1ULL << (SIGTERM - 1)), 0u) << "SIGTERM still caught";
    EXPECT_NE(ignored_mask & (1ULL << (SIGINT - 1)), 0u) << "an ignored signal must stay ignored";
    // Death by the signal itself confirms the mask: with the inherited handler still in place,
    // SIGTERM would not have ended the child.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

TEST(InChild, ExitsWithTheAppletsStatusAndEnvironment)
{
    // date -u prints in UTC whatever TZ the parent has; TZ given in envp must reach it too: a
    // fixed time with -d is printed through the child's environment.
    RunResult r = run_in_child([] {
        pid_t pid = fork();
        if (pid == 0) {
            char a0[] = "date", a1[] = "-d", a2[] = "2020.01.02-03:04:05", a3[] = "+%H %Z";
            char *argv[] = {a0, a1, a2, a3, nullptr};
            // In the POSIX form the sign is reversed, so XYZ-2 is a zone named XYZ two hours east
            // of UTC.
            char tz[] = "TZ=XYZ-2", *envp[] = {tz, nullptr};
            run_applet_in_child(find_applet("date"), argv, envp);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        pid = fork();
        if (pid == 0) {
            char a0[] = "kill", a1[] = "-l", a2[] = "NOPE", *argv[] = {a0, a1, a2, nullptr};
            // Here envp is null, while the date child above was given its own environment; both
            // forms go through the same entry.
            run_applet_in_child(find_applet("kill"), argv, nullptr);
        }
        int second = 0;
        waitpid(pid, &second, 0);
        fprintf(stderr, "statuses %d %d\n", WEXITSTATUS(status), WEXITSTATUS(second));
        return 0;
    });
    // The time given with -d is read and printed in the same zone, so the hour stays 03. It is the
    // name XYZ that proves TZ arrived.
    EXPECT_EQ(r.out, "03 XYZ\n");
    EXPECT_EQ(r.err, "kill: unknown signal 'NOPE'\nstatuses 0 1\n");
}

// The shell running its own applets in a long loop: peak memory and open descriptors the same
// after 20,000 iterations as after 1,000.
struct loop_run {
    // Stays -1 unless the shell exited normally with status 0, so the caller's check for a value
    // above 0 also catches a failed run.
    long peak_kib = -1;
    std::string out;
};

loop_run run_applet_loop(const std::string &bin, int iterations)
{
    const std::string script =
        "set -- /proc/$$/fd/*; before=$#\n"
        "i=0\n"
        "while [ \"$i\" -lt " + std::to_string(iterations) + " ]; do\n"
        "  echo \"$i\" >/dev/null; [ -n \"$i\" ] 2>/dev/null; kill -l 15 >/dev/null\n"
        "  [ 1 -lt ] 2>/dev/null\n"
        "  case $i in *00) test --help 2>/dev/null;; esac   # a fatal exit, every 100th time\n"
        "  i=$((i + 1))\n"
        "done\n"
        "set -- /proc/$$/fd/*; echo \"$i $before $#\"\n";
    int out_pipe[2];
    if (pipe(out_pipe) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out_pipe[1], STDOUT_FILENO);
        close(out_pipe[0]);
        close(out_pipe[1]);
        // bin comes first in PATH, so the script's names lead to the links to the program under
        // test and not to the system's tools.
        std::string path = "PATH=" + bin + ":/usr/bin:/bin";
        char *envp[] = {path.data(), nullptr};
        execle((bin + "/sh").c_str(), "sh", "-c", script.c_str(), static_cast<char *>(nullptr), envp);
        _exit(127);
    }
    // With its own write end open, the parent would never see the end of the pipe, and the read
    // loop would not finish.
    close(out_pipe[1]);
    loop_run result;
    char buffer[256];
    ssize_t n;
    // The pipe is emptied before the wait, so the shell cannot block on a full pipe while the
    // parent waits for it.
    while ((n = read(out_pipe[0], buffer, sizeof buffer)) > 0)
        result.out.append(buffer, static_cast<size_t>(n));
    close(out_pipe[0]);
    int status = 0;
    struct rusage usage {};
    // wait4 reports this one child's usage. RUSAGE_CHILDREN would give the largest of all children
    // so far and mix the short run with the long one. On Linux ru_maxrss is in KiB.
    if (wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        result.peak_kib = usage.ru_maxrss;
    return result;
}

TEST(ThroughTheShell, LongLoopOfOwnAppletsRunsInConstantMemoryAndDescriptors)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer keeps freed memory in quarantine";
#endif
    GATEWAY_SKIP_IF_EMULATED("20,000 emulated loop rounds take minutes; the native run checks it");
    std::string bin = "/tmp/inprocess-loop-" + std::to_string(getpid());
    ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
    const std::string program = build_path("quillon");
    for (const char *name : {"sh", "[", "test", "echo", "kill"})
        ASSERT_EQ(symlink(program.c_str(), (bin + "/" + name).c_str()), 0) << name;
    loop_run small = run_applet_loop(bin, 1000);
    loop_run large = run_applet_loop(bin, 20000);
    // The links are removed before the first check of the results, because a failed ASSERT returns
    // at once and would leave them in /tmp.
    for (const char *name : {"sh", "[", "test", "echo", "kill"})
        unlink((bin + "/" + name).c_str());
    rmdir(bin.c_str());

    ASSERT_GT(small.peak_kib, 0);
    ASSERT_GT(large.peak_kib, 0);
    // The iterations done, then the shell's descriptors before and after the loop.
    unsigned done = 0, before = 0, after = 0;
    ASSERT_EQ(sscanf(large.out.c_str(), "%u %u %u", &done, &before, &after), 3) << large.out;
    EXPECT_EQ(done, 20000u);
    EXPECT_EQ(after, before);
    // The runs differ by 19,000 iterations, so 128 KiB allows under 7 bytes for each. A leak of 16
    // bytes per iteration would add about 297 KiB.
    EXPECT_LT(large.peak_kib - small.peak_kib, 128)
        << small.peak_kib << " KiB after 1,000 iterations, " << large.peak_kib << " KiB after 20,000";
}

// In a private pid namespace the last pid given out counts the shell's forks: the short applets
// take none, a forked applet one (and no exec after it).
TEST(ThroughTheShell, ShortAppletsForkNothing)
{
    GATEWAY_SKIP_IF_EMULATED("qemu's answer for stat of /proc/self/exe hides the shell's own applets, and its threads take pids");
    std::string bin = "/tmp/inprocess-forks-" + std::to_string(getpid());
    ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
    const std::string program = build_path("quillon");
    const char *names[] = {"sh", "[", "[[", "test", "echo", "kill", "sleep"};
    for (const char *name : names)
        ASSERT_EQ(symlink(program.c_str(), (bin + "/" + name).c_str()), 0) << name;
    RunOptions options;
    options.env = {"PATH=" + bin + ":/usr/bin:/bin"};
    // With -f the shell is forked into the new namespace, where only it and its children take
    // pids, and --mount-proc gives it a matching /proc. The reads are done by the shell itself
    // through a redirection, so measuring takes no pid.
    RunResult r = run_program(
        "/usr/bin/unshare",
        {"unshare", "-pf", "--mount-proc", bin + "/sh", "-c",
         "read a </proc/sys/kernel/ns_last_pid\n"
         "[ 1 -lt 2 ]; [[ -n x ]]; test -n y; echo x >/dev/null; kill -l 9 >/dev/null\n"
         "[ 1 -lt ] 2>/dev/null; echo --help 2>/dev/null\n"
         "read b </proc/sys/kernel/ns_last_pid\n"
         "sleep 0\n"
         "read c </proc/sys/kernel/ns_last_pid\n"
         "echo \"$((b - a)) $((c - b))\"\n"},
        options);
    for (const char *name : names)
        unlink((bin + "/" + name).c_str());
    rmdir(bin.c_str());
    // Skips only if the message comes from unshare; a failure of the script itself still reaches
    // the expectations below.
    if (r.status != 0 && r.err.find("unshare") != std::string::npos)
        GTEST_SKIP() << "no pid namespace here: " << r.err;
    // b - a covers the seven short commands, two of them failing, and must be 0; c - b covers
    // sleep, the one fork.
    EXPECT_EQ(r.out, "0 1\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

}  // namespace
