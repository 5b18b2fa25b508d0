// top: the memory and processor summary and the processes using the most processor time,
// refreshed every few seconds. Shares come from the difference between two samples. Integer
// fixed-point arithmetic only: the gateway has no floating-point unit (this file is built so that
// any floating point fails the build).
#include "runtime/applets.h"
#include "runtime/procscan.h"
#include "runtime/runtime.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

enum : uint32_t {
    OPT_d = 1 << 0,   // -d seconds: interval between refreshes
    OPT_n = 1 << 1,   // -n count: refreshes before exiting
    OPT_b = 1 << 2,   // -b: batch mode
};

constexpr unsigned top_fields = PSCAN_PID | PSCAN_PPID | PSCAN_UIDGID | PSCAN_COMM | PSCAN_STATE |
                                PSCAN_VSZ | PSCAN_STIME | PSCAN_UTIME;
static_assert(top_fields == 0x3633);

constexpr unsigned default_rows = 20;      // process lines on a screen
constexpr unsigned max_width = 79;         // columns of a line
constexpr unsigned summary_lines = 4;      // memory, processor, load and header lines

struct TopRecord {
    unsigned long vsz;     // KiB
    unsigned long ticks;   // user + system time
    unsigned long pcpu;    // ticks used since the previous sample
    unsigned pid, ppid, uid;
    char state[4];
    char comm[16];
};

struct HistoryEntry {
    unsigned long ticks;
    unsigned pid;
};

struct CpuCounters {
    long long user, nice, system, idle, iowait, irq, softirq, steal;
    long long total, busy;
};

struct Top {
    TopRecord *records = nullptr;
    size_t count = 0;
    size_t capacity = 0;
    HistoryEntry *history = nullptr;
    size_t history_count = 0;
    bool have_history = false;
    CpuCounters now{}, before{};
    unsigned long total_pcpu = 0;
    bool batch = false;
    unsigned rows = default_rows;
    unsigned width = max_width;
};

void collect_sample(Top &top);
void take_cpu_sample(Top &top);
void sort_records(Top &top);
void show_top_screen(Top &top, size_t count);
void free_records(Top &top);
bool wait_for_refresh(unsigned seconds, bool keys);
void enter_key_mode();
void leave_key_mode();
void sleep_milliseconds(unsigned ms);

// Screens that cannot be written end the run: an endless one would go on unseen.
void flush_screen()
{
    if (std::fflush(stdout) != 0)
        fatal_errno("standard output");
}

}  // namespace

int top_main(int, char **argv)
{
    char *delay_text = nullptr;
    char *count_text = nullptr;
    uint32_t opts = parse_options(argv, "d:n:b", "-", &delay_text, &count_text);
    // Written without a dash, d and n get no argument of their own.
    if (((opts & OPT_d) && !delay_text) || ((opts & OPT_n) && !count_text))
        show_usage_and_exit();
    unsigned interval = (opts & OPT_d) ? parse_uint16(delay_text) : 5;
    int refreshes = (opts & OPT_n) ? parse_nonneg_int(count_text) : 0;

    chdir_or_die("/proc");

    Top top;
    top.batch = opts & OPT_b;
    bool keys = false;
    if (!top.batch) {
        unsigned width = 0, height = 0;
        terminal_size(STDOUT_FILENO, &width, &height);
        top.rows = height > summary_lines ? height - summary_lines : 1;
        top.width = width - 1 < max_width ? width - 1 : max_width;
        if (isatty(STDIN_FILENO)) {
            keys = true;
            enter_key_mode();
        }
    }

    int done = 0;
    for (;;) {
        collect_sample(top);
        if (!top.have_history) {
            // The first sample only sets the base the shares are measured from.
            take_cpu_sample(top);
            sleep_milliseconds(100);
            free_records(top);
            clear_name_caches();
            continue;
        }
        take_cpu_sample(top);
        sort_records(top);
        size_t shown = top.count;
        if (!top.batch && shown > top.rows)
            shown = top.rows;
        show_top_screen(top, shown);
        free_records(top);
        clear_name_caches();
        if (refreshes && ++done >= refreshes)
            break;
        if (!wait_for_refresh(interval, keys))
            break;
    }
    std::fputc('\n', stdout);
    flush_screen();
    if (keys)
        leave_key_mode();
    free(top.history);
    return 0;
}

