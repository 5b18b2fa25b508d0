// Scene builder for the process-utility tests, run as process 1 of a fresh PID namespace
// (unshare -p -f --mount-proc). It starts the processes a test describes, runs one command among
// them and reports what each process received.
//
//   procps_fixture scene [--passwd FILE] [--group FILE] [PROCESS...] -- PROGRAM ARGV0 ARGS...
//
// PROCESS is LABEL:key=value,... with the keys
//   argv=A|B|C   command line (\n and \t are decoded; default: the label)
//   comm=NAME    kernel name set after start
//   uid=N        owner (set before exec)
//   nice=N       nice value
//   pgrp=LABEL   join the process group of an earlier process (default: a group of its own)
//   state=stop|zombie
// In the command, {LABEL} is replaced by that process's pid and {-LABEL} by minus it.
// The command's output comes first; then "@@status N" and per process
// "@@LABEL PID VSZ alive|killed:SIG SIG,SIG,..." (the signals it received, in order).
//
//   procps_fixture fakeproc DIR [--passwd FILE] -- PROGRAM ARGV0 ARGS...
// runs the command in a private mount namespace where DIR is mounted over /proc (the real one
// stays reachable as /proc/realproc, so DIR/self can point into it).
//
// Recorders are this program started again with PSFIX_ROLE=recorder: they block every signal,
// take them one at a time with sigwaitinfo and write each number to their report pipe. The
// fixture ends a run by sending a real-time signal (sync_signal), which the kernel delivers after
// every standard signal already pending, so the report is complete when "sync" arrives. It is a
// low one: user-mode emulation of a CPU with 128 signals cannot deliver the highest.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

int sync_signal()
{
    return SIGRTMIN + 2;
}

[[noreturn]] void die(const char *what)
{
    std::fprintf(stderr, "procps_fixture: %s: %s\n", what, std::strerror(errno));
    std::exit(99);
}

struct Member {
    std::string label;
    std::vector<std::string> argv;
    std::string comm;
    int uid = -1;
    int nice = 0;
    std::string pgrp;
    std::string state;
    pid_t pid = 0;
    int report = -1;     // read end of the recorder's report pipe
    long vsz = 0;
    std::string outcome;
    std::string signals;
};

std::string decode(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            char c = s[++i];
            out += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'e' ? '\033' : c;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::vector<std::string> split(const std::string &s, char sep)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t at = s.find(sep, start);
        parts.push_back(s.substr(start, at - start));
        if (at == std::string::npos)
            return parts;
        start = at + 1;
    }
}

Member parse_member(const std::string &text)
{
    Member member;
    size_t colon = text.find(':');
    member.label = text.substr(0, colon);
    if (colon != std::string::npos) {
        for (const std::string &item : split(text.substr(colon + 1), ',')) {
            size_t eq = item.find('=');
            std::string key = item.substr(0, eq), value = eq == std::string::npos ? "" : item.substr(eq + 1);
            if (key == "argv") {
                for (const std::string &a : split(value, '|'))
                    member.argv.push_back(decode(a));
            } else if (key == "comm") {
                member.comm = decode(value);
            } else if (key == "uid") {
                member.uid = std::atoi(value.c_str());
            } else if (key == "nice") {
                member.nice = std::atoi(value.c_str());
            } else if (key == "pgrp") {
                member.pgrp = value;
            } else if (key == "state") {
                member.state = value;
            }
        }
    }
    if (member.argv.empty())
        member.argv.push_back(member.label);
    return member;
}

void bind_over(const char *source, const char *target)
{
    if (mount(source, target, nullptr, MS_BIND, nullptr) != 0)
        die(target);
}

long vsz_of(pid_t pid)
{
    FILE *f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!f)
        return 0;
    char line[256];
    long kib = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmSize: %ld", &kib) == 1)
            break;
    std::fclose(f);
    return kib;
}

