// Init's table of actions and the reader of /etc/inittab.
#include "init/inittab.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/runtime.h"

// A record is identified by its command and terminal together. Adding the same pair again changes
// only the type, so its pid survives: reload_inittab() first turns every record into ACTION_ONCE,
// and a line still in the file then gets its type back without a second process being started.
void add_init_action(init_table &table, uint8_t type, const char *command, const char *terminal)
{
    // A console offered on /dev/null could never be answered.
    if (type == ACTION_ASKFIRST && std::strcmp(terminal, "/dev/null") == 0)
        return;

    // `link` ends on the slot that holds the null, which is `table.first` for an empty table, so
    // new records go last and run_actions() starts them in file order.
    init_action **link = &table.first;
    for (init_action *a = table.first; a; a = a->next) {
        if (std::strcmp(a->command, command) == 0 && std::strcmp(a->terminal, terminal) == 0) {
            a->action = type;
            return;
        }
        link = &a->next;
    }
    auto *record = static_cast<init_action *>(zalloc_or_die(sizeof(init_action)));
    record->action = type;
    copy_string_bounded(record->command, command, sizeof record->command);
    copy_string_bounded(record->terminal, terminal, sizeof record->terminal);
    *link = record;
}

// Frees the record, so a caller walking the list must fetch `next` beforehand, as run_actions()
// does. A record that is not in the table is left alone.
void remove_init_action(init_table &table, init_action *record)
{
    for (init_action **link = &table.first; *link; link = &(*link)->next) {
        if (*link == record) {
            *link = record->next;
            std::free(record);
            return;
        }
    }
}

void clear_init_table(init_table &table)
{
    while (table.first)
        remove_init_action(table, table.first);
}

// Used when the table file cannot be opened. The "-/bin/sh" entries stay separate records because
// their terminals differ.
void add_default_actions(init_table &table)
{
    add_init_action(table, ACTION_CTRLALTDEL, "reboot", "");
    add_init_action(table, ACTION_SHUTDOWN, "umount -a -r", "");
    add_init_action(table, ACTION_RESTART, "init", "");
    add_init_action(table, ACTION_ASKFIRST, "-/bin/sh", "");
    add_init_action(table, ACTION_ASKFIRST, "-/bin/sh", "/dev/tty2");
    add_init_action(table, ACTION_ASKFIRST, "-/bin/sh", "/dev/tty3");
    add_init_action(table, ACTION_ASKFIRST, "-/bin/sh", "/dev/tty4");
    add_init_action(table, ACTION_SYSINIT, "/etc/init.d/rcS", "");
}

namespace {

// Cuts the field that starts at `field` at the next ':' and returns the start of the following
// one, or null when there is no ':' or nothing follows it.
char *next_field(char *field)
{
    char *colon = std::strchr(field, ':');
    if (!colon || colon[1] == '\0')
        return nullptr;
    *colon = '\0';
    return colon + 1;
}

}  // namespace

inittab_line parse_inittab_line(char *line)
{
    inittab_line result;
    char *id = line + std::strspn(line, " \t");
    if (*id == '\0' || *id == '#' || *id == '\n')
        return result;

    // id:runlevels:action:process; the run levels are not used.
    result.kind = inittab_line::bad;
    // "tty2::askfirst:-/bin/sh" gives id "tty2", empty run levels, action "askfirst" and command
    // "-/bin/sh". Only three colons are cut, so later ones stay in the command; an empty command
    // makes the line bad.
    char *runlevels = next_field(id);
    char *action = runlevels ? next_field(runlevels) : nullptr;
    char *command = action ? next_field(action) : nullptr;
    if (!command)
        return result;
    const action_keyword *keyword = nullptr;
    for (const action_keyword &k : action_keywords) {
        if (std::strcmp(k.name, action) == 0) {
            keyword = &k;
            break;
        }
    }
    if (!keyword)
        return result;

    // "tty2" and "/dev/tty2" both name /dev/tty2.
    if (*id) {
        if (std::strncmp(id, "/dev/", 5) == 0)
            id += 5;
        std::snprintf(result.terminal, sizeof result.terminal, "/dev/%s", id);
    }
    result.kind = inittab_line::good;
    result.type = keyword->type;
    // Points into the caller's buffer, so it must be used before the next line is read;
    // add_init_action() copies it.
    result.command = command;
    return result;
}

// False means only that the file could not be opened. Bad lines are reported and skipped, and the
// result is still true.
bool read_inittab(init_table &table, const char *path, void (*report_bad)(const char *line))
{
    FILE *file = std::fopen(path, "r");
    if (!file)
        return false;
    char line[inittab_line_max + 1];
    char copy[inittab_line_max + 1];
    while (std::fgets(line, sizeof line, file)) {
        if (char *newline = std::strrchr(line, '\n'))
            *newline = '\0';
        // Parsing writes terminators over the colons in `line`, so the report needs an uncut copy.
        std::memcpy(copy, line, sizeof copy);
        inittab_line parsed = parse_inittab_line(line);
        if (parsed.kind == inittab_line::bad)
            report_bad(copy);
        else if (parsed.kind == inittab_line::good)
            add_init_action(table, parsed.type, parsed.command, parsed.terminal);
    }
    std::fclose(file);
    return true;
}
