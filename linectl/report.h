// The line reports of "info": rate lines, the details report and the time report.
#pragma once

#include "linectl/record.h"

namespace linectl {

inline constexpr size_t line_state_size = 28;
inline constexpr size_t line_details_size = 200;
inline constexpr size_t statistics_size = 1984;
inline constexpr size_t cell_counters_size = 96;
inline constexpr size_t delay_size = 14;

// The line state's channel and rates.
void print_rate_lines(RecordView line_state);

// What "info --show" adds to the details report: cell totals from the cell-counter record and
// the two delays.
struct ShowExtras {
    RecordView cells;
    RecordView delay_up;
    RecordView delay_down;
};

// The details report of a link that is up; `extras` is null for "info --stats".
void print_details_report(RecordView details, const ShowExtras *extras);

// The time report of "info --stats" for a system up `uptime` seconds.
void print_time_report(RecordView statistics, long uptime);

}  // namespace linectl
