// Init's table of actions: the records built from /etc/inittab (or the built-in defaults) and
// the reader of that file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <sys/types.h>

// Action types; each is one bit so that sets of types can be tested with one mask.
enum : uint8_t {
    ACTION_SYSINIT = 0x01,     // run once at start-up, first, and wait for it
    ACTION_RESPAWN = 0x02,     // keep running: start it again whenever it exits
    ACTION_ASKFIRST = 0x04,    // like respawn, after Enter on its terminal
    ACTION_WAIT = 0x08,        // run once after the sysinit entries, and wait for it
    ACTION_ONCE = 0x10,        // start once after the wait entries, do not wait
    ACTION_CTRLALTDEL = 0x20,  // run (and wait for) on Ctrl-Alt-Del
    ACTION_SHUTDOWN = 0x40,    // run (and wait for) at the start of every shutdown
    ACTION_RESTART = 0x80,     // replace init by this command on a restart request
};

struct action_keyword {
    const char *name;
    uint8_t type;
};

// Searched in this order, exact and case-sensitive.
inline constexpr action_keyword action_keywords[] = {
    {"sysinit", ACTION_SYSINIT},       {"respawn", ACTION_RESPAWN}, {"askfirst", ACTION_ASKFIRST},
    {"wait", ACTION_WAIT},             {"once", ACTION_ONCE},       {"ctrlaltdel", ACTION_CTRLALTDEL},
    {"shutdown", ACTION_SHUTDOWN},     {"restart", ACTION_RESTART},
};
static_assert(std::size(action_keywords) == 8);

constexpr size_t terminal_max = 31;       // device name of an entry
constexpr size_t command_max = 255;       // command line of an entry
constexpr size_t inittab_line_max = 255;  // longer lines are read in pieces of this size

struct init_action {
    init_action *next;
    pid_t pid;                          // process running this entry, 0 when none
    uint8_t action;                     // one ACTION_* value
    char terminal[terminal_max + 1];    // empty: init's own console
    char command[command_max + 1];
};

// The records in the order of their creation.
struct init_table {
    init_action *first = nullptr;
};

// Appends a record, or, when one with the same command and terminal exists, only replaces its
// type (its pid stays). An askfirst entry on exactly "/dev/null" is dropped.
void add_init_action(init_table &table, uint8_t type, const char *command, const char *terminal);
void remove_init_action(init_table &table, init_action *record);
void clear_init_table(init_table &table);

// The entries used when there is no /etc/inittab.
void add_default_actions(init_table &table);

// One line of the file, already cut at its last newline.
struct inittab_line {
    enum kind_t { ignored, bad, good } kind = ignored;
    uint8_t type = 0;
    char terminal[terminal_max + 1] = "";
    const char *command = nullptr;   // points into the parsed line
};
// Splits `line` in place (its field separators become NULs).
inittab_line parse_inittab_line(char *line);

// Reads the file at `path` into the table; a bad line is handed to `report_bad` (a copy of the
// line with its leading blanks) and skipped. Returns false, and changes nothing, when the file
// cannot be opened.
bool read_inittab(init_table &table, const char *path, void (*report_bad)(const char *line));
