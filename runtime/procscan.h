// Process table scanner: walks the numeric directories of /proc and fills one reusable record per
// process with the fields the caller asks for; the name search and command-line reader built on
// it; and the caches that turn user and group ids into names for the listings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <dirent.h>

// Request flags: the caller asks only for what it prints.
enum : unsigned {
    PSCAN_PID = 0x0001,     // pid (always filled)
    PSCAN_PPID = 0x0002,    // parent pid
    PSCAN_PGID = 0x0004,    // process group
    PSCAN_SID = 0x0008,     // session id
    PSCAN_UIDGID = 0x0010,  // owner uid and gid of /proc/PID
    PSCAN_COMM = 0x0020,    // kernel process name
    PSCAN_ARGV0 = 0x0080,   // program name (first word of the command line)
    PSCAN_STATE = 0x0200,   // state text
    PSCAN_VSZ = 0x0400,     // virtual size
    PSCAN_RSS = 0x0800,     // resident size
    PSCAN_STIME = 0x1000,   // system time
    PSCAN_UTIME = 0x2000,   // user time
    PSCAN_TTY = 0x4000,     // terminal major and minor

    // Any of these makes the scanner read and parse the whole stat line.
    PSCAN_STAT_FIELDS = PSCAN_PPID | PSCAN_PGID | PSCAN_SID | PSCAN_COMM | PSCAN_STATE | PSCAN_VSZ |
                        PSCAN_RSS | PSCAN_STIME | PSCAN_UTIME | PSCAN_TTY,
};
static_assert(PSCAN_STAT_FIELDS == 0x7E2E);

// One record per scan, reused for every process. Everything from vsz to the end is cleared
// before each process is read.
struct proc_entry {
    DIR *dir;               // the scan position in /proc
    uint8_t page_shift;     // log2 of the page size in bytes
    uint8_t kib_shift;      // page_shift - 10
    char *program;          // first word of the command line (PSCAN_ARGV0), owned, or null
    unsigned long vsz;      // virtual size in KiB
    unsigned long rss;      // resident size in KiB
    unsigned long stime;    // system time in clock ticks
    unsigned long utime;    // user time in clock ticks
    unsigned pid, ppid, pgid, sid;
    unsigned uid, gid;
    unsigned tty_major, tty_minor;
    char state[4];          // state letter, size mark, nice mark, NUL
    char comm[16];          // kernel process name, NUL-terminated
};

// The record filled for the next process, or null at the end of the table. The first call passes
// null; each later call passes the record back. At the end everything is freed; a caller that
// stops early keeps the record (free it with proc_scan_end).
proc_entry *proc_scan_next(proc_entry *sp, unsigned flags);

// Closes the directory and frees a scan that was not run to its end (null is allowed).
void proc_scan_end(proc_entry *sp);

// Fills sp's stat fields from the text of a /proc/PID/stat file (the process name in
// parentheses and the numbers after it). Returns false when the text has no "(...)" part; the
// fields read before a malformed or missing number are kept, the others stay as they were.
bool proc_parse_stat(proc_entry *sp, const char *text, size_t length);

// The command line of pid for display in buf (room for size+1 bytes): arguments separated by
// blanks and followed by one, control bytes blanked; "[comm]" when there is none.
void read_proc_cmdline(char *buf, int size, unsigned pid, const char *comm);

// Newly allocated pids of all processes called name, in scan order, ended by 0.
unsigned *find_pids_by_name(const char *name);

// User (group) name of an id, cut to 11 characters, or the id as decimal text. The text stays
// valid until the caches are cleared.
const char *cached_user_name(unsigned uid);
const char *cached_group_name(unsigned gid);
void clear_name_caches();
