// libFuzzer target: a hostile /etc/inittab through init's reader, and each of its lines through
// the line parser alone. What must hold: every record the reader keeps fits its fields, has one
// action type and is unique by command and terminal; a good line's terminal is "/dev/..." (or
// empty) and its command lies inside the line; a line with no ':' is never good.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "init/inittab.h"
#include "tests/support/fuzz_memory_file.h"

namespace {

size_t bad_lines = 0;
void count_bad(const char *line)
{
    if (strlen(line) > inittab_line_max)
        abort();
    ++bad_lines;
}

bool one_action_type(uint8_t type)
{
    return type != 0 && (type & (type - 1)) == 0;
}

void check_line(const std::string &text)
{
    std::string line = text;
    inittab_line parsed = parse_inittab_line(line.data());
    if (parsed.kind != inittab_line::good)
        return;
    if (!one_action_type(parsed.type) || text.find(':') == std::string::npos)
        abort();
    if (parsed.terminal[0] && strncmp(parsed.terminal, "/dev/", 5) != 0)
        abort();
    if (!memchr(parsed.terminal, '\0', sizeof parsed.terminal))
        abort();
    if (parsed.command < line.data() || parsed.command > line.data() + line.size())
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    init_table table;
    bad_lines = 0;
    if (!read_inittab(table, memory_file(data, size), count_bad))
        abort();
    size_t records = 0;
    for (init_action *a = table.first; a; a = a->next) {
        ++records;
        if (!one_action_type(a->action) || a->pid != 0)
            abort();
        if (!memchr(a->command, '\0', sizeof a->command) || !memchr(a->terminal, '\0', sizeof a->terminal))
            abort();
        for (init_action *b = a->next; b; b = b->next)
            if (strcmp(a->command, b->command) == 0 && strcmp(a->terminal, b->terminal) == 0)
                abort();
    }
    if (records + bad_lines > size)
        abort();
    clear_init_table(table);
    if (table.first)
        abort();

    std::string text(reinterpret_cast<const char *>(data), size);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        check_line(line.substr(0, strnlen(line.c_str(), line.size())));
        start = end + 1;
    }
    return 0;
}