namespace {

void collect_sample(Top &top)
{
    // The first sample only gives the base of the shares: pid and times are all it needs.
    const unsigned fields = top.have_history ? top_fields : PSCAN_PID | PSCAN_UTIME | PSCAN_STIME;
    proc_entry *p = nullptr;
    while ((p = proc_scan_next(p, fields))) {
        if (top.count == top.capacity) {
            top.capacity = top.capacity ? top.capacity * 2 : 64;
            top.records = static_cast<TopRecord *>(realloc_or_die(top.records, top.capacity * sizeof(TopRecord)));
        }
        TopRecord &r = top.records[top.count++];
        r.vsz = p->vsz;
        r.ticks = p->utime + p->stime;
        r.pcpu = 0;
        r.pid = p->pid;
        r.ppid = p->ppid;
        r.uid = p->uid;
        memcpy(r.state, p->state, sizeof r.state);
        memcpy(r.comm, p->comm, sizeof r.comm);
    }
    if (!top.count)
        fatal_msg("no process info in /proc");
}

void free_records(Top &top)
{
    free(top.records);
    top.records = nullptr;
    top.count = top.capacity = 0;
}

// Reads the processor counters and gives each record the ticks it used since the previous sample.
void take_cpu_sample(Top &top)
{
    FILE *f = fopen_or_die("stat", "r");
    top.before = top.now;
    CpuCounters &c = top.now;
    // Counters that the line lacks (older kernels) keep their old values.
    int n = std::fscanf(f, "cpu  %lld %lld %lld %lld %lld %lld %lld %lld", &c.user, &c.nice, &c.system,
                        &c.idle, &c.iowait, &c.irq, &c.softirq, &c.steal);
    std::fclose(f);
    if (n < 4)
        fatal_msg("failed to read /proc/stat");
    c.total = c.user + c.nice + c.system + c.idle + c.iowait + c.irq + c.softirq + c.steal;
    c.busy = c.total - c.idle - c.iowait;

    auto *history = static_cast<HistoryEntry *>(malloc_or_die((top.count ? top.count : 1) * sizeof(HistoryEntry)));
    top.total_pcpu = 0;
    size_t last = 0;   // where the previous lookup succeeded: both samples are in scan order
    for (size_t i = 0; i < top.count; ++i) {
        TopRecord &r = top.records[i];
        history[i] = {r.ticks, r.pid};
        r.pcpu = 0;
        for (size_t k = 0; k < top.history_count; ++k) {
            size_t at = (last + k) % top.history_count;
            if (top.history[at].pid != r.pid)
                continue;
            last = at;
            // A reused pid may have fewer ticks than the process it replaced: it is new.
            if (r.ticks >= top.history[at].ticks) {
                r.pcpu = r.ticks - top.history[at].ticks;
                top.total_pcpu += r.pcpu;
            }
            break;
        }
    }
    free(top.history);
    top.history = history;
    top.history_count = top.count;
    top.have_history = true;
}

int compare_records(const void *a, const void *b)
{
    const auto *x = static_cast<const TopRecord *>(a);
    const auto *y = static_cast<const TopRecord *>(b);
    if (x->pcpu != y->pcpu)
        return x->pcpu < y->pcpu ? 1 : -1;
    if (x->vsz != y->vsz)
        return x->vsz < y->vsz ? 1 : -1;
    if (x->ticks != y->ticks)
        return x->ticks < y->ticks ? 1 : -1;
    return 0;
}

void sort_records(Top &top)
{
    if (top.count > 1)
        qsort(top.records, top.count, sizeof(TopRecord), compare_records);
}

struct MemoryFigures {
    unsigned long total, used, free, shared, buffers, cached;
};

// The value of the line "NAME: value" of a meminfo text, or 0 without such a line.
bool meminfo_value(const char *text, const char *name, unsigned long &value)
{
    size_t length = strlen(name);
    for (const char *line = text; *line;) {
        if (strncmp(line, name, length) == 0 && line[length] == ':') {
            value = strtoul(line + length + 1, nullptr, 10);
            return true;
        }
        const char *next = strchr(line, '\n');
        if (!next)
            break;
        line = next + 1;
    }
    value = 0;
    return false;
}

// Lines are found by name: current kernels have no MemShared line, and other lines sit between
// the ones shown.
MemoryFigures read_memory()
{
    FILE *f = fopen_or_die("meminfo", "r");
    char text[8192];
    size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = '\0';
    MemoryFigures m{};
    if (meminfo_value(text, "MemTotal", m.total)) {
        meminfo_value(text, "MemFree", m.free);
        meminfo_value(text, "MemShared", m.shared);
        meminfo_value(text, "Buffers", m.buffers);
        meminfo_value(text, "Cached", m.cached);
        m.used = m.total - m.free;
        return m;
    }
    // The older format: a title line, then "Mem:" with the figures in bytes.
    const char *second = strchr(text, '\n');
    unsigned long v[6] = {};
    if (second && std::sscanf(second + 1, "Mem: %lu %lu %lu %lu %lu %lu", &v[0], &v[1], &v[2], &v[3], &v[4],
                              &v[5]) == 6) {
        m = {v[0] >> 10, v[1] >> 10, v[2] >> 10, v[3] >> 10, v[4] >> 10, v[5] >> 10};
    }
    return m;
}

// Writes text cut to limit characters, then a newline.
void put_summary_line(const char *text, unsigned limit)
{
    std::fwrite(text, 1, strnlen(text, limit), stdout);
    std::fputc('\n', stdout);
}

// Ticks of one counter in an interval of total ticks, taken modulo 2^32 (a 32-bit counter may
// wrap). The kernel's iowait and idle counters may also go back a little: such a counter counts 0,
// and no counter counts more than the whole interval.
uint32_t ticks_in_interval(long long now, long long before, uint32_t total)
{
    uint32_t d = static_cast<uint32_t>(now - before);
    if (d > 0x7fffffffu)
        return 0;
    return d < total ? d : total;
}

unsigned percent_of(long long now, long long before, uint32_t total)
{
    return static_cast<unsigned>(uint64_t{ticks_in_interval(now, before, total)} * 100 / total);
}

// A share in fixed point: scale and shift, value = (scale * x + half) >> shift.
struct FixedScale {
    uint64_t scale;
    unsigned shift;

