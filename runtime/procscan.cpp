// Process table scanner, process name search, command lines for display and the id-to-name
// caches of the listings.
#include "runtime/procscan.h"

#include "runtime/runtime.h"
#include "runtime/user_db.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// /proc/PID/stat and /proc/PID/cmdline are read into buffers of this size (one byte is kept for
// the terminator).
constexpr size_t proc_file_buffer = 1024;

// "/proc/" + ten digits + "/cmdline" + NUL fits.
constexpr size_t proc_path_size = 32;

// Builds "/proc/PID" followed by suffix (which may be empty) into path.
void proc_path(char (&path)[proc_path_size], unsigned pid, const char *suffix)
{
    std::snprintf(path, sizeof path, "/proc/%u%s", pid, suffix);
}

// Reads up to size bytes of a file (path relative to the directory at, or absolute) with one
// read, as /proc hands out a whole record at once; returns the count, or -1 when the file cannot
// be opened or read.
ssize_t read_small_file(int at, const char *path, char *buf, size_t size)
{
    int fd = openat(at, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ssize_t n;
    do
        n = read(fd, buf, size);
    while (n < 0 && errno == EINTR);
    close(fd);
    return n;
}

// A bounded cursor over the numbers after the process name of a stat line.
struct StatCursor {
    const char *p;
    const char *end;

    // One field: an optional "-" and decimal digits, followed by a blank, a newline or the end.
    // Returns false (reading nothing more) for a missing or malformed field.
    bool next(long long &value)
    {
        if (p >= end)
            return false;
        bool negative = false;
        if (*p == '-') {
            negative = true;
            ++p;
        }
        if (p >= end || *p < '0' || *p > '9')
            return false;
        unsigned long long v = 0;
        while (p < end && *p >= '0' && *p <= '9') {
            unsigned digit = static_cast<unsigned>(*p - '0');
            if (v > (ULLONG_MAX - digit) / 10)
                return false;   // more than 64 bits: malformed
            v = v * 10 + digit;
            ++p;
        }
        if (p < end) {
            if (*p != ' ' && *p != '\n')
                return false;
            ++p;
        }
        // Negated as unsigned: "-9223372036854775808" and beyond have no negative long long.
        value = static_cast<long long>(negative ? 0 - v : v);
        return true;
    }

};

void complete_state(proc_entry *sp, long long nice)
{
    if (!sp->state[0])
        return;
    sp->state[1] = (sp->vsz == 0 && sp->state[0] != 'Z') ? 'W' : ' ';
    sp->state[2] = nice < 0 ? '<' : nice > 0 ? 'N' : ' ';
    sp->state[3] = '\0';
}

uint8_t log2_of(long value)
{
    uint8_t shift = 0;
    while (value > 1) {
        value >>= 1;
        ++shift;
    }
    return shift;
}

// Id-to-name caches. Entries live in blocks that never move, so a returned name stays valid
// while more ids are added; clear_name_caches frees them.
struct NameEntry {
    unsigned id;
    char name[12];    // at most 11 characters
};

struct NameBlock {
    static constexpr size_t capacity = 32;
    NameBlock *next;
    size_t used;
    NameEntry entries[capacity];
};

struct NameCache {
    NameBlock *first = nullptr;
    NameBlock *last = nullptr;
};

NameCache user_cache;
NameCache group_cache;

const char *cached_name(NameCache &cache, unsigned id, bool (*lookup)(unsigned, char *, size_t))
{
    for (NameBlock *b = cache.first; b; b = b->next)
        for (size_t i = 0; i < b->used; ++i)
            if (b->entries[i].id == id)
                return b->entries[i].name;
    if (!cache.last || cache.last->used == NameBlock::capacity) {
        auto *b = static_cast<NameBlock *>(zalloc_or_die(sizeof(NameBlock)));
        if (cache.last)
            cache.last->next = b;
        else
            cache.first = b;
        cache.last = b;
    }
    NameEntry &e = cache.last->entries[cache.last->used++];
    e.id = id;
    if (!lookup(id, e.name, sizeof e.name))
        std::snprintf(e.name, sizeof e.name, "%u", id);
    return e.name;
}

void clear_cache(NameCache &cache)
{
    for (NameBlock *b = cache.first; b;) {
        NameBlock *next = b->next;
        free(b);
        b = next;
    }
    cache.first = cache.last = nullptr;
}

// The runtime's own database reader: quillon is static, without the C library's name services.
bool lookup_user(unsigned uid, char *name, size_t size)
{
    user_record record;
    if (!find_user_by_uid(uid, &record))
        return false;
    copy_string_bounded(name, record.name, size);
    return true;
}

bool lookup_group(unsigned gid, char *name, size_t size)
{
    group_record record;
    if (!find_group_by_gid(gid, &record))
        return false;
    copy_string_bounded(name, record.name, size);
    return true;
}

}  // namespace

