// The command table and the command line: several commands, each with its options, run left to
// right until one fails.
#include "linectl/linectl.h"
#include "linectl/output.h"

#include <cstdio>

namespace linectl {

namespace {

// The size counts a terminating NUL, so table_is_complete accepts names of at most 15 characters;
// "driverversion" uses 13.
constexpr size_t name_field_size = 16;

constexpr std::array<Command, 10> commands{{
    {"begin", {"--up", "--modulation", "--bitswap", "--sra"}, 4, begin_main},
    {"end", {}, 0, end_main},
    {"connect", {"--up", "--down"}, 2, connect_main},
    {"configure", {"--modulation", "--bitswap", "--sra"}, 3, configure_main},   // hidden
    {"info", {"--state", "--show", "--stats", "--showtime", "--total", "--mode"}, 6, info_main},
    {"delt", {"--start", "--status", "--show"}, 3, delt_main},
    {"fwversion", {}, 0, fwversion_main},
    {"driverversion", {}, 0, driverversion_main},
    {"version", {}, 0, version_main},
    {"help", {}, 0, help_main},
}};

// Runs at compile time only, so a command that is added, moved or renamed without the same change
// in the list here stops the build.
constexpr bool table_is_complete()
{
    constexpr std::string_view order[] = {"begin",     "end",       "connect",       "configure",
                                          "info",      "delt",      "fwversion",     "driverversion",
                                          "version",   "help"};
    for (size_t i = 0; i < commands.size(); ++i) {
        const Command &c = commands[i];
        if (c.name != order[i] || c.name.size() >= name_field_size || c.option_count > c.options.size())
            return false;
        // Both sides must differ for each slot: the slots below option_count hold a word and the
        // rest are empty. For "connect", with a count of 2, slots 0 and 1 must be filled and slot
        // 2 onwards empty. A wrong count would hide an option from is_option_of or let it compare
        // against an empty one.
        for (size_t j = 0; j < c.options.size(); ++j)
            if ((j < c.option_count) == c.options[j].empty())
                return false;
    }
    return true;
}
static_assert(table_is_complete(), "commands in their fixed order, names fit their 16-byte field");

bool is_option_of(const Command &command, std::string_view word)
{
    for (size_t i = 0; i < command.option_count; ++i)
        if (command.options[i] == word)
            return true;
    return false;
}

}  // namespace

const Command *find_command(std::string_view name)
{
    for (const Command &c : commands)
        if (c.name == name)
            return &c;
    return nullptr;
}

// Each word is tried first as an option of this command, then as a command name, and only then as
// an argument of the latest option. For "linectl begin --modulation t info --state", parsing
// starts at index 2, stores "t" as an argument and stops at "info", so next becomes 4. An argument
// therefore cannot be spelled like a command. On an error next is left unwritten.
ParseError parse_command_options(const Command &command, char *const *words, int count, int first,
                                 int &next, ParsedOptions &out)
{
    out = ParsedOptions{};
    int i = first;
    for (; i < count; ++i) {
        std::string_view word = words[i];
        if (is_option_of(command, word)) {
            if (out.count == max_options)
                return ParseError::too_many_options;
            out.records[out.count++].name = word;
        } else if (find_command(word)) {
            break;
        } else if (out.count == 0) {
            return ParseError::argument_before_option;
        } else {
            OptionRecord &r = out.records[out.count - 1];
            if (r.count == max_arguments)
                return ParseError::too_many_arguments;
            r.args[r.count++] = words[i];
        }
    }
    next = i;
    return ParseError::none;
}

int run(int argc, char **argv)
{
    if (argc < 2) {
        print_usage();
        return 0;
    }
    int i = 1;
    while (i < argc) {
        const Command *command = find_command(argv[i]);
        // Only the first word can fail here: later rounds start at a word where
        // parse_command_options stopped because find_command knew it.
        if (!command) {
            std::fputs("linectl: invalid command parameters.\n", stderr);
            return status_unknown_command;
        }
        ParsedOptions options;
        int next = argc;
        switch (parse_command_options(*command, argv, argc, i + 1, next, options)) {
        case ParseError::none:
            break;
        case ParseError::too_many_options:
            put_line("Too many options.");
            return status_too_many_options;
        // Reached when a word follows the command directly and is neither its option nor a
        // command, as in "linectl end foo". It shares its exit status with too_many_options, and
        // only the full stop tells the messages apart.
        case ParseError::argument_before_option:
            put_line("Too many options");
            return status_too_many_options;
        case ParseError::too_many_arguments:
            put_line("Invalid option");
            return status_too_many_arguments;
        }
        int status = command->handler(options);
        // A handler returns stop_program to end the whole command line with status 0, so the
        // commands after it are not run.
        if (status == stop_program)
            return 0;
        if (status != 0)
            return status;
        i = next;
    }
    return 0;
}

}  // namespace linectl
