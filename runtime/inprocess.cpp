// Running an applet without exec: in the calling process with its state saved and restored, or in
// a forked child made to look like an exec'd one. The contract is in inprocess.h.
#include "runtime/inprocess.h"

#include "runtime/runtime.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <new>
#include <stdio_ext.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

extern char **environ;

namespace {

// The applets that may run inside the caller (see applet_runs_in_process for what that asks).
constexpr const char *in_process_names[] = {"[", "[[", "echo", "kill", "test"};

constexpr const char *table_names[] = {
#define APPLET(name, dir, entry) name,
#include "runtime/applet_list.def"
#undef APPLET
};

constexpr bool same_name(const char *a, const char *b)
{
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

constexpr std::array<bool, applet_count> make_in_process_table()
{
    std::array<bool, applet_count> table{};
    for (int i = 0; i < applet_count; ++i)
        for (const char *name : in_process_names)
            table[i] = table[i] || same_name(table_names[i], name);
    return table;
}

constexpr bool every_name_is_an_applet()
{
    for (const char *name : in_process_names) {
        bool found = false;
        for (const char *applet : table_names)
            found = found || same_name(applet, name);
        if (!found)
            return false;
    }
    return true;
}
static_assert(every_name_is_an_applet(), "every in-process name is in the applet table");

constexpr std::array<bool, applet_count> in_process_table = make_in_process_table();

// Nonzero while run_applet_in_process runs an applet: the exit paths then throw.
int in_process_runs = 0;

// Where the kernel keeps this process's command line (main's argv strings, one after the other).
char *command_line_start = nullptr;
size_t command_line_size = 0;

bool own_executable(dev_t *device, ino_t *inode)
{
    // Kept once known; retried while /proc is not mounted yet (early start-up scripts).
    static bool known = false;
    static dev_t own_device;
    static ino_t own_inode;
    if (!known) {
        struct stat st;
        if (stat("/proc/self/exe", &st) != 0)
            return false;
        own_device = st.st_dev;
        own_inode = st.st_ino;
        known = true;
    }
    *device = own_device;
    *inode = own_inode;
    return true;
}

int argument_count(char **argv)
{
    int argc = 0;
    while (argv[argc])
        ++argc;
    return argc;
}

// getopt keeps a position inside the current cluster besides optind; optind 0 makes it start
// afresh, and a scan of an empty vector leaves optind at 1, where a new process starts.
void reset_option_scanner()
{
    static char name[] = "x";
    static char *empty_vector[] = {name, nullptr};
    optind = 0;
    opterr = 1;
    getopt(1, empty_vector, "");
    optind = 1;
    optarg = nullptr;
    optopt = '?';
}

// Everything an applet may change in the runtime, set as a fresh process has it while the applet
// runs, and put back by the destructor (also when an exception of the caller passes through).
class saved_runtime_state {
public:
    saved_runtime_state()
        : applet_name_(running_applet_name), failure_code_(failure_exit_code),
          exit_delay_(exit_delay_seconds), line_end_(message_line_end), mask_(option_mask),
          optind_(optind), opterr_(opterr), optopt_(optopt), optarg_(optarg), environ_(environ)
    {
    }
    ~saved_runtime_state()
    {
        running_applet_name = applet_name_;
        failure_exit_code = failure_code_;
        exit_delay_seconds = exit_delay_;
        message_line_end = line_end_;
        option_mask = mask_;
        optind = optind_;
        opterr = opterr_;
        optopt = optopt_;
        optarg = optarg_;
        environ = environ_;
    }
    saved_runtime_state(const saved_runtime_state &) = delete;
    saved_runtime_state &operator=(const saved_runtime_state &) = delete;

private:
    const char *applet_name_;
    int failure_code_;
    unsigned exit_delay_;
    const char *line_end_;
    uint32_t mask_;
    int optind_, opterr_, optopt_;
    char *optarg_;
    char **environ_;
};

struct in_process_guard {
    in_process_guard() { ++in_process_runs; }
    ~in_process_guard() { --in_process_runs; }
    in_process_guard(const in_process_guard &) = delete;
    in_process_guard &operator=(const in_process_guard &) = delete;
};

// The last flush of standard output, as on the way out of the process: what cannot be written is
// dropped and the error state cleared; output lost behind a status of 0 makes it 1.
int finish_standard_output(int status)
{
    status &= 0xff;
    errno = 0;
    bool failed = fflush(stdout) != 0;
    failed = ferror(stdout) || failed;
    if (!failed)
        return status;
    int error = errno;
    __fpurge(stdout);
    clearerr(stdout);
    if (status == 0) {
        errno = error;
        warn_errno("write error");
        status = 1;
    }
    return status;
}

int run_entry(int index, char **argv)
{
    int argc = argument_count(argv);
    if (argc == 2 && strcmp(argv[1], "--help") == 0)
        show_usage_and_exit();
    return applet_entries[index](argc, argv);
}

void reset_caught_signals()
{
    for (int signo = 1; signo < NSIG; ++signo) {
        struct sigaction action;
        if (sigaction(signo, nullptr, &action) != 0)
            continue;
        bool caught = (action.sa_flags & SA_SIGINFO) ? action.sa_sigaction != nullptr
                                                     : action.sa_handler != SIG_DFL &&
                                                           action.sa_handler != SIG_IGN;
        if (!caught)
            continue;
        struct sigaction fresh {};
        fresh.sa_handler = SIG_DFL;
        sigemptyset(&fresh.sa_mask);
        sigaction(signo, &fresh, nullptr);
    }
}

void close_if_close_on_exec(int fd)
{
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC))
        close(fd);
}

