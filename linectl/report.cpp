/*
 * Formats the driver's binary records as the text reports on stdout. Tables of byte offsets
 * describe the record layouts, and small row and group helpers read through them with RecordView,
 * so numbers missing from a short record print as zeros. The details report stops early unless the
 * line is in showtime, and takes its cell totals from a different record when extras are given.
 * The time report combines the system uptime, which only supplies the printed durations, with
 * counter groups from the statistics record.
 */
#include "linectl/report.h"
#include "linectl/output.h"

#include <cstdio>

namespace linectl {

namespace {

// Line-details record: offsets of the fields, each pair as {upstream, downstream}.
struct Pair {
    // Byte offsets, upstream first, although the table rows print downstream first.
    size_t up, down;
};
constexpr size_t power_state_at = 0, channel_at = 2, mode_at = 4;
constexpr size_t line_status_at = 6, line_status_size = 10;
constexpr size_t training_status_at = 16, training_status_size = 16;
constexpr Pair snr{32, 36}, attenuation{40, 44}, power{48, 52}, rate{56, 60}, max_rate{64, 68};
constexpr Pair msgc{72, 84}, r{74, 86}, s{76, 88}, d{80, 92};
constexpr Pair rs{96, 100}, rs_corrected{104, 106}, rs_uncorrected{108, 110};
constexpr Pair crc{112, 116}, fec{120, 124}, hec{128, 132}, ocd{136, 140}, lcd{144, 148};
constexpr Pair total_cells{152, 156}, bit_errors{168, 172};
constexpr Pair es{176, 180}, ses{184, 188}, uas{192, 196};
constexpr size_t drop_cells_at = 164;

// Cell-counter record: two counters per direction; delay records: the delay in 1/100 ms.
constexpr size_t cells_down_at[] = {24, 28}, cells_up_at[] = {80, 84};
constexpr size_t delay_at = 12;

// Statistics record: groups of five counters, then the interval count.
constexpr size_t group_size = 20;
constexpr size_t lof_at = 0, los_at = 4, crc_at = 8, es_at = 12, sf_at = 16;
constexpr size_t totals_group = 0, previous_day_group = 1, latest_day_group = 2, first_interval_group = 3;
constexpr size_t interval_count_at = 1980;
// 1980 / 20 gives 99 groups before the count; less the three leading ones, 96 intervals remain.
constexpr size_t interval_groups = interval_count_at / group_size - first_interval_group;
static_assert(interval_groups == 96, "a day of 15-minute intervals");

// The caller's format must take one string and two doubles, in that order.
void row_float(const char *label, RecordView v, Pair p, const char *format)
{
    std::printf(format, label, static_cast<double>(v.f32(p.down)), static_cast<double>(v.f32(p.up)));
}

void row_int(const char *label, int down, int up)
{
    std::printf("%-20s%-20d%-20d \n", label, down, up);
}

void row32(const char *label, RecordView v, Pair p)
{
    row_int(label, v.i32(p.down), v.i32(p.up));
}

void row16(const char *label, RecordView v, Pair p)
{
    // The 16-bit values widen to int, so 65535 prints as 65535 and not as -1.
    row_int(label, v.u16(p.down), v.u16(p.up));
}

const char *mode_name(unsigned mode, bool show)
{
    constexpr const char *names[] = {nullptr,  "G.DMT",    "G.lite",       "ADSL2",        "T1.413",
                                     "ADSL2+", "RE-ADSL2", "ADSL2 AnnexM", "ADSL2+ AnnexM"};
    // Modes 6 to 8 are named only for the show report; otherwise they give null, as do 0 and
    // anything above 8.
    unsigned last = show ? 8 : 5;
    return mode >= 1 && mode <= last ? names[mode] : nullptr;
}

void print_group(RecordView stats, size_t group)
{
    // Group 3 starts at byte 60, so its CRC count is read at 68. The print order differs from the
    // storage order, which is why each field has its own offset.
    size_t at = group * group_size;
    std::printf("SF=%d\nCRC = %d\nLOS = %d\nLOF = %d\nES = %d\n", stats.i32(at + sf_at), stats.i32(at + crc_at),
                stats.i32(at + los_at), stats.i32(at + lof_at), stats.i32(at + es_at));
}

}  // namespace

void print_rate_lines(RecordView line_state)
{
    constexpr size_t channel_at_state = 16, rate_up_at = 20, rate_down_at = 24;
    unsigned channel = line_state.u16(channel_at_state);
    int up = line_state.i32(rate_up_at), down = line_state.i32(rate_down_at);
    if (channel == 1) {
        put_line("channel:Fast");
        std::printf("Upstream rate = %d Kbps, Downstream rate = %d Kbps\n", up, down);
        std::printf("UpFaststream rate = %d Kbps, DownFaststream rate = %d Kbps\n", up, down);
    } else if (channel == 2) {
        put_line("channel:Interleave");
        std::printf("Upstream rate = %d Kbps, Downstream rate = %d Kbps\n", up, down);
        std::printf("UpInterleavestream rate = %d Kbps, DownInterleavestream rate = %d Kbps\n", up, down);
    } else {
        put_line("--");
    }
}

void print_details_report(RecordView v, const ShowExtras *extras)
{
    std::fputs("Link Power State: ", stdout);
    switch (v.u16(power_state_at)) {
    case 0: put_line(" L0"); break;
    case 2: put_line(" L2"); break;
    case 3: put_line(" L3"); break;
    default: break;
    }
    // The text ends at the first NUL and must match exactly; in any other state the report ends
    // after the power state.
    if (v.text(training_status_at, training_status_size) != "SHOWTIME")
        return;

    std::printf("%-30s", "Mode:");
    if (const char *name = mode_name(v.u16(mode_at), extras != nullptr))
        std::printf("%-15s\n", name);
    else
        std::fputs("\n", stdout);
    unsigned channel = v.u16(channel_at);
    std::printf("%-30s%-15s\n", "Channel:", channel == 1 ? "Fast" : channel == 2 ? "Interleave" : "--");
    std::string_view status = v.text(line_status_at, line_status_size);
    // The view may lack a terminating NUL, so its length is passed as the precision.
    std::printf("%-30s%-15.*s\n", "Line Status:", static_cast<int>(status.size()), status.data());
    std::printf("%-30s%-15s\n", "Training Status:", "Showtime");
    std::printf("%-20sDown%-16sUp\n", "", "");

    constexpr const char one_decimal[] = "%-20s%-20.1f%-20.1f \n";
    constexpr const char four_decimals[] = "%-20s%-20.4f%-20.4f \n";
    row_float("SNR (dB):", v, snr, one_decimal);
    row_float("Attn(dB):", v, attenuation, one_decimal);
    row_float("Pwr(dBm):", v, power, one_decimal);
    row32("Max(Kbps):", v, max_rate);
    row32("Rate (Kbps):", v, rate);
    row16("Intl Depth :", v, d);
    std::printf("%-30sG.dmt framing\n", "");
    row16("R:", v, r);
    row_float("S:", v, s, four_decimals);
    row16("D:", v, d);
    std::printf("%-30sADSL2 framing\n", "");
    row16("MSGc:", v, msgc);
    row16("R:", v, r);
    row_float("S:", v, s, four_decimals);
    row16("D:", v, d);
    std::printf("%-30sCounters\n", "");
    row32("RS:", v, rs);
    row16("RSCorr:", v, rs_corrected);
    row16("RSUnCorr:", v, rs_uncorrected);
    row32("HEC:", v, hec);
    row32("OCD:", v, ocd);
    row32("LCD:", v, lcd);
    if (extras) {
        // Counters wrap like the driver's 32-bit ones.
        uint32_t down = extras->cells.u32(cells_down_at[0]) + extras->cells.u32(cells_down_at[1]);
        uint32_t up = extras->cells.u32(cells_up_at[0]) + extras->cells.u32(cells_up_at[1]);
        // A sum above 0x7fffffff prints as a negative number, as the other 32-bit rows do.
        row_int("Total Cells:", static_cast<int32_t>(down), static_cast<int32_t>(up));
    } else {
        row32("Total Cells:", v, total_cells);
    }
    std::printf("%-20s%-20d \n", "Drop Cells:", v.i32(drop_cells_at));
    std::printf("%-20s%-20d%-20d \n\n", "Bit Errors:", v.i32(bit_errors.down), v.i32(bit_errors.up));
    row32("ES:", v, es);
    row32("SES:", v, ses);
    row32("UAS:", v, uas);
    row32("CRC:", v, crc);
    row32("FEC:", v, fec);
    // Integer division drops the fraction: a field of 1234, or 12.34 ms, prints as 12.
    if (extras)
        row_int("DELAY:", extras->delay_down.u16(delay_at) / 100, extras->delay_up.u16(delay_at) / 100);
}

void print_time_report(RecordView stats, long uptime)
{
    // Clamps to the int range before the narrowing, since long can be wider than int.
    int u = uptime < 0 ? 0 : uptime > 0x7fffffff ? 0x7fffffff : static_cast<int>(uptime);
    // 93784 seconds give h = 26, m = 1563 - 1560 = 3 and s = 4.
    int h = u / 3600, m = u / 60 - 60 * h, s = u % 60;
    std::printf("\nTotal time = %d hours %d mins %d secs\n", h, m, s);
    print_group(stats, totals_group);
    // Only the hours past the last full day count here: 26 hours show as 2.
    std::printf("Latest 1 day time = %d hours %d mins %d secs\n", h % 24, m, s);
    print_group(stats, latest_day_group);
    std::printf("Previous 1 day time = %d hours 0 mins 0 secs\n", h < 24 ? 0 : 24);
    print_group(stats, previous_day_group);

    // The count names the last interval kept; the record has room for a day of them.
    size_t intervals = static_cast<size_t>(stats.u16(interval_count_at)) + 1;
    // A count of 95 already means 96 intervals; without the cap a larger one would make
    // print_group read the count field itself as counters.
    if (intervals > interval_groups)
        intervals = interval_groups;
    // Index 0 is the interval still running, with m % 15 minutes elapsed; from index 2 the heading
    // is computed, so i = 2 covers -30 to -15 mins.
    for (size_t i = 0; i < intervals; ++i) {
        if (i == 0)
            std::printf("Latest 15 mins time = %d mins %d secs\n", m % 15, s);
        else if (i == 1)
            put_line("Previous 15 mins time = 15 mins 0 sec");
        else
            std::printf("15 mins interval [-%d mins to -%d mins] time = 15 mins 0 sec\n\n",
                        static_cast<int>(15 * i), static_cast<int>(15 * i - 15));
        print_group(stats, first_interval_group + i);
    }
}

}  // namespace linectl
