// init: process 1. Prepares the console, runs the start-up entries of /etc/inittab, keeps the
// long-running ones alive and carries out halt, power-off, reboot and restart.
//
// Signal handlers only record what arrived. The signals init acts on stay blocked except while
// it waits (ppoll with an open mask), so every piece of work, the shutdown included, runs at a
// point where the table is consistent, and no arrival between a check and a wait is missed.
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/reboot.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "init/inittab.h"
#include "runtime/applets.h"
#include "runtime/runtime.h"

namespace {

enum : unsigned { TO_LOG = 1, TO_CONSOLE = 2 };

constexpr unsigned fatal_delay_seconds = 30 * 24 * 60 * 60;
constexpr const char *inittab_path = "/etc/inittab";
constexpr char shell_specials[] = "~`!$^&*()=|\\{}[];\"'<>?";
static_assert(sizeof shell_specials - 1 == 22);
constexpr const char *askfirst_prompt = "\nPlease press Enter to activate this console. ";

// Signals init acts on; SIGCHLD only wakes the waits.
constexpr int handled_signals[] = {SIGHUP,  SIGQUIT, SIGINT, SIGUSR1, SIGUSR2,
                                   SIGTERM, SIGTSTP, SIGCONT, SIGCHLD};

init_table table;
const char *log_device = "/dev/tty5";   // null: log messages go to standard error
int log_fd = -1;
bool supervising = false;   // start-up is over: SIGHUP re-reads the table
bool shutting_down = false;
volatile sig_atomic_t arrived[NSIG];

void init_message(unsigned targets, const char *format, ...) __attribute__((format(printf, 2, 3)));
int open_device(const char *path, int flags);
void install_signal_handlers();
void deliver_pending_signals();
sig_atomic_t take_signal(int sig);
void handle_urgent_signals();
void pause_one_second();
void kernel_reboot(unsigned command);
void pin_to_second_processor();
void use_console_device();
void choose_terminal_type();
void set_sane_terminal(int fd);
void load_inittab();
void reload_inittab();
pid_t spawn_action(init_action *record);
void run_actions(uint8_t type);
void reap_children();
void restart_by_exec();
[[noreturn]] void halt_reboot_poweroff(int sig);

}  // namespace

int init_main(int argc, char **argv)
{
    // Asking the running init to re-read its table.
    if (argc > 1 && std::strcmp(argv[1], "-q") == 0)
        return kill(1, SIGHUP);

    // Started by mistake: the usage, without the 30-day pause of a fatal exit in process 1.
    if (getpid() != 1 && !std::strstr(running_applet_name, "linuxrc"))
        show_usage_and_exit();
    exit_delay_seconds = fatal_delay_seconds;

    install_signal_handlers();
    // The kernel sends SIGINT on Ctrl-Alt-Del instead of rebooting at once.
    kernel_reboot(RB_DISABLE_CAD);

    std::fputs("quillon init and set aff\n", stdout);
    std::fflush(stdout);
    pin_to_second_processor();

    use_console_device();
    choose_terminal_type();
    set_sane_terminal(0);
    if (chdir("/") != 0) {
        // Nothing depends on the directory; carry on from wherever we are.
    }
    setsid();

    for (const char *fixed : {"HOME=/", "PATH=/sbin:/usr/sbin:/bin:/usr/bin", "SHELL=/bin/sh", "USER=root"})
        putenv(const_cast<char *>(fixed));
    if (argc > 1)
        setenv("RUNLEVEL", argv[1], 1);

    init_message(TO_LOG | TO_CONSOLE, "init started: %s", version_banner);

    if (argc > 1 && (std::strcmp(argv[1], "single") == 0 || std::strcmp(argv[1], "-s") == 0 ||
                     std::strcmp(argv[1], "1") == 0))
        add_init_action(table, ACTION_RESPAWN, "-/bin/sh", "");
    else
        load_inittab();

    // Process listings show only "init".
    std::strncpy(argv[0], "init", std::strlen(argv[0]));
    for (int i = 1; i < argc; ++i)
        std::memset(argv[i], 0, std::strlen(argv[i]));

    run_actions(ACTION_SYSINIT);
    run_actions(ACTION_WAIT);
    run_actions(ACTION_ONCE);

    // Signals that came during start-up still mean what they meant then (SIGHUP: restart).
    deliver_pending_signals();
    handle_urgent_signals();
    supervising = true;

    for (;;) {
        handle_urgent_signals();
        if (take_signal(SIGINT))
            run_actions(ACTION_CTRLALTDEL);
        if (take_signal(SIGHUP))
            reload_inittab();
        run_actions(ACTION_RESPAWN);
        run_actions(ACTION_ASKFIRST);
        pause_one_second();
        reap_children();
    }
}