bool proc_parse_stat(proc_entry *sp, const char *text, size_t length)
{
    const char *open = static_cast<const char *>(memchr(text, '(', length));
    if (!open)
        return false;
    const char *close = static_cast<const char *>(memrchr(open, ')', length - (open - text)));
    if (!close)
        return false;
    size_t name_length = static_cast<size_t>(close - open - 1);
    if (name_length > sizeof sp->comm - 1)
        name_length = sizeof sp->comm - 1;
    memcpy(sp->comm, open + 1, name_length);
    sp->comm[name_length] = '\0';

    const char *end = text + length;
    size_t after = static_cast<size_t>(end - close);
    if (after < 3)
        return true;
    sp->state[0] = close[2];

    // Fields after the state letter, in the kernel's order; a line cut short keeps what it has.
    enum { PPID, PGID, SID, TTY, UTIME = 10, STIME, NICE = 15, VSIZE = 19, RSS, FIELDS };
    long long f[FIELDS] = {};
    int have = 0;
    StatCursor in{after >= 5 ? close + 4 : end, end};
    while (have < FIELDS && in.next(f[have]))
        ++have;
    if (have > PPID)
        sp->ppid = static_cast<unsigned>(f[PPID]);
    if (have > PGID)
        sp->pgid = static_cast<unsigned>(f[PGID]);
    if (have > SID)
        sp->sid = static_cast<unsigned>(f[SID]);
    if (have > TTY) {
        unsigned tty = static_cast<unsigned>(f[TTY]);
        sp->tty_major = (tty >> 8) & 0xfff;
        sp->tty_minor = (tty & 0xff) | ((tty >> 12) & 0xfff00);
    }
    if (have > UTIME)
        sp->utime = static_cast<unsigned long>(f[UTIME]);
    if (have > STIME)
        sp->stime = static_cast<unsigned long>(f[STIME]);
    long long nice = have > NICE ? f[NICE] : 0;
    if (have > VSIZE)
        sp->vsz = static_cast<unsigned long>(f[VSIZE]) >> 10;
    if (have > RSS)
        sp->rss = static_cast<unsigned long>(f[RSS]) << sp->kib_shift;
    complete_state(sp, nice);
    return true;
}

