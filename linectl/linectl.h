// The ADSL line-control tool: its commands, their option records and the driver's requests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace linectl {

// Exit statuses.
inline constexpr int status_failed = 1;               // a driver request or an allocation failed
inline constexpr int status_unknown_command = 102;
inline constexpr int status_too_many_arguments = 103;
inline constexpr int status_wrong_options = 104;
inline constexpr int status_too_many_options = 105;
// A handler's result that ends the whole program with status 0 (the device cannot be opened, the
// result file cannot be created).
inline constexpr int stop_program = -1;

// The driver's private requests and the sizes of the records they carry.
namespace request {
inline constexpr unsigned long begin = 0x2D278;            // 4: mode word
inline constexpr unsigned long end = 0x2D279;              // no argument
inline constexpr unsigned long connect = 0x2D27A;          // 4: 1 up, 0 down
inline constexpr unsigned long line_state = 0x2D27B;       // 28
inline constexpr unsigned long line_details = 0x2D27C;     // 200
inline constexpr unsigned long statistics = 0x2D27D;       // 1984
inline constexpr unsigned long cell_counters = 0x2D20B;    // 96
inline constexpr unsigned long delay_up = 0x2D25B;         // 14
inline constexpr unsigned long delay_down = 0x2D25A;       // 14
inline constexpr unsigned long annex = 0x2D250;            // 1
inline constexpr unsigned long delt_start = 0x2D27E;       // no argument
inline constexpr unsigned long delt_status = 0x2D27F;      // 1
inline constexpr unsigned long delt_actpsd = 0x2D283;      // 8
inline constexpr unsigned long delt_actatp = 0x2D282;      // 8
inline constexpr unsigned long delt_hlinsc = 0x2D280;      // 4
inline constexpr unsigned long delt_hlin = 0x2D281;        // 4104
inline constexpr unsigned long delt_qln = 0x2D257;         // 2052
inline constexpr unsigned long delt_snr = 0x2D259;         // 2052
inline constexpr unsigned long delt_bits = 0x2D284;        // 514
inline constexpr unsigned long delt_gains = 0x2D285;       // 1026
inline constexpr unsigned long versions = 0x2D287;         // 19
inline constexpr unsigned long driver_version = 0x2D286;   // 9
}  // namespace request

// One option word of a command line with the words that follow it.
inline constexpr size_t max_options = 24;
inline constexpr size_t max_arguments = 24;
struct OptionRecord {
    std::string_view name;
    std::array<const char *, max_arguments> args{};
    size_t count = 0;
};
struct ParsedOptions {
    std::array<OptionRecord, max_options> records{};
    size_t count = 0;
};

using Handler = int (*)(const ParsedOptions &);

struct Command {
    std::string_view name;                  // stored by the tool in 16-byte fields
    std::array<std::string_view, 6> options;
    size_t option_count;
    Handler handler;
};

// The handlers.
int begin_main(const ParsedOptions &options);
int end_main(const ParsedOptions &options);
int connect_main(const ParsedOptions &options);
int configure_main(const ParsedOptions &options);
int info_main(const ParsedOptions &options);
int delt_main(const ParsedOptions &options);
int fwversion_main(const ParsedOptions &options);
int driverversion_main(const ParsedOptions &options);
int version_main(const ParsedOptions &options);
int help_main(const ParsedOptions &options);

const Command *find_command(std::string_view name);

enum class ParseError { none, too_many_options, argument_before_option, too_many_arguments };

// Collects the option records of `command` from words[first..]; `next` is set to the index of the
// word that ends them (the next command name, or the end).
ParseError parse_command_options(const Command &command, char *const *words, int count, int first,
                                 int &next, ParsedOptions &out);

// The whole command line; returns the exit status.
int run(int argc, char **argv);

// The mode word of "begin", or how its options are wrong.
struct ModeWord {
    enum Outcome { send, annex_b, wrong } outcome;
    uint32_t value;
};
ModeWord build_mode_word(const ParsedOptions &options);

}  // namespace linectl