namespace {

// --- signals --------------------------------------------------------------------------------

int arrival_count;   // changed by the handlers only

void record_signal(int sig)
{
    // Handlers block each other (sa_mask), so the count cannot be torn.
    arrived[sig] = ++arrival_count;
}

sigset_t handled_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : handled_signals)
        sigaddset(&set, sig);
    return set;
}

// The handlers are installed with every handled signal blocked; they only run inside
// await_signals().
void install_signal_handlers()
{
    struct sigaction sa {};
    sa.sa_handler = record_signal;
    sa.sa_mask = handled_set();
    for (int sig : handled_signals)
        sigaction(sig, &sa, nullptr);
    sigset_t set = handled_set();
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

// Returns when a signal has been handled or the timeout (null: none) has passed. While shutting
// down only child exits get through.
void await_signals(const timespec *timeout)
{
    sigset_t open;
    sigprocmask(SIG_SETMASK, nullptr, &open);
    if (shutting_down) {
        sigdelset(&open, SIGCHLD);
    } else {
        for (int sig : handled_signals)
            sigdelset(&open, sig);
    }
    ppoll(nullptr, 0, timeout, &open);
}

void deliver_pending_signals()
{
    const timespec now{};
    await_signals(&now);
}

// The arrival number of a recorded signal (0: none), which is then forgotten.
sig_atomic_t take_signal(int sig)
{
    sig_atomic_t n = arrived[sig];
    arrived[sig] = 0;
    return n;
}

// SIGTSTP: nothing is handled until SIGCONT comes.
void stop_until_continued(sig_atomic_t stopped_at)
{
    if (arrived[SIGCONT] > stopped_at) {
        arrived[SIGCONT] = 0;
        return;
    }
    int saved_errno = errno;
    arrived[SIGCONT] = 0;
    while (!arrived[SIGCONT])
        await_signals(nullptr);
    arrived[SIGCONT] = 0;
    errno = saved_errno;
}

// What may be acted on at any point where init waits, during start-up too.
void handle_urgent_signals()
{
    if (shutting_down)
        return;
    if (sig_atomic_t n = take_signal(SIGTSTP))
        stop_until_continued(n);
    if (take_signal(SIGUSR1))
        halt_reboot_poweroff(SIGUSR1);
    if (take_signal(SIGUSR2))
        halt_reboot_poweroff(SIGUSR2);
    if (take_signal(SIGTERM))
        halt_reboot_poweroff(SIGTERM);
    if (take_signal(SIGQUIT))
        restart_by_exec();
    if (!supervising && take_signal(SIGHUP))
        restart_by_exec();
}

// --- time -----------------------------------------------------------------------------------

timespec monotonic_now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts;
}

// Time left until `deadline`, or false once it has passed.
bool time_left(const timespec &deadline, timespec &left)
{
    timespec now = monotonic_now();
    left.tv_sec = deadline.tv_sec - now.tv_sec;
    left.tv_nsec = deadline.tv_nsec - now.tv_nsec;
    if (left.tv_nsec < 0) {
        left.tv_nsec += 1000000000L;
        --left.tv_sec;
    }
    return left.tv_sec >= 0 && (left.tv_sec > 0 || left.tv_nsec > 0);
}

// The pause between two passes of the supervising loop: always a whole second, so that a
// command that exits at once is restarted at most once a second. Shutdown requests are still
// carried out at once.
void pause_one_second()
{
    timespec deadline = monotonic_now();
    deadline.tv_sec += 1;
    timespec left;
    while (time_left(deadline, left)) {
        await_signals(&left);
        handle_urgent_signals();
    }
}