proc_entry *proc_scan_next(proc_entry *sp, unsigned flags)
{
    if (!sp) {
        sp = static_cast<proc_entry *>(zalloc_or_die(sizeof *sp));
        sp->dir = opendir_or_die("/proc");
        sp->page_shift = log2_of(sysconf(_SC_PAGESIZE));
        sp->kib_shift = sp->page_shift > 10 ? static_cast<uint8_t>(sp->page_shift - 10) : 0;
    }
    for (;;) {
        dirent *entry = readdir(sp->dir);
        if (!entry) {
            proc_scan_end(sp);
            return nullptr;
        }
        // Only clean decimal names are processes.
        const char *name = entry->d_name;
        if (name[0] < '0' || name[0] > '9')
            continue;
        int saved_errno = errno;
        unsigned long pid = strict_strtou(name, nullptr, 10);
        bool clean = errno == 0 && pid <= 0xffffffffUL;
        errno = saved_errno;
        if (!clean)
            continue;

        memset(&sp->vsz, 0, sizeof *sp - offsetof(proc_entry, vsz));
        sp->pid = static_cast<unsigned>(pid);
        if (flags & PSCAN_ARGV0) {
            // Cleared for every process: one that vanished before its command line was read
            // must not keep the previous process's name.
            free(sp->program);
            sp->program = nullptr;
        }
        if (!(flags & ~PSCAN_PID))
            return sp;

        // Names relative to the open /proc: fewer path components for the kernel to walk.
        const int at = dirfd(sp->dir);
        char path[proc_path_size];
        if (flags & PSCAN_UIDGID) {
            struct stat st;
            std::snprintf(path, sizeof path, "%u", sp->pid);
            if (fstatat(at, path, &st, 0) != 0)
                return sp;
            sp->uid = st.st_uid;
            sp->gid = st.st_gid;
        }
        char buf[proc_file_buffer];
        if (flags & PSCAN_STAT_FIELDS) {
            std::snprintf(path, sizeof path, "%u/stat", sp->pid);
            ssize_t n = read_small_file(at, path, buf, sizeof buf - 1);
            if (n < 0)
                return sp;
            proc_parse_stat(sp, buf, static_cast<size_t>(n));
        }
        if (flags & PSCAN_ARGV0) {
            std::snprintf(path, sizeof path, "%u/cmdline", sp->pid);
            ssize_t n = read_small_file(at, path, buf, sizeof buf - 1);
            if (n > 0) {
                buf[n] = '\0';
                sp->program = strdup_or_die(buf);
            }
        }
        return sp;
    }
}

void proc_scan_end(proc_entry *sp)
{
    if (!sp)
        return;
    if (sp->dir)
        closedir(sp->dir);
    free(sp->program);
    free(sp);
}

void read_proc_cmdline(char *buf, int size, unsigned pid, const char *comm)
{
    if (size <= 0) {
        if (size == 0)
            buf[0] = '\0';
        return;
    }
    char path[proc_path_size];
    proc_path(path, pid, "/cmdline");
    ssize_t n = read_small_file(AT_FDCWD, path, buf, static_cast<size_t>(size));
    if (n > 0) {
        // A command line rewritten in place (an applet the shell forked without exec) ends in
        // a run of zeros where the longer original was: one of them ends it, as after an exec.
        while (n > 1 && buf[n - 1] == '\0' && buf[n - 2] == '\0')
            --n;
        buf[n] = '\0';
        for (ssize_t i = 0; i < n; ++i)
            if (static_cast<unsigned char>(buf[i]) < 32)
                buf[i] = ' ';
        return;
    }
    std::snprintf(buf, static_cast<size_t>(size), "[%s]", comm);
    // A kernel name is outside input too: no control bytes reach the terminal.
    for (char *c = buf; *c; ++c)
        if (static_cast<unsigned char>(*c) < 32)
            *c = ' ';
}

unsigned *find_pids_by_name(const char *name)
{
    unsigned *pids = static_cast<unsigned *>(malloc_or_die(sizeof(unsigned)));
    size_t count = 0;
    proc_entry *sp = nullptr;
    while ((sp = proc_scan_next(sp, PSCAN_PID | PSCAN_COMM | PSCAN_ARGV0))) {
        // A 15-character kernel name may have been cut, so only shorter ones are trusted.
        bool match = strlen(sp->comm) < 15 && strcmp(sp->comm, name) == 0;
        if (!match && sp->program) {
            const char *slash = strrchr(sp->program, '/');
            match = strcmp(slash ? slash + 1 : sp->program, name) == 0;
        }
        if (match) {
            pids = static_cast<unsigned *>(realloc_or_die(pids, (count + 2) * sizeof(unsigned)));
            pids[count++] = sp->pid;
        }
    }
    pids[count] = 0;
    return pids;
}

const char *cached_user_name(unsigned uid)
{
    return cached_name(user_cache, uid, lookup_user);
}

const char *cached_group_name(unsigned gid)
{
    return cached_name(group_cache, gid, lookup_group);
}

void clear_name_caches()
{
    clear_cache(user_cache);
    clear_cache(group_cache);
}