void close_close_on_exec_descriptors()
{
    DIR *dir = opendir("/proc/self/fd");
    if (!dir) {
        long limit = sysconf(_SC_OPEN_MAX);
        if (limit < 0 || limit > 65536)
            limit = 65536;
        for (int fd = 0; fd < limit; ++fd)
            close_if_close_on_exec(fd);
        return;
    }
    const int own = dirfd(dir);
    while (dirent *entry = readdir(dir)) {
        char *end = nullptr;
        long fd = strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end || fd == own || fd < 0)
            continue;
        close_if_close_on_exec(static_cast<int>(fd));
    }
    closedir(dir);
}

// A copy of the vector and its strings: they may live in the command-line area about to be
// overwritten (the shell's own arguments, "$@").
char **copy_vector(char **argv)
{
    int argc = argument_count(argv);
    size_t bytes = 0;
    for (int i = 0; i < argc; ++i)
        bytes += strlen(argv[i]) + 1;
    char **copy = static_cast<char **>(malloc_or_die((static_cast<size_t>(argc) + 1) * sizeof(char *) + bytes));
    char *text = reinterpret_cast<char *>(copy + argc + 1);
    for (int i = 0; i < argc; ++i) {
        size_t length = strlen(argv[i]) + 1;
        memcpy(text, argv[i], length);
        copy[i] = text;
        text += length;
    }
    copy[argc] = nullptr;
    return copy;
}

void name_process(char **argv)
{
    if (!argv[0])
        return;
    prctl(PR_SET_NAME, last_path_component(argv[0]), 0, 0, 0);
    if (!command_line_start || command_line_size == 0)
        return;
    size_t at = 0;
    for (char **arg = argv; *arg && at < command_line_size; ++arg) {
        size_t length = strlen(*arg) + 1;
        if (length > command_line_size - at)
            length = command_line_size - at;
        memcpy(command_line_start + at, *arg, length);
        at += length;
    }
    memset(command_line_start + at, 0, command_line_size - at);
    command_line_start[command_line_size - 1] = '\0';
}

}  // namespace

int applet_for_program(const char *path, const char *argv0)
{
    if (!path || !argv0)
        return -1;
    if (*argv0 == '-')
        ++argv0;
    int index = find_applet(last_path_component(argv0));
    if (index < 0)
        return -1;
    dev_t device;
    ino_t inode;
    struct stat st;
    if (!own_executable(&device, &inode) || stat(path, &st) != 0)
        return -1;
    return st.st_dev == device && st.st_ino == inode ? index : -1;
}

bool applet_runs_in_process(int index)
{
    return index >= 0 && index < applet_count && in_process_table[static_cast<size_t>(index)];
}

int run_applet_in_process(int index, char **argv, char **envp)
{
    fflush(stdout);
    clearerr(stdout);
    saved_runtime_state saved;
    running_applet_name = applet_name(index);
    failure_exit_code = 1;
    exit_delay_seconds = 0;
    message_line_end = "\n";
    option_mask = 0;
    reset_option_scanner();
    if (envp)
        environ = envp;

    int status;
    {
        in_process_guard guard;
        try {
            status = run_entry(index, argv);
        } catch (const applet_exit_request &request) {
            status = request.status;
        } catch (const std::bad_alloc &) {
            warn_msg("memory exhausted");
            status = failure_exit_code;
        }
    }
    return finish_standard_output(status);
}

void run_applet_in_child(int index, char **argv, char **envp)
{
    in_process_runs = 0;
    reset_caught_signals();
    close_close_on_exec_descriptors();
    __fpurge(stdout);
    clearerr(stdout);
    __fpurge(stdin);
    clearerr(stdin);
    char **own = copy_vector(argv);
    name_process(own);
    if (envp)
        environ = envp;
    run_applet_by_index(index, own);
}

void remember_command_line_area(int argc, char **argv)
{
    if (argc < 1 || !argv || !argv[0])
        return;
    char *end = argv[0] + strlen(argv[0]) + 1;
    for (int i = 1; i < argc && argv[i] == end; ++i)
        end += strlen(argv[i]) + 1;
    command_line_start = argv[0];
    command_line_size = static_cast<size_t>(end - argv[0]);
}

void end_applet(int status)
{
    if (in_process_runs > 0)
        throw applet_exit_request{status & 0xff};
    exit(status);
}

int finish_applet_output(int status)
{
    return finish_standard_output(status);
}