// A plain sleep for the shutdown, where every signal is blocked.
void sleep_seconds(unsigned seconds)
{
    timespec left{static_cast<time_t>(seconds), 0};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// --- messages -------------------------------------------------------------------------------

// Writes "\r" + text + "\n" to the log device and/or the console (standard error).
void init_message(unsigned targets, const char *format, ...)
{
    constexpr size_t text_max = 125;
    char message[text_max + 3];
    message[0] = '\r';
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(message + 1, text_max + 1, format, args);
    va_end(args);
    size_t length = n < 0 ? 0 : static_cast<size_t>(n) > text_max ? text_max : static_cast<size_t>(n);
    message[1 + length] = '\n';
    length += 2;

    if (log_fd < 0) {
        if (!log_device) {
            log_fd = STDERR_FILENO;
        } else {
            int fd = open_device(log_device, O_WRONLY | O_NONBLOCK | O_NOCTTY);
            if (fd < 0) {
                warn_msg("can't log to %s", log_device);
                write_fully(STDERR_FILENO, message, length);
                return;
            }
            log_fd = fd;
            set_close_on_exec(fd);
        }
    }
    if (targets & TO_LOG) {
        write_fully(log_fd, message, length);
        if (log_fd == STDERR_FILENO)
            return;
    }
    if (targets & TO_CONSOLE)
        write_fully(STDERR_FILENO, message, length);
}

// --- devices and terminals ------------------------------------------------------------------

// Opens non-blocking (up to five tries), then gives the descriptor the requested flags.
int open_device(const char *path, int flags)
{
    int fd = -1;
    for (int attempt = 0; attempt < 5 && fd < 0; ++attempt)
        fd = open(path, flags | O_NONBLOCK);
    if (fd >= 0 && !(flags & O_NONBLOCK))
        fcntl(fd, F_SETFL, flags);
    return fd;
}

void set_sane_terminal(int fd)
{
    termios t{};
    if (tcgetattr(fd, &t) != 0)
        return;
    t.c_cc[VINTR] = 3;     // Ctrl-C
    t.c_cc[VQUIT] = 28;    // Ctrl-backslash
    t.c_cc[VERASE] = 127;  // DEL
    t.c_cc[VKILL] = 21;    // Ctrl-U
    t.c_cc[VEOF] = 4;      // Ctrl-D
    t.c_cc[VSTART] = 17;   // Ctrl-Q
    t.c_cc[VSTOP] = 19;    // Ctrl-S
    t.c_cc[VSUSP] = 26;    // Ctrl-Z
    t.c_line = 0;
    t.c_cflag &= CBAUD | CBAUDEX | CSIZE | CSTOPB | PARENB | PARODD;
    t.c_cflag |= CREAD | HUPCL | CLOCAL;
    t.c_iflag = ICRNL | IXON | IXOFF;
    t.c_oflag = OPOST | ONLCR;
    t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN;
    tcsetattr(fd, TCSANOW, &t);
}

// Makes `name` (when not empty) standard input, output and error. A terminal that cannot be
// opened ends a child with status 1, or halts the system.
void open_terminal(const char *name, bool exit_on_failure)
{
    if (*name) {
        int fd = open_device(name, O_RDWR);
        if (fd < 0) {
            init_message(TO_LOG | TO_CONSOLE, "Can't open %s: %s", name, std::strerror(errno));
            if (exit_on_failure)
                _exit(1);
            halt_reboot_poweroff(SIGUSR1);
        }
        dup2(fd, STDIN_FILENO);
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
        if (fd > STDERR_FILENO)
            close(fd);
    }
    set_sane_terminal(STDIN_FILENO);
}

// The console named by CONSOLE (or console) replaces the inherited descriptors.
void use_console_device()
{
    const char *console = getenv("CONSOLE");
    if (!console)
        console = getenv("console");
    if (!console)
        return;
    int fd = open(console, O_RDWR | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return;
    // Non-blocking only for the open: a shell on the console must be able to wait for input.
    fcntl(fd, F_SETFL, O_RDWR);
    dup2(fd, STDIN_FILENO);
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    for (; fd > STDERR_FILENO; --fd)
        close(fd);
}

// A serial console gets "vt102" and no separate log device.
void choose_terminal_type()
{
    const char *term = getenv("TERM");
    serial_struct serial{};
    if (ioctl(STDIN_FILENO, TIOCGSERIAL, &serial) == 0) {
        if (!term || std::strcmp(term, "linux") == 0)
            putenv(const_cast<char *>("TERM=vt102"));
        log_device = nullptr;
    } else if (!term) {
        putenv(const_cast<char *>("TERM=linux"));
    }
}

void pin_to_second_processor()
{
    const unsigned long mask = 2;
    cpu_set_t set;   // 128 bytes
    CPU_ZERO(&set);
    for (unsigned bit = 0; (mask >> bit) != 0; ++bit)
        if ((mask >> bit) & 1)
            CPU_SET(bit, &set);
    sched_setaffinity(1, sizeof set, &set);   // a single-processor system refuses; that is fine
}

// --- the kernel -----------------------------------------------------------------------------

// Process 1 never makes the call itself: a child does.
void kernel_reboot(unsigned command)
{
    pid_t pid = vfork();
    if (pid == 0) {
        reboot(static_cast<int>(command));
        _exit(0);
    }
    if (pid > 0) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

// --- the table ------------------------------------------------------------------------------

void report_bad_entry(const char *line)
{
    init_message(TO_LOG | TO_CONSOLE, "Bad inittab entry: %s", line);
}

void load_inittab()
{
    if (!read_inittab(table, inittab_path, report_bad_entry))
        add_default_actions(table);
}

// SIGHUP once start-up is over. Entries still running from lines that are gone stay as "once"
// records and are not restarted.
void reload_inittab()
{
    init_message(TO_LOG, "reloading /etc/inittab");
    for (init_action *a = table.first; a; a = a->next)
        a->action = ACTION_ONCE;
    load_inittab();
    for (init_action *a = table.first, *next; a; a = next) {
        next = a->next;
        if ((a->action & (ACTION_SYSINIT | ACTION_WAIT | ACTION_ONCE)) && a->pid == 0)
            remove_init_action(table, a);
    }
    run_actions(ACTION_RESPAWN);
}

// Waits for that one child; shutdown requests are still carried out meanwhile.
void wait_for_child(pid_t pid)
{
    for (;;) {
        int status;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR))
            return;
        if (r == 0) {
            await_signals(nullptr);
            handle_urgent_signals();
        }
    }
}

void run_actions(uint8_t type)
{
    for (init_action *a = table.first, *next; a; a = next) {
        next = a->next;
        if (a->action != type)
            continue;
        switch (type) {
        case ACTION_RESPAWN:
        case ACTION_ASKFIRST:
            if (a->pid == 0) {
                pid_t pid = spawn_action(a);
                if (pid > 0)   // a failed fork leaves 0, so the next pass tries again
                    a->pid = pid;
            }
            break;
        case ACTION_ONCE:
            spawn_action(a);
            remove_init_action(table, a);
            break;
        default: {
            pid_t pid = spawn_action(a);
            if (pid > 0)
                wait_for_child(pid);
            remove_init_action(table, a);
            break;
        }
        }
    }
}

bool deferred_signal_pending()
{
    return arrived[SIGINT] || (supervising && arrived[SIGHUP]);
}

// Waits for a child to exit (unless a re-read or Ctrl-Alt-Del is due), then collects every
// child that has exited and marks its entries for restart.
void reap_children()
{
    bool reaped = false;
    for (;;) {
        int status;
        pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid > 0) {
            reaped = true;
            for (init_action *a = table.first; a; a = a->next) {
                if (a->pid == pid) {
                    a->pid = 0;
                    init_message(TO_LOG, "process '%s' (pid %d) exited. Scheduling it for restart.",
                                 a->command, pid);
                }
            }
            continue;
        }
        if (pid < 0 || reaped || deferred_signal_pending())
            return;
        await_signals(nullptr);
        handle_urgent_signals();
    }
}