char state_of(pid_t pid)
{
    FILE *f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f)
        return '?';
    char line[512];
    char state = '?';
    if (std::fgets(line, sizeof line, f)) {
        const char *close = std::strrchr(line, ')');
        if (close && close[1] == ' ')
            state = close[2];
    }
    std::fclose(f);
    return state;
}

std::string read_until_line(int fd, const char *stop, bool *stopped = nullptr)
{
    if (stopped)
        *stopped = false;
    std::string all;
    char c;
    std::string line;
    while (read(fd, &c, 1) == 1) {
        if (c != '\n') {
            line += c;
            continue;
        }
        if (line == stop) {
            if (stopped)
                *stopped = true;
            return all;
        }
        if (!all.empty())
            all += ',';
        all += line;
        line.clear();
    }
    return all;
}

std::vector<char *> c_argv(std::vector<std::string> &args)
{
    std::vector<char *> v;
    for (auto &a : args)
        v.push_back(a.data());
    v.push_back(nullptr);
    return v;
}

void start(Member &member, std::map<std::string, pid_t> &pids)
{
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        die("pipe");
    pid_t pgrp = member.pgrp.empty() ? 0 : pids.at(member.pgrp);
    pid_t pid = fork();
    if (pid < 0)
        die("fork");
    if (pid == 0) {
        fcntl(report[1], F_SETFD, 0);
        setpgid(0, pgrp);
        // Set whatever the value: a niced suite must not give every member its nice mark.
        if (setpriority(PRIO_PROCESS, 0, member.nice) != 0)
            die("setpriority");
        if (member.state == "zombie")
            _exit(0);
        if (member.uid >= 0 && (setgid(member.uid) != 0 || setuid(member.uid) != 0))
            die("setuid");
        setenv("PSFIX_ROLE", "recorder", 1);
        setenv("PSFIX_REPORT", std::to_string(report[1]).c_str(), 1);
        setenv("PSFIX_COMM", member.comm.c_str(), 1);
        std::vector<char *> argv = c_argv(member.argv);
        execv("/proc/self/exe", argv.data());
        die("exec");
    }
    close(report[1]);
    setpgid(pid, pgrp);
    member.pid = pid;
    member.report = report[0];
    pids[member.label] = pid;
    if (member.state == "zombie") {
        siginfo_t info;
        waitid(P_PID, pid, &info, WEXITED | WNOWAIT);
        return;
    }
    read_until_line(member.report, "ready");
    // The recorder reports before it blocks: wait until it sleeps, so listings show it as such.
    for (int i = 0; i < 10000 && state_of(pid) != 'S'; ++i)
        usleep(1000);
    if (member.state == "stop") {
        kill(pid, SIGSTOP);
        int status;
        waitpid(pid, &status, WUNTRACED);
    }
}

std::string substitute(const std::string &arg, const std::map<std::string, pid_t> &pids)
{
    std::string out = arg;
    for (const auto &[label, pid] : pids) {
        for (const std::string &pattern : {"{" + label + "}", "{-" + label + "}"}) {
            std::string value = std::to_string(pid);
            if (pattern[1] == '-')
                value.insert(0, 1, '-');
            for (size_t at; (at = out.find(pattern)) != std::string::npos;)
                out.replace(at, pattern.size(), value);
        }
    }
    return out;
}

