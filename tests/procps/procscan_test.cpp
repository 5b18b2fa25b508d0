// Unit tests of the process scanner: stat-line parsing over crafted lines, live scans of this
// test's own children, command lines for display, the name search and the name caches; and the
// kill entry called in-process, as the shell's builtin calls it.
#include "runtime/applets.h"
#include "runtime/procscan.h"
#include "runtime/runtime.h"
#include "runtime/user_db.h"
#include "emulation.h"
#include "run.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace testing_support;

namespace {

// A stat line as the kernel writes it, with the fields the scanner reads set by the test.
struct StatFields {
    // The defaults describe a sleeping process without a terminal and with vsize 0. Size 0 is what
    // the cases below expect to be marked W, so a case that wants a blank there has to set vsize,
    // unless its state is Z.
    std::string comm = "bash";
    char state = 'S';
    long ppid = 1, pgid = 100, sid = 100, tty = 0;
    long utime = 0, stime = 0, nice = 0;
    // vsize is in bytes but rss is in pages, as in the kernel's line; the expected values in
    // ParseCase are in KiB for both.
    unsigned long vsize = 0, rss = 0;
};

// The order of the values is what matters here: counting from the pid as field 1, utime and stime
// are fields 14 and 15, nice is 19, vsize 23 and rss 24. Adding or dropping one of the constants
// between them would shift each later value into the wrong field.
std::string stat_line(const StatFields &f)
{
    return "100 (" + f.comm + ") " + f.state + " " + std::to_string(f.ppid) + " " + std::to_string(f.pgid) + " " +
           std::to_string(f.sid) + " " + std::to_string(f.tty) + " -1 4194560 120 0 0 0 " + std::to_string(f.utime) +
           " " + std::to_string(f.stime) + " 0 0 20 " + std::to_string(f.nice) + " 1 0 5000 " +
           std::to_string(f.vsize) + " " + std::to_string(f.rss) + " 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0\n";
}

// One input line and the record it must give. The state is a mark of three columns: the state
// letter, W or a blank, then <, N or a blank. A rejected line (ok false) has its fields compared
// too, so those cases spell out empty strings and zeros.
struct ParseCase {
    const char *what;
    std::string text;
    bool ok;
    const char *comm;
    const char *state;
    unsigned ppid, pgid, sid, tty_major, tty_minor;
    unsigned long utime, stime, vsz, rss;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's description in
// failures. Without it the parameter would be shown as raw bytes, so it has to stay in the
// namespace of ParseCase.
std::ostream &operator<<(std::ostream &os, const ParseCase &c)
{
    return os << c.what;
}

// The record starts zeroed, so a field the parser does not reach compares as 0 or as an empty
// string. The shifts are fixed to 4096-byte pages (1 << 12) of 4 KiB (1 << 2), which keeps the
// expected sizes the same on a host with another page size.
proc_entry parsed(const std::string &text, bool *ok)
{
    proc_entry e{};
    e.page_shift = 12;
    e.kib_shift = 2;
    *ok = proc_parse_stat(&e, text.data(), text.size());
    return e;
}

// Each call starts again from the defaults, so no case affects another. The parameter is a plain
// function pointer: lambdas passed here cannot capture anything.
StatFields with(void (*change)(StatFields &))
{
    StatFields f;
    change(f);
    return f;
}

class StatParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(StatParse, Fields)
{
    const ParseCase &c = GetParam();
    bool ok;
    proc_entry e = parsed(c.text, &ok);
    ASSERT_EQ(ok, c.ok);
    EXPECT_STREQ(e.comm, c.comm);
    EXPECT_STREQ(e.state, c.state);
    EXPECT_EQ(e.ppid, c.ppid);
    EXPECT_EQ(e.pgid, c.pgid);
    EXPECT_EQ(e.sid, c.sid);
    EXPECT_EQ(e.tty_major, c.tty_major);
    EXPECT_EQ(e.tty_minor, c.tty_minor);
    EXPECT_EQ(e.utime, c.utime);
    EXPECT_EQ(e.stime, c.stime);
    EXPECT_EQ(e.vsz, c.vsz);
    EXPECT_EQ(e.rss, c.rss);
}

// The short lines show where parsing stops. With "1 2x 5 0" the parent 1 is kept, but the group
// and also the session stay 0, because nothing after the malformed number is read. The 64-bit
// minimum in the same place is expected to give group 0 while the session after it is still read
// as 5. Only the inputs without a parenthesised name are rejected outright; a line that ends right
// after the name is accepted with an empty state.
INSTANTIATE_TEST_SUITE_P(
    Procscan, StatParse,
    ::testing::Values(
        ParseCase{"plain process on /dev/pts/1",
                  stat_line(with([](StatFields &f) {
                      // 34817 is 136 * 256 + 1, hence major 136 and minor 1. The later terminal
                      // case needs the split minor: its low byte 0x2c is 44 and the bits from 20
                      // upwards add 0x100, giving 44 + 256 = 300.
                      f.ppid = 7, f.pgid = 8, f.sid = 9, f.tty = 34817, f.utime = 42, f.stime = 17;
                      // 10485760 bytes / 1024 is 10240 KiB, and 100 pages << 2 is 400 KiB.
                      f.vsize = 10485760, f.rss = 100;
                  })),
                  true, "bash", "S  ", 7, 8, 9, 136, 1, 42, 17, 10240, 400},
        ParseCase{"name with blanks and parentheses",
                  stat_line(with([](StatFields &f) { f.comm = "a) (b", f.vsize = 4096; })), true, "a) (b", "S  ", 1,
                  100, 100, 0, 0, 0, 0, 4, 0},
        ParseCase{"kernel thread", stat_line(with([](StatFields &f) { f.comm = "kswapd0", f.ppid = 2; })), true,
                  "kswapd0", "SW ", 2, 100, 100, 0, 0, 0, 0, 0, 0},
        ParseCase{"kernel thread with negative nice",
                  stat_line(with([](StatFields &f) { f.comm = "kworker/0:0H", f.state = 'I', f.nice = -20; })),
                  true, "kworker/0:0H", "IW<", 1, 100, 100, 0, 0, 0, 0, 0, 0},
        ParseCase{"zombie of size 0 has no W", stat_line(with([](StatFields &f) { f.state = 'Z'; })), true, "bash",
                  "Z  ", 1, 100, 100, 0, 0, 0, 0, 0, 0},
        ParseCase{"nice -5", stat_line(with([](StatFields &f) { f.nice = -5, f.vsize = 8192; })), true, "bash",
                  "S <", 1, 100, 100, 0, 0, 0, 0, 8, 0},
        ParseCase{"nice 10", stat_line(with([](StatFields &f) { f.state = 'R', f.nice = 10, f.vsize = 8192; })),
                  true, "bash", "R N", 1, 100, 100, 0, 0, 0, 0, 8, 0},
        ParseCase{"tty with a minor above 255",
                  stat_line(with([](StatFields &f) { f.tty = (4 << 8) | 0x2c | (0x100 << 12), f.vsize = 1024; })),
                  true, "bash", "S  ", 1, 100, 100, 4, 300, 0, 0, 1, 0},
        ParseCase{"over-long name cut to 15 characters",
                  stat_line(with([](StatFields &f) { f.comm = "abcdefghijklmnopqrstuvwxyz", f.vsize = 1024; })),
                  true, "abcdefghijklmno", "S  ", 1, 100, 100, 0, 0, 0, 0, 1, 0},
        ParseCase{"line cut after the user time", "5 (sh) R 1 5 5 0 -1 0 0 0 0 0 33", true, "sh", "RW ", 1, 5, 5,
                  0, 0, 33, 0, 0, 0},
        ParseCase{"malformed number ends the fields", "5 (sh) S 1 2x 5 0", true, "sh", "SW ", 1, 0, 0, 0, 0, 0, 0,
                  0, 0},
        // the UBSan build reports the negation of the 64-bit minimum; beyond 64 bits is malformed
        ParseCase{"most negative number", "5 (sh) S 1 -9223372036854775808 5 0", true, "sh", "SW ", 1, 0, 5, 0, 0,
                  0, 0, 0, 0},
        ParseCase{"number beyond 64 bits ends the fields", "5 (sh) S 1 -99999999999999999999 5 0", true, "sh",
                  "SW ", 1, 0, 0, 0, 0, 0, 0, 0, 0},
        ParseCase{"empty name, nothing after the state", "5 () R", true, "", "RW ", 0, 0, 0, 0, 0, 0, 0, 0, 0},
        ParseCase{"nothing after the name", "5 (sh)", true, "sh", "", 0, 0, 0, 0, 0, 0, 0, 0, 0},
        ParseCase{"no parentheses", "5 sh S 1 2 3", false, "", "", 0, 0, 0, 0, 0, 0, 0, 0, 0},
        ParseCase{"empty file", "", false, "", "", 0, 0, 0, 0, 0, 0, 0, 0, 0}));

// A child of this test that waits until it is killed.
pid_t start_child(void (*setup)() = nullptr)
{
    // The pipe is a handshake: the parent returns only after the child's byte has arrived or its
    // end has closed, so a name, nice value or signal handler installed by setup is in place
    // before the test looks at the child.
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    if (pid == 0) {
        if (setup)
            setup();
        close(ready[0]);
        if (write(ready[1], "x", 1) != 1)
            _exit(1);
        // pause returns whenever a handler has run, so the loop is what keeps the child alive
        // across caught signals.
        for (;;)
            pause();
    }
    // With the parent's copy of the writing end closed, a child that dies early makes the read
    // below return 0 and fail the check instead of blocking for good.
    close(ready[1]);
    char c;
    EXPECT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    return pid;
}

// SIGKILL also ends a stopped child, and the wait reaps it so that no zombie is left for later
// scans to find.
void end_child(pid_t pid)
{
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

struct Found {
    bool seen = false;
    proc_entry e{};
    std::string program;
};

// The loop goes on after a match and lets the scan run to its null result, so no proc_scan_end is
// needed. The program name is copied into a string because the record is handed back to the
// scanner for the next process.
Found scan_for(pid_t pid, unsigned flags)
{
    Found f;
    proc_entry *p = nullptr;
    while ((p = proc_scan_next(p, flags))) {
        if (p->pid == static_cast<unsigned>(pid)) {
            f.seen = true;
            f.e = *p;
            f.program = p->program ? p->program : "";
        }
    }
    return f;
}

TEST(Procscan, LiveStoppedNicedChild)
{
    GATEWAY_SKIP_IF_EMULATED("an emulated process's /proc/PID/exe is the emulator");
    pid_t pid = start_child([] { setpriority(PRIO_PROCESS, 0, 5); });
    kill(pid, SIGSTOP);
    int status;
    // WUNTRACED makes this return once the child has stopped; scanning straight after the kill
    // could still see it in another state.
    ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);

    Found f = scan_for(pid, 0x3633 | PSCAN_PGID | PSCAN_SID | PSCAN_TTY | PSCAN_RSS | PSCAN_ARGV0);
    ASSERT_TRUE(f.seen);
    // T for stopped, a blank because the process has a size, and N for the positive nice value set
    // in the child.
    EXPECT_STREQ(f.e.state, "T N");
    EXPECT_EQ(f.e.ppid, static_cast<unsigned>(getpid()));
    EXPECT_EQ(f.e.pgid, static_cast<unsigned>(getpgrp()));
    EXPECT_EQ(f.e.uid, geteuid());
    EXPECT_EQ(f.e.gid, getegid());
    EXPECT_GT(f.e.vsz, 0u);
    EXPECT_GT(f.e.rss, 0u);
    // Resident memory is counted in whole pages, so with 4096-byte pages the KiB figure must be a
    // multiple of 4.
    EXPECT_EQ(f.e.rss % (static_cast<unsigned long>(sysconf(_SC_PAGESIZE)) / 1024), 0u);
    EXPECT_EQ(1ul << f.e.page_shift, static_cast<unsigned long>(sysconf(_SC_PAGESIZE)));
    // A KiB is 2^10 bytes, so converting pages to KiB shifts by 10 less than converting them to
    // bytes: 12 gives 2.
    EXPECT_EQ(f.e.kib_shift, f.e.page_shift - 10);
    // The forked child has this test's command line.
    EXPECT_EQ(f.program, read_file("/proc/self/cmdline").c_str());
    end_child(pid);
}

TEST(Procscan, ZombieHasNoSizeMark)
{
    pid_t pid = fork();
    if (pid == 0) {
        // No nice mark, however the suite was started.
        setpriority(PRIO_PROCESS, 0, 0);
        _exit(0);
    }
    siginfo_t info;
    // WNOWAIT waits for the exit but leaves the child unreaped, so it is still a zombie during the
    // scan. The waitpid at the end reaps it.
    ASSERT_EQ(waitid(P_PID, pid, &info, WEXITED | WNOWAIT), 0);
    Found f = scan_for(pid, 0x0631);
    ASSERT_TRUE(f.seen);
    EXPECT_STREQ(f.e.state, "Z  ");
    EXPECT_EQ(f.e.vsz, 0u);
    waitpid(pid, nullptr, 0);
}

TEST(Procscan, PidOnlyFillsNothingElse)
{
    pid_t pid = start_child();
    Found f = scan_for(pid, PSCAN_PID);
    ASSERT_TRUE(f.seen);
    EXPECT_EQ(f.e.ppid, 0u);
    EXPECT_EQ(f.e.uid, 0u);
    EXPECT_STREQ(f.e.comm, "");
    EXPECT_STREQ(f.e.state, "");
    EXPECT_EQ(f.e.vsz, 0u);
    end_child(pid);
}

TEST(Procscan, ProgramNameIsClearedForProcessesWithoutOne)
{
    ASSERT_TRUE(can_unshare());
    // Over a /proc of our own (a tmpfs in a private mount namespace, which lists entries in a
    // fixed order), processes with and without a command line alternate: the name read for one
    // must not be left on the record of the next.
    pid_t child = fork();
    if (child == 0) {
        // All of this happens in a forked child, so the test process keeps its own /proc. The
        // mounts are made private first; otherwise the tmpfs could propagate to the namespace
        // outside.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
            _exit(2);
        // Odd pids get a command line and even ones do not, so 1, 3, 5 and 7 have a name and four
        // records of each kind must turn up.
        for (int pid = 1; pid <= 8; ++pid) {
            std::string dir = "/proc/" + std::to_string(pid);
            mkdir(dir.c_str(), 0555);
            write_file(dir + "/stat", std::to_string(pid) + " (p) S 1 1 1 0\n");
            // The explicit length of 9 keeps both zero bytes; building the string from the literal
            // alone would stop after "prog".
            if (pid % 2)
                write_file(dir + "/cmdline", std::string("prog\0arg\0", 9));
        }
        int with = 0, without = 0;
        proc_entry *p = nullptr;
        while ((p = proc_scan_next(p, PSCAN_PID | PSCAN_COMM | PSCAN_ARGV0))) {
            bool has = p->pid % 2;
            if (has != (p->program != nullptr) || (has && std::strcmp(p->program, "prog") != 0))
                _exit(1);
            (has ? with : without)++;
        }
        // A failed expectation inside the forked child would not reach the parent's test result,
        // so the outcome travels as an exit status that the parent decodes below.
        _exit(with == 4 && without == 4 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a name was left over, 2: no namespace, 3: entries missing";
}

TEST(Procscan, StoppingEarlyKeepsTheRecord)
{
    proc_entry *p = proc_scan_next(nullptr, PSCAN_PID | PSCAN_ARGV0);
    ASSERT_NE(p, nullptr);
    unsigned first = p->pid;
    p = proc_scan_next(p, PSCAN_PID | PSCAN_ARGV0);
    ASSERT_NE(p, nullptr);
    EXPECT_GT(p->pid, first);
    // This scan is given up before its null result, so the record has to be handed to
    // proc_scan_end.
    proc_scan_end(p);
}

TEST(Procscan, CommandLineForDisplay)
{
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);   // the shell's own child goes with it at the end
        // The newline inside the script must come out as a blank. The second command also keeps
        // sleep from being the last one, which some shells would exec in their own place, changing
        // the command line under test.
        execl("/bin/sh", "sh", "-c", "sleep 30\n:", static_cast<char *>(nullptr));
        _exit(127);
    }
    // Wait until the exec is visible.
    std::string cmdline;
    // Until the exec the child still shows this test's command line, so the loop polls for one
    // starting with "sh" and gives up after 2000 tries.
    for (int i = 0; i < 2000 && cmdline.rfind("sh", 0) != 0; ++i) {
        usleep(1000);
        cmdline = read_file("/proc/" + std::to_string(pid) + "/cmdline");
    }
    char buf[64];
    // Each zero byte between arguments becomes a blank, and so does the last one, hence the
    // trailing blank expected here.
    read_proc_cmdline(buf, sizeof buf - 1, static_cast<unsigned>(pid), "sh");
    EXPECT_STREQ(buf, "sh -c sleep 30 : ");
    // For a real command line the limit does not count the terminating zero: 5 gives the five
    // characters "sh -c", so a caller must leave one more byte in the buffer.
    read_proc_cmdline(buf, 5, static_cast<unsigned>(pid), "sh");
    EXPECT_STREQ(buf, "sh -c");
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

TEST(Procscan, CommandLineOfKernelThreadOrGoneProcess)
{
    // Kernel threads and zombies have no command line.
    pid_t zombie = fork();
    if (zombie == 0)
        _exit(0);
    siginfo_t info;
    ASSERT_EQ(waitid(P_PID, zombie, &info, WEXITED | WNOWAIT), 0);
    char buf[32];
    read_proc_cmdline(buf, sizeof buf - 1, static_cast<unsigned>(zombie), "kthreadd");
    EXPECT_STREQ(buf, "[kthreadd]");
    // In the bracketed form the limit is expected to include the terminating zero: 4 leaves the
    // three characters "[kt", and the closing bracket is lost.
    read_proc_cmdline(buf, 4, static_cast<unsigned>(zombie), "kthreadd");
    EXPECT_STREQ(buf, "[kt");
    waitpid(zombie, nullptr, 0);
    // A process that is not there (pids never reach this value).
    read_proc_cmdline(buf, sizeof buf - 1, 4000000000u, "kswapd0");
    EXPECT_STREQ(buf, "[kswapd0]");
    // Control bytes in a kernel name must not reach a terminal.
    read_proc_cmdline(buf, sizeof buf - 1, 4000000000u, "a\033[2Jb");
    EXPECT_STREQ(buf, "[a [2Jb]");
}

// The list ends with a 0, which is no process's pid here; an empty result is a list whose first
// element is 0, not a null pointer.
bool contains(const unsigned *pids, pid_t pid)
{
    for (; *pids; ++pids)
        if (*pids == static_cast<unsigned>(pid))
            return true;
    return false;
}

std::string unique_name(const char *prefix, size_t length)
{
    std::string name = prefix + std::to_string(getpid());
    // Pads or cuts to the exact length, since the tests depend on it: with pid 1234, "fs" and 14
    // this gives "fs1234" and eight x. The pid keeps runs side by side from matching each other's
    // processes.
    name.resize(length, 'x');
    return name;
}

TEST(Procscan, FindPidsByKernelName)
{
    // Static, because the lambdas below must convert to plain function pointers and so cannot
    // capture locals. The lengths sit on both sides of the limit: the kernel keeps at most 15
    // characters of a name, so 14 is certainly whole.
    static std::string short_name = unique_name("fs", 14);
    static std::string long_name = unique_name("fl", 15);
    pid_t a = start_child([] { prctl(PR_SET_NAME, short_name.c_str(), 0, 0, 0); });
    pid_t b = start_child([] { prctl(PR_SET_NAME, long_name.c_str(), 0, 0, 0); });

    unsigned *found = find_pids_by_name(short_name.c_str());
    EXPECT_TRUE(contains(found, a));
    EXPECT_EQ(found[1], 0u);
    free(found);

    // A 15-character kernel name may have been cut: not trusted.
    found = find_pids_by_name(long_name.c_str());
    EXPECT_EQ(found[0], 0u);
    free(found);
    end_child(a);
    end_child(b);
}

TEST(Procscan, FindPidsByProgramName)
{
    GATEWAY_SKIP_IF_EMULATED("an emulated process's /proc/PID/exe is the emulator");
    // A program whose file name has 15 characters is found through its command line.
    TempDir dir;
    std::string name = unique_name("fp", 15);
    std::string program = dir / name;
    ASSERT_EQ(system(("cp /bin/sleep " + program).c_str()), 0);
    pid_t pid = fork();
    if (pid == 0) {
        execl(program.c_str(), program.c_str(), "30", static_cast<char *>(nullptr));
        _exit(127);
    }
    unsigned *found = nullptr;
    // The child may not have reached its exec yet, so the search is repeated. Each result is a
    // fresh allocation, freed before the next try; the last one stays in found for the check after
    // the loop.
    for (int i = 0; i < 2000; ++i) {
        free(found);
        found = find_pids_by_name(name.c_str());
        if (found[0])
            break;
        usleep(1000);
    }
    EXPECT_TRUE(contains(found, pid));
    free(found);
    // Scan order: this test and its children are found in increasing pid order.
    pid_t c = start_child();
    // The file holds all arguments separated by zero bytes; c_str() ends at the first, which
    // leaves the program path.
    std::string self = last_path_component(read_file("/proc/self/cmdline").c_str());
    found = find_pids_by_name(self.c_str());
    EXPECT_TRUE(contains(found, getpid()));
    EXPECT_TRUE(contains(found, c));
    // Stops when the second element is the closing 0, so the last pid is not compared with the
    // terminator.
    for (unsigned *p = found; p[0] && p[1]; ++p)
        EXPECT_LT(p[0], p[1]);
    free(found);
    end_child(c);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

TEST(Procscan, FindPidsOfNoProcess)
{
    unsigned *found = find_pids_by_name("no-such-process-name");
    EXPECT_EQ(found[0], 0u);
    free(found);
}

TEST(Procscan, NameCaches)
{
    TempDir dir;
    dir.write("passwd", "root:x:0:0:root:/root:/bin/sh\n"
                        "averyveryverylongname:x:1000:1000::/home/a:/bin/sh\n");
    dir.write("group", "wheel:x:10:\nstaffmembersgroup:x:50:\n");
    const char *saved_passwd = user_db_passwd_path, *saved_group = user_db_group_path;
    std::string passwd = dir / "passwd", group = dir / "group";
    // The globals now point into local strings, so they must be set back before this test returns.
    // Clearing the caches after the switch keeps names read from the former files from answering
    // the lookups.
    user_db_passwd_path = passwd.c_str();
    user_db_group_path = group.c_str();
    clear_name_caches();

    const char *root = cached_user_name(0);
    EXPECT_STREQ(root, "root");
    // Names are expected cut to 11 characters, and an id without an entry comes back as its
    // decimal number.
    EXPECT_STREQ(cached_user_name(1000), "averyveryve");
    EXPECT_STREQ(cached_user_name(4242), "4242");
    EXPECT_STREQ(cached_group_name(50), "staffmember");
    EXPECT_STREQ(cached_group_name(10), "wheel");
    EXPECT_STREQ(cached_group_name(7), "7");
    // Names already handed out stay valid while the cache grows.
    for (unsigned id = 5000; id < 5200; ++id)
        cached_user_name(id);
    EXPECT_STREQ(root, "root");
    EXPECT_STREQ(cached_user_name(5100), "5100");

    // Cached until cleared.
    dir.write("passwd", "admin:x:0:0::/:/bin/sh\n");
    EXPECT_STREQ(cached_user_name(0), "root");
    clear_name_caches();
    EXPECT_STREQ(cached_user_name(0), "admin");

    // Clears once more so that later tests do not get names from these temporary files.
    clear_name_caches();
    user_db_passwd_path = saved_passwd;
    user_db_group_path = saved_group;
}

// The shell's kill builtin calls the entry in-process: it returns instead of exiting.
struct SignalPipe {
    // A signal handler is a plain function without captures, so it reaches the descriptor through
    // static storage. The test sets it before the fork, which gives the child its own copy.
    static inline int fd = -1;
};

TEST(Procscan, KillEntryInProcess)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    SignalPipe::fd = fds[1];
    pid_t pid = start_child([] {
        struct sigaction sa {};
        sa.sa_handler = [](int signo) {
            char c = static_cast<char>(signo);
            (void)!write(SignalPipe::fd, &c, 1);
        };
        sigaction(SIGUSR1, &sa, nullptr);
        sigaction(SIGHUP, &sa, nullptr);
    });
    // Leaves the child with the only writing end, so the reads below see the end of the pipe if it
    // dies rather than waiting forever.
    close(fds[1]);
    std::string target = std::to_string(pid);

    // Covers both an upper-case and a lower-case signal name, each without the SIG prefix.
    for (const char *sig : {"-USR1", "-hup"}) {
        std::vector<std::string> args = {"kill", sig, target};
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(kill_main(static_cast<int>(args.size()), argv.data()), 0);
        char got = 0;
        // Blocks until the child's handler has written the signal number as one byte, which proves
        // both delivery and the right signal before the next round.
        ASSERT_EQ(read(fds[0], &got, 1), 1);
        EXPECT_EQ(got, std::strcmp(sig, "-USR1") == 0 ? SIGUSR1 : SIGHUP);
    }

    // Signal 0 delivers nothing and just checks that the target exists. One good pid stands before
    // two bad ones, a word and a number above the signed 32-bit maximum of 2147483647; the call
    // must report both and return 2 to its caller.
    std::vector<std::string> args = {"kill", "-0", target, "abc", "4000000000"};
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStderr();
    int status = kill_main(static_cast<int>(args.size()), argv.data());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 2);
    EXPECT_NE(err.find("bad pid 'abc'"), std::string::npos) << err;
    EXPECT_NE(err.find("bad pid '4000000000'"), std::string::npos) << err;

    end_child(pid);
    close(fds[0]);
}

}  // namespace