// --- starting commands ----------------------------------------------------------------------

[[noreturn]] void run_child(const init_action *a)
{
    constexpr int defaulted[] = {SIGUSR1, SIGUSR2, SIGINT,  SIGTERM, SIGHUP,
                                 SIGQUIT, SIGCONT, SIGTSTP, SIGCHLD};
    for (int sig : defaulted)
        signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    setsid();

    open_terminal(a->terminal, true);

    // Commands with shell syntax go through the shell; others are split at blanks and tabs.
    char text[command_max + 6];
    char *args[command_max / 2 + 2];
    int count = 0;
    if (std::strpbrk(a->command, shell_specials)) {
        std::snprintf(text, sizeof text, "exec %s", a->command);
        args[count++] = const_cast<char *>("/bin/sh");
        args[count++] = const_cast<char *>("-c");
        args[count++] = text;
    } else {
        copy_string_bounded(text, a->command, sizeof text);
        for (char *word = std::strtok(text, " \t"); word; word = std::strtok(nullptr, " \t"))
            args[count++] = word;
    }
    args[count] = nullptr;
    // A leading "-" (a login shell) stays in the argument but not in the program's name.
    const char *program = count ? args[0] : "";
    if (*program == '-')
        ++program;

    if (a->action == ACTION_ASKFIRST) {
        write_fully(STDOUT_FILENO, askfirst_prompt, std::strlen(askfirst_prompt));
        char c;
        while (read_retrying(STDIN_FILENO, &c, 1) == 1 && c != '\n') {
        }
    }

    init_message(TO_LOG, "starting pid %d, tty '%s': '%s'", static_cast<int>(getpid()), a->terminal,
                 program);
    if (count)
        execvp(program, args);
    else
        errno = ENOENT;
    init_message(TO_LOG | TO_CONSOLE, "Cannot run '%s': %s", program, std::strerror(errno));
    _exit(255);
}