int run_command(char **command, const std::map<std::string, pid_t> &pids)
{
    std::string program = substitute(command[0], pids);
    std::vector<std::string> args;
    for (char **a = command + 1; *a; ++a)
        args.push_back(substitute(*a, pids));
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> argv = c_argv(args);
        execv(program.c_str(), argv.data());
        die("exec command");
    }
    int status;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int scene(int argc, char **argv)
{
    int i = 2;
    std::vector<Member> members;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--passwd") == 0 && i + 1 < argc)
            bind_over(argv[++i], "/etc/passwd");
        else if (std::strcmp(argv[i], "--group") == 0 && i + 1 < argc)
            bind_over(argv[++i], "/etc/group");
        else
            members.push_back(parse_member(argv[i]));
    }
    if (i >= argc - 2) {
        std::fprintf(stderr, "procps_fixture: no command\n");
        return 99;
    }
    // Process 1 and the command under test inherit this: listings are the same however the
    // suite was started (root may lower a nice value).
    if (setpriority(PRIO_PROCESS, 0, 0) != 0)
        die("setpriority");
    std::map<std::string, pid_t> pids;
    for (Member &member : members)
        start(member, pids);
    for (Member &member : members)
        member.vsz = vsz_of(member.pid);
    long own_vsz = vsz_of(getpid());

    int status = run_command(argv + i + 1, pids);

    for (Member &member : members) {
        if (member.state == "zombie" || member.state == "stop") {
            member.outcome = member.state;
            continue;
        }
        kill(member.pid, sync_signal());
        bool synced;
        member.signals = read_until_line(member.report, "sync", &synced);
        // No "sync": the recorder is gone (its pipe closed while it exited).
        int wstatus;
        if (!synced && waitpid(member.pid, &wstatus, 0) == member.pid && WIFSIGNALED(wstatus))
            member.outcome = "killed:" + std::to_string(WTERMSIG(wstatus));
        else
            member.outcome = "alive";
    }
    std::printf("@@status %d\n", status);
    std::printf("@@init %d %ld\n", static_cast<int>(getpid()), own_vsz);
    for (const Member &member : members)
        std::printf("@@%s %d %ld %s %s\n", member.label.c_str(), static_cast<int>(member.pid), member.vsz,
                    member.outcome.c_str(), member.signals.empty() ? "-" : member.signals.c_str());
    std::fflush(stdout);
    for (Member &member : members)
        kill(member.pid, SIGKILL);
    return 0;
}

int fakeproc(int argc, char **argv)
{
    if (argc < 6)
        return 99;
    const std::string dir = argv[2];
    int i = 3;
    std::string passwd;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        if (std::strcmp(argv[i], "--passwd") == 0 && i + 1 < argc)
            passwd = argv[++i];
    if (i >= argc - 2)
        return 99;
    if (unshare(CLONE_NEWNS) != 0)
        die("unshare");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        die("private /");
    if (!passwd.empty())
        bind_over(passwd.c_str(), "/etc/passwd");
    bind_over("/proc", (dir + "/realproc").c_str());
    // Recursive, so that the real /proc stays visible inside the fabricated one.
    if (mount(dir.c_str(), "/proc", nullptr, MS_BIND | MS_REC, nullptr) != 0)
        die("/proc");
    // The leak checker of a sanitizer build reads /proc/PID/task, which a fabricated /proc lacks.
    std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
    setenv("ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "detect_leaks=0").c_str(), 1);
    std::fflush(stdout);
    execv(argv[i + 1], argv + i + 2);
    die("exec");
}

// A recorder: reports every signal it takes until sync_signal, then reports "sync".
int recorder()
{
    const char *comm = getenv("PSFIX_COMM");
    if (comm && *comm)
        prctl(PR_SET_NAME, comm, 0, 0, 0);
    int report = std::atoi(getenv("PSFIX_REPORT"));
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, nullptr);
    dprintf(report, "ready\n");
    for (;;) {
        int signo = sigwaitinfo(&all, nullptr);
        if (signo < 0)
            continue;
        if (signo == sync_signal()) {
            dprintf(report, "sync\n");
            continue;
        }
        dprintf(report, "%d\n", signo);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    const char *role = getenv("PSFIX_ROLE");
    if (role && std::strcmp(role, "recorder") == 0)
        return recorder();
    if (argc > 1 && std::strcmp(argv[1], "scene") == 0)
        return scene(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "fakeproc") == 0)
        return fakeproc(argc, argv);
    std::fprintf(stderr, "usage: procps_fixture scene|fakeproc ...\n");
    return 99;
}