    unsigned apply(uint64_t x) const { return static_cast<unsigned>((scale * x + (uint64_t{1} << (shift - 1))) >> shift); }
};

// %MEM: the virtual size as a whole percentage of the total memory.
FixedScale memory_scale(unsigned long total_kib)
{
    FixedScale s{(uint64_t{200} << 20) / (total_kib ? total_kib : 1), 21};
    while (s.scale >= 512) {
        s.scale /= 4;
        s.shift -= 2;
    }
    return s;
}

// %CPU: the process's share of the ticks counted for processes times the busy share of the
// interval.
FixedScale processor_scale(Top &top)
{
    uint32_t total = static_cast<uint32_t>(top.now.total - top.before.total);
    uint32_t busy = ticks_in_interval(top.now.busy, top.before.busy, total);
    if (top.total_pcpu < busy)
        top.total_pcpu = busy;
    // The steps below work on 16-bit counts: longer intervals are scaled down, ratio kept.
    while (total > 0xffff || busy > 0xffff) {
        total >>= 1;
        busy >>= 1;
    }
    uint32_t numerator = busy * 6400;
    if (!numerator)
        numerator = 1;
    unsigned shift = 6;
    do {
        numerator *= 4;
        shift += 2;
    } while (numerator < (uint32_t{1} << 30));
    uint64_t denominator = uint64_t{total} * top.total_pcpu;
    if (!denominator)
        denominator = 1;
    // Many ticks in the interval (several processors, long intervals) would leave too few bits
    // for the scale, down to 0%: halve the denominator and count it in the shift instead.
    while (denominator > (uint64_t{1} << 22)) {
        denominator >>= 1;
        ++shift;
    }
    FixedScale s{numerator / denominator, shift};
    while (s.scale >= 1024) {
        s.scale /= 4;
        s.shift -= 2;
    }
    return s;
}

void show_top_screen(Top &top, size_t count)
{
    const unsigned summary_limit = top.width - 1;
    char text[128];

    MemoryFigures m = read_memory();
    if (!top.batch)
        std::fputs("\033[H\033[J", stdout);
    std::snprintf(text, sizeof text, "Mem: %luK used, %luK free, %luK shrd, %luK buff, %luK cached", m.used, m.free,
                  m.shared, m.buffers, m.cached);
    put_summary_line(text, summary_limit);

    const CpuCounters &now = top.now, &before = top.before;
    uint32_t total = static_cast<uint32_t>(now.total - before.total);
    if (!total)
        total = 1;
    std::snprintf(text, sizeof text, "CPU:%4u%% usr%4u%% sys%4u%% nice%4u%% idle%4u%% io%4u%% irq%4u%% softirq",
                  percent_of(now.user, before.user, total), percent_of(now.system, before.system, total),
                  percent_of(now.nice, before.nice, total), percent_of(now.idle, before.idle, total),
                  percent_of(now.iowait, before.iowait, total), percent_of(now.irq, before.irq, total),
                  percent_of(now.softirq, before.softirq, total));
    put_summary_line(text, summary_limit);

    char load[15] = "";
    int fd = open("loadavg", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ssize_t n = read_fully(fd, load, sizeof load - 1);
        close(fd);
        load[n > 0 ? n : 0] = '\0';
        load[strcspn(load, "\n")] = '\0';
    }
    std::snprintf(text, sizeof text, "Load average: %s", load);
    put_summary_line(text, summary_limit);

    static const char header[] = "  PID  PPID USER     STAT   VSZ %MEM %CPU COMMAND";
    if (!top.batch)
        std::fputs("\033[7m", stdout);
    std::fwrite(header, 1, strnlen(header, top.width), stdout);
    if (!top.batch)
        std::fputs("\033[0m", stdout);

    const FixedScale mem = memory_scale(m.total);
    const FixedScale cpu = processor_scale(top);
    // Each line begins with its newline and shows at most width characters.
    const int limit = static_cast<int>(top.width) + 1;
    char line[max_width + 2];
    for (size_t i = 0; i < count; ++i) {
        const TopRecord &r = top.records[i];
        char size[24];
        if (r.vsz >= 100000)
            std::snprintf(size, sizeof size, "%6lum", r.vsz / 1024);
        else
            std::snprintf(size, sizeof size, "%7lu", r.vsz);
        int length = std::snprintf(line, sizeof line, "\n%5u%6u %-8.8s %s%s%4u%%%4u%% ", r.pid, r.ppid,
                                   cached_user_name(r.uid), r.state, size, mem.apply(r.vsz), cpu.apply(r.pcpu));
        if (length < 0)
            continue;
        if (length >= limit) {
            line[limit] = '\0';
        } else {
            read_proc_cmdline(line + length, limit - length, r.pid, r.comm);
        }
        std::fputs(line, stdout);
    }
    std::fputc(top.batch ? '\n' : '\r', stdout);
    flush_screen();
}

void sleep_milliseconds(unsigned ms)
{
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// At a terminal: "q" quits and any other key refreshes at once. Returns false to quit.
bool wait_for_refresh(unsigned seconds, bool keys)
{
    std::fflush(stdout);
    if (!keys) {
        sleep_milliseconds(seconds * 1000);
        return true;
    }
    pollfd in{STDIN_FILENO, POLLIN, 0};
    int ready = poll_retrying(&in, 1, static_cast<int>(seconds * 1000));
    if (ready <= 0)
        return true;
    char key;
    ssize_t n = read_retrying(STDIN_FILENO, &key, 1);
    if (n <= 0) {
        // The terminal went away: no more keys, just the interval.
        leave_key_mode();
        sleep_milliseconds(seconds * 1000);
        return true;
    }
    return key != 'q';
}

// The terminal's settings while keys are read one at a time without echo; restored on every way
// out (return, fatal exit, or a terminating signal).
termios saved_terminal;
volatile sig_atomic_t terminal_changed = 0;

void restore_terminal()
{
    if (terminal_changed) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
        terminal_changed = 0;
    }
}

void restore_terminal_and_die(int signo)
{
    restore_terminal();
    signal(signo, SIG_DFL);
    raise(signo);
}

void enter_key_mode()
{
    if (tcgetattr(STDIN_FILENO, &saved_terminal) != 0)
        return;
    termios raw = saved_terminal;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    struct sigaction sa{};
    sa.sa_handler = restore_terminal_and_die;
    for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaction(signo, &sa, nullptr);
    atexit(restore_terminal);
    terminal_changed = 1;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
}

void leave_key_mode()
{
    restore_terminal();
}

}  // namespace