pid_t spawn_action(init_action *record)
{
    std::fflush(stdout);   // nothing buffered is written twice
    sigset_t chld, old;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    sigprocmask(SIG_BLOCK, &chld, &old);
    pid_t pid = fork();
    if (pid == 0)
        run_child(record);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (pid < 0)
        init_message(TO_LOG | TO_CONSOLE, "Can't fork");
    return pid;
}

// --- shutting down --------------------------------------------------------------------------

void run_shell_command(const char *command)
{
    if (std::system(command) == -1) {
        // Nothing to do about it this late.
    }
}

void shutdown_sequence()
{
    shutting_down = true;
    run_actions(ACTION_SHUTDOWN);

    sigset_t ten = handled_set();
    sigaddset(&ten, SIGSTOP);
    sigprocmask(SIG_BLOCK, &ten, nullptr);

    init_message(TO_LOG | TO_CONSOLE, "The system is going down NOW!");
    run_shell_command("killall radvd");
    run_shell_command("killall dhcp6c");
    sleep_seconds(1);
    kernel_reboot(RB_ENABLE_CAD);
    run_shell_command("killall -SIGUSR1 pppc");
    sleep_seconds(1);

    init_message(TO_LOG | TO_CONSOLE, "Sending SIG%s to all processes", "TERM");
    kill(-1, SIGTERM);
    sync();
    sleep_seconds(1);
    init_message(TO_LOG | TO_CONSOLE, "Sending SIG%s to all processes", "KILL");
    kill(-1, SIGKILL);
    sync();
    sleep_seconds(1);
}

struct end_state {
    int sig;
    const char *word;
    unsigned command;
};
constexpr end_state end_states[] = {
    {SIGTERM, "reboot", RB_AUTOBOOT},
    {SIGUSR2, "poweroff", RB_POWER_OFF},
    {0, "halt", RB_HALT_SYSTEM},   // any other signal
};

[[noreturn]] void halt_reboot_poweroff(int sig)
{
    shutdown_sequence();
    const end_state *state = end_states;
    while (state->sig && state->sig != sig)
        ++state;
    init_message(TO_LOG | TO_CONSOLE, "Requesting system %s", state->word);
    sleep_seconds(2);
    kernel_reboot(state->command);
    for (;;)
        sleep_seconds(1);
}

// SIGQUIT (and SIGHUP during start-up): replace init by the first restart entry's command.
void restart_by_exec()
{
    init_action *record = table.first;
    while (record && record->action != ACTION_RESTART)
        record = record->next;
    if (!record)
        return;
    char command[command_max + 1];
    copy_string_bounded(command, record->command, sizeof command);
    char terminal[terminal_max + 1];
    copy_string_bounded(terminal, record->terminal, sizeof terminal);

    shutdown_sequence();
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    open_terminal(terminal, false);
    execlp(command, command, static_cast<char *>(nullptr));
    init_message(TO_LOG | TO_CONSOLE, "Cannot run '%s': %s", command, std::strerror(errno));
    sleep_seconds(2);
    kernel_reboot(RB_HALT_SYSTEM);
    for (;;)
        sleep_seconds(1);
}

}  // namespace
