// The command handlers. Each opens the driver's device itself; a device that cannot be opened
// ends the program with status 0.
#include "linectl/device.h"
#include "linectl/linectl.h"
#include "linectl/output.h"
#include "linectl/report.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/sysinfo.h>
#include <unistd.h>
#include <vector>

namespace linectl {

namespace {

constexpr char result_file[] = "tmp/linectl_result.txt";
constexpr char annex_b_command[] = "wan ghs set annex b";
constexpr char link_status_command[] = "cat /proc/dslLinkStatus > %s";
constexpr char link_status_copy[] = "/var/dslLinkStatus%d";
constexpr size_t link_line_size = 100;     // the first line, up to 99 characters

// Versions record: the tool's version text, then the firmware's.
constexpr size_t versions_size = 19;
constexpr size_t version_at = 0, version_size = 10;
constexpr size_t firmware_at = 10, firmware_size = 9;
constexpr size_t driver_version_size = 9;

// The message goes to standard output. Callers answer false with stop_program, which is how a
// missing device ends the program with status 0.
bool open_device(AdslDevice &device)
{
    if (device.open())
        return true;
    std::printf("ERROR: failed to open %s, errno=%d\n", adsl_device_path, errno);
    return false;
}

// Request `number` filling `size` bytes at `buffer` (cleared first).
bool read_record(AdslDevice &device, unsigned long number, void *buffer, size_t size)
{
    // Bytes the driver does not fill then read as zero rather than as leftover stack or heap
    // contents.
    std::memset(buffer, 0, size);
    ArgBlock block{static_cast<int32_t>(size), buffer};
    return device.request(number, &block);
}

// The memory comes from malloc, so it has to go back through free and not through the default
// delete.
struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t, FreeDeleter>;

// Yields a null Buffer when memory runs out; each caller tests for that before using it.
Buffer allocate(size_t size)
{
    return Buffer(static_cast<uint8_t *>(std::malloc(size)));
}

// "info", "connect" and "delt" act on their first option alone.
const OptionRecord *first_option(const ParsedOptions &options)
{
    return options.count ? &options.records[0] : nullptr;
}

}  // namespace

// --- begin -----------------------------------------------------------------------------------

namespace {

constexpr uint32_t mode_base = 0x10000;
constexpr uint32_t mode_up = 0x100000;
constexpr uint32_t mode_modulation_set = 0x200000;
// Leaves out 0x20 and 0x40, which belong to bitswap and SRA, so clearing the modulation bits does
// not undo those switches.
constexpr uint32_t mode_modulation_bits = 0x1F | 0x80 | 0x100;
// Each switch has a value bit and a second bit saying that it was given, so "off" differs from not
// mentioned: "--bitswap off" yields 0x410000, "--bitswap on" 0x410020, and no option at all
// 0x10000.
constexpr uint32_t mode_bitswap = 0x20, mode_bitswap_set = 0x400000;
constexpr uint32_t mode_sra = 0x40, mode_sra_set = 0x800000;

struct ModulationLetter {
    char letter;
    uint32_t bits;
};
// The bits of several letters are joined with OR. The value for 'a' also contains 0x20, the same
// bit as mode_bitswap, so "--modulation a" alone gives 0x21003F.
constexpr ModulationLetter modulation_letters[] = {
    {'t', 0x1}, {'d', 0x2}, {'2', 0x4}, {'l', 0x8}, {'p', 0x10}, {'a', 0x3F}, {'e', 0x80}, {'m', 0x100},
};

// "on" or "off" for a switch option: sets or clears `bit` and marks it given.
bool apply_switch(const OptionRecord &option, uint32_t bit, uint32_t given, uint32_t &mode)
{
    // Requires exactly one argument; a refused option leaves the mode word as it was.
    if (option.count != 1)
        return false;
    std::string_view value = option.args[0];
    if (value == "on")
        mode |= bit;
    else if (value == "off")
        mode &= ~bit;
    else
        return false;
    mode |= given;
    return true;
}

}  // namespace

// Folds the options into one word in the order given. "--up --modulation td" becomes 0x10000 |
// 0x100000 | 0x200000 | 0x1 | 0x2 = 0x310003. Without options the base value alone is sent. A
// value is meaningful only with the outcome `send`; the other outcomes carry 0.
ModeWord build_mode_word(const ParsedOptions &options)
{
    constexpr std::string_view names[] = {"--up", "--modulation", "--bitswap", "--sra"};
    bool seen[std::size(names)] = {};
    uint32_t mode = mode_base;
    for (size_t i = 0; i < options.count; ++i) {
        const OptionRecord &option = options.records[i];
        size_t which = 0;
        while (which < std::size(names) && names[which] != option.name)
            ++which;
        // An index equal to the size of the name list means no match. An option given twice is
        // refused as well, rather than letting the last one win.
        if (which == std::size(names) || seen[which])
            return {ModeWord::wrong, 0};
        seen[which] = true;
        switch (which) {
        case 0:
            if (option.count != 0)
                return {ModeWord::wrong, 0};
            mode |= mode_up;
            break;
        case 1:
            if (option.count != 1)
                return {ModeWord::wrong, 0};
            mode = (mode & ~mode_modulation_bits) | mode_modulation_set;
            for (const char *p = option.args[0]; *p; ++p) {
                // Ends the whole parse at once, dropping the bits gathered so far and leaving
                // later letters and options unchecked. So "bx" selects annex B, while "xb" is
                // refused at its first letter.
                if (*p == 'b')
                    return {ModeWord::annex_b, 0};
                const ModulationLetter *found = nullptr;
                for (const ModulationLetter &l : modulation_letters)
                    if (l.letter == *p)
                        found = &l;
                if (!found)
                    return {ModeWord::wrong, 0};
                mode |= found->bits;
            }
            break;
        case 2:
            if (!apply_switch(option, mode_bitswap, mode_bitswap_set, mode))
                return {ModeWord::wrong, 0};
            break;
        default:
            if (!apply_switch(option, mode_sra, mode_sra_set, mode))
                return {ModeWord::wrong, 0};
            break;
        }
    }
    return {ModeWord::send, mode};
}

// Sends the mode word, and once the driver has accepted it creates or empties the result file. The
// annex B case bypasses the driver entirely: it runs a shell command, ignores that command's exit
// status and returns 0, so the following commands still run.
int begin_main(const ParsedOptions &options)
{
    ModeWord mode = build_mode_word(options);
    if (mode.outcome == ModeWord::wrong)
        return status_wrong_options;
    if (mode.outcome == ModeWord::annex_b) {
        // Buffered output is written out first so that it appears before anything the child
        // process prints.
        std::fflush(stdout);
        std::system(annex_b_command);
        return 0;
    }
    AdslDevice device;
    if (!open_device(device))
        return stop_program;
    uint32_t word = mode.value;
    ArgBlock block{sizeof word, &word};
    if (!device.request(request::begin, &block))
        return status_failed;
    int fd = ::open(result_file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        std::printf("ERROR: failed to create %s, errno=%d\n", result_file, errno);
        // The begin request has already taken effect here; only the rest of the command line is
        // given up.
        return stop_program;
    }
    close(fd);
    return 0;
}

// --- end, connect, configure, help -----------------------------------------------------------

int end_main(const ParsedOptions &)
{
    AdslDevice device;
    if (!open_device(device))
        return stop_program;
    return device.request(request::end, nullptr) ? 0 : status_failed;
}

int connect_main(const ParsedOptions &options)
{
    const OptionRecord *option = first_option(options);
    // Exactly one form is accepted, a first option without arguments, and it is checked before the
    // device is opened.
    if (!option || option->count != 0)
        return status_wrong_options;
    // The parser admits only "--up" and "--down" for this command, so whatever is not "--up" means
    // down and sends 0.
    uint32_t up = option->name == "--up" ? 1 : 0;
    AdslDevice device;
    if (!open_device(device))
        return stop_program;
    ArgBlock block{sizeof up, &up};
    return device.request(request::connect, &block) ? 0 : status_failed;
}

// Accepts the options the parser let through and does nothing with them; returning 0 lets the
// command line go on.
int configure_main(const ParsedOptions &)
{
    return 0;
}

int help_main(const ParsedOptions &)
{
    print_usage();
    return 0;
}

// --- versions --------------------------------------------------------------------------------

int version_main(const ParsedOptions &)
{
    AdslDevice device;
    if (!open_device(device))
        return stop_program;
    uint8_t buf[versions_size];
    if (!read_record(device, request::versions, buf, sizeof buf)) {
        put_line("Get version failed");
        return status_failed;
    }
    // The text is a view into buf and need not end in a NUL, hence the explicit length for printf.
    // buf has to outlive the view.
    std::string_view text = RecordView(buf).text(version_at, version_size);
    std::printf("linectl version - ZEV v%.*s\n", static_cast<int>(text.size()), text.data());
    return 0;
}

int fwversion_main(const ParsedOptions &)
{
    AdslDevice device;
    if (!open_device(device))
        return stop_program;
    uint8_t buf[versions_size];
    if (!read_record(device, request::versions, buf, sizeof buf)) {
        put_line("Get fwversion failed");
        return status_failed;
    }
    // Takes bytes 10 to 18, the second part of the 19-byte record that version_main also reads.
    // Both printed lines show this same text.
    std::string_view text = RecordView(buf).text(firmware_at, firmware_size);
    int n = static_cast<int>(text.size());
    std::printf("ADSL FirmwareVersion : %.*s \nADSL DRV: version : %.*s\n", n, text.data(), n, text.data());
    return 0;
}

int driverversion_main(const ParsedOptions &)
{
    AdslDevice device;
    if (!open_device(device))
        return stop_program;
    Buffer buf = allocate(driver_version_size);
    if (!buf) {
        put_line("malloc myarg fails");
        return status_failed;
    }
    if (!read_record(device, request::driver_version, buf.get(), driver_version_size)) {
        put_line("Get driverversion failed");
        return status_failed;
    }
    std::string_view text = RecordView({buf.get(), driver_version_size}).text(0, driver_version_size);
    std::printf("ADSL DRV: version - %.*s\n", static_cast<int>(text.size()), text.data());
    return 0;
}

// --- delt ------------------------------------------------------------------------------------

namespace {

// Layouts of the DELT records. The HLIN record keeps its count behind the data, at offset 512 * 8
// = 4096; the PSD, bits and gains records begin with theirs.
constexpr size_t pair_size = 8, two_floats_size = 8, hlinsc_size = 4;
constexpr size_t hlin_size = 4104, hlin_pairs = 512, hlin_count_at = hlin_pairs * 8;
constexpr size_t psd_size = 2052, psd_values = 512;
constexpr size_t bits_size = 514, bits_values = 512;
constexpr size_t gains_size = 1026, gains_values = 512;
// Ties the sizes to the layouts, so that a full count cannot lead past a buffer: 4 + 512 * 4 =
// 2052 for PSD, 2 + 512 = 514 for bits and 2 + 512 * 2 = 1026 for gains.
static_assert(hlin_count_at + 4 <= hlin_size && 4 + psd_values * 4 == psd_size);
static_assert(2 + bits_values == bits_size && 2 + gains_values * 2 == gains_size);

// Prints `label`, then the values with a comma after each but the last, which ends the line.
template <typename Value>
void print_list(const char *label, size_t count, Value value_at)
{
    // Values 5, 6 and 7 after the label give "5,6,7" and a line end. With no values the loop
    // prints nothing, so the line is closed separately.
    std::fputs(label, stdout);
    for (size_t i = 0; i < count; ++i)
        std::printf(i + 1 < count ? "%d," : "%d\n", value_at(i));
    if (count == 0)
        std::fputs("\n", stdout);
}

// Reads two floats, at offsets 0 and 4, and prints them as integers. The formats end in a comma
// because in the full listing these results share a line with the ones after them; `alone` closes
// the line when only this one was asked for.
int show_pair(AdslDevice &device, unsigned long number, const char *format, bool alone)
{
    uint8_t buf[two_floats_size];
    if (!read_record(device, number, buf, sizeof buf))
        return status_failed;
    RecordView v(buf);
    std::printf(format, float_to_int(v.f32(0)), float_to_int(v.f32(4)));
    if (alone)
        std::fputs("\n", stdout);
    return 0;
}

int show_actpsd(AdslDevice &device, bool alone)
{
    return show_pair(device, request::delt_actpsd, "ACTPSDds=%d,ACTPSDus=%d,", alone);
}

int show_actatp(AdslDevice &device, bool alone)
{
    return show_pair(device, request::delt_actatp, "ACTATPds=%d,ACTATPus=%d,", alone);
}

int show_hlinscale(AdslDevice &device, bool)
{
    uint8_t buf[hlinsc_size];
    if (!read_record(device, request::delt_hlinsc, buf, sizeof buf))
        return status_failed;
    // This line end also closes the line that show_actpsd and show_actatp leave open in the full
    // listing.
    std::printf("HLINSCds=%d\n", RecordView(buf).u16(0));
    return 0;
}

int show_hlin(AdslDevice &device, bool)
{
    std::vector<uint8_t> buf(hlin_size);
    if (!read_record(device, request::delt_hlin, buf.data(), buf.size()))
        return status_failed;
    RecordView v(buf);
    // The count is itself a float in the record, so it goes through bounded_count with the
    // capacity of 512 as the limit. The last possible pair starts at 511 * 8 = 4088, just before
    // the count at 4096.
    size_t count = bounded_count(v.f32(hlin_count_at), hlin_pairs);
    std::fputs("HLINpsds=", stdout);
    for (size_t i = 0; i < count; ++i)
        std::printf(i + 1 < count ? "%d,%d," : "%d,%d\n", float_to_int(v.f32(i * pair_size)),
                    float_to_int(v.f32(i * pair_size + 4)));
    if (count == 0)
        std::fputs("\n", stdout);
    return 0;
}

// Serves both QLN and SNR, whose records share one layout: a float count, then float values from
// offset 4. Value 511 sits at 4 + 4 * 511 = 2048, the last four bytes of the record.
int show_psd(AdslDevice &device, unsigned long number, const char *label)
{
    Buffer buf = allocate(psd_size);
    if (!buf) {
        put_line("malloc myarg fails");
        return status_failed;
    }
    if (!read_record(device, number, buf.get(), psd_size))
        return status_failed;
    RecordView v({buf.get(), psd_size});
    print_list(label, bounded_count(v.f32(0), psd_values), [&](size_t i) { return float_to_int(v.f32(4 + 4 * i)); });
    return 0;
}

int show_qln(AdslDevice &device, bool)
{
    return show_psd(device, request::delt_qln, "QLNpsds=");
}

int show_snr(AdslDevice &device, bool)
{
    return show_psd(device, request::delt_snr, "SNRpsds=");
}

int show_bits(AdslDevice &device, bool)
{
    Buffer buf = allocate(bits_size);
    if (!buf) {
        put_line("malloc pMyarg fails");
        return status_failed;
    }
    if (!read_record(device, request::delt_bits, buf.get(), bits_size))
        return status_failed;
    RecordView v({buf.get(), bits_size});
    // The values are single signed bytes after a two-byte count, which is read with le16 here and
    // with u16 in show_gains.
    print_list("BITSpsds=", bounded_count(v.le16(0), bits_values), [&](size_t i) { return int{v.i8(2 + i)}; });
    return 0;
}

int show_gains(AdslDevice &device, bool)
{
    Buffer buf = allocate(gains_size);
    if (!buf) {
        put_line("malloc pMyarg fails");
        return status_failed;
    }
    if (!read_record(device, request::delt_gains, buf.get(), gains_size))
        return status_failed;
    RecordView v({buf.get(), gains_size});
    print_list("GAINSpsds=", bounded_count(v.u16(0), gains_values), [&](size_t i) { return int{v.u16(2 + 2 * i)}; });
    return 0;
}

// Couples the word accepted after "--show" with the function that prints the result. `alone` is
// true when that result was asked for by name and false within the full listing.
struct DeltResult {
    std::string_view name;
    int (*show)(AdslDevice &, bool alone);
};
// The order is part of the output: the first two entries leave their line open and the third ends
// it, so moving one of them would break up the combined line.
constexpr DeltResult delt_results[] = {
    {"actpsd", show_actpsd}, {"actatp", show_actatp}, {"hlinscale", show_hlinscale}, {"hlin", show_hlin},
    {"qln", show_qln},       {"snr", show_snr},       {"bits", show_bits},           {"gains", show_gains},
};
static_assert(std::size(delt_results) == 8 && delt_results[0].name == "actpsd" &&
                  delt_results[2].name == "hlinscale" && delt_results[7].name == "gains",
              "all results are shown in this order");

// Without an argument all results are shown, with one only the named result. More arguments or an
// unknown name are refused before the device is opened.
int delt_show(const OptionRecord &option)
{
    const DeltResult *only = nullptr;
    if (option.count == 1) {
        for (const DeltResult &r : delt_results)
            if (r.name == option.args[0])
                only = &r;
    }
    if (option.count > 1 || (option.count == 1 && !only)) {
        put_line("Ambiguous command!see cmd help\n");
        return status_wrong_options;
    }
    AdslDevice device;
    if (!open_device(device))
        return stop_program;
    if (only)
        return only->show(device, true);
    // The first failing result ends the listing with its status; what the earlier ones printed
    // stays on the output.
    for (const DeltResult &r : delt_results)
        if (int status = r.show(device, false))
            return status;
    return 0;
}

}  // namespace

int delt_main(const ParsedOptions &options)
{
    const OptionRecord *option = first_option(options);
    if (!option)
        return status_wrong_options;
    if (option->name == "--show")
        return delt_show(*option);
    // "--start" and "--status" take no argument; only "--show", handled above, does.
    if (option->count != 0)
        return status_wrong_options;
    AdslDevice device;
    if (!open_device(device))
        return stop_program;
    if (option->name == "--start") {
        if (!device.request(request::delt_start, nullptr)) {
            put_line("start adsl delt fail.");
            return status_failed;
        }
        return 0;
    }
    // The status record is a single byte: 0 means running, 1 completed, and other values are
    // reported as a test not yet started. This command returns 0 in each of these cases, since the
    // request itself succeeded.
    uint8_t state = 0;
    if (!read_record(device, request::delt_status, &state, 1))
        return status_failed;
    if (state == 0)
        put_line("DELT: Running.");
    else if (state == 1)
        put_line("DELT: Completed.");
    else
        std::fputs("ERROR!You must starting DELT test first.\n ", stdout);
    return 0;
}

// --- info ------------------------------------------------------------------------------------

namespace {

constexpr size_t state_text_size = 16;
constexpr char header[] = "linectl: ADSL driver and PHY status";

// Whether the driver's link-status text says the link is up: its first line is copied through
// the shell into a file of this process, read back and the file removed.
bool link_is_up()
{
    // The process id keeps copies made by processes running at the same time apart: process 123
    // uses /var/dslLinkStatus123.
    char path[64];
    std::snprintf(path, sizeof path, link_status_copy, static_cast<int>(getpid()));
    char command[128];
    std::snprintf(command, sizeof command, link_status_command, path);
    std::fflush(stdout);
    std::system(command);
    sync();
    // Stays false when the copy cannot be opened or is empty, so an unreadable status counts as a
    // link that is down.
    bool up = false;
    if (FILE *f = std::fopen(path, "re")) {
        char line[link_line_size];
        // A case-sensitive substring search, so the letters "up" count wherever they stand in the
        // first line.
        if (std::fgets(line, sizeof line, f))
            up = std::strstr(line, "up") != nullptr;
        std::fclose(f);
    }
    unlink(path);
    return up;
}

// Whole seconds since boot. Reading with %ld stops at the decimal point, so "12345.67" gives
// 12345. If /proc/uptime cannot be opened or parsed, sysinfo supplies the value, and if that fails
// too the result is 0.
long system_uptime()
{
    if (FILE *f = std::fopen("/proc/uptime", "re")) {
        long seconds = 0;
        int n = std::fscanf(f, "%ld", &seconds);
        std::fclose(f);
        if (n == 1)
            return seconds;
    }
    struct sysinfo info {};
    return sysinfo(&info) == 0 ? info.uptime : 0;
}

// Combines two sources: the link-status text decides about idle, the driver's state text about
// showtime. When the link is up but the state does not begin with SHOWTIME, only the header is
// printed. The rates come from the same record as the state.
int info_state(AdslDevice &device, bool up)
{
    uint8_t state[line_state_size];
    if (!read_record(device, request::line_state, state, sizeof state))
        return status_failed;
    RecordView v(state);
    put_line(header);
    if (!up)
        put_line("Status: Idle\n");
    else if (v.text(0, state_text_size).starts_with("SHOWTIME")) {
        put_line("Status: Showtime\n");
        print_rate_lines(v);
    }
    return 0;
}

// Here the driver's state text is compared first, and the link flag matters for the status line
// only in SHOWTIME. The detail report further down depends on the flag alone.
int info_show(AdslDevice &device, bool up)
{
    uint8_t state[line_state_size];
    if (!read_record(device, request::line_state, state, sizeof state))
        return status_failed;
    RecordView v(state);
    std::string_view text = v.text(0, state_text_size);
    put_line(header);
    if (text == "HANDSHAKING")
        put_line("Status: HandShake\n\n");
    else if (text != "SHOWTIME")
        put_line("Status: Idle\n\n");
    else if (up) {
        put_line("Status: Showtime\n");
        print_rate_lines(v);
    } else
        put_line("Status: Idle\n");

    uint8_t cells[cell_counters_size], delay_up[delay_size], delay_down[delay_size];
    uint8_t details[line_details_size];
    // Read even when the link is down, so a refusal by the driver yields status_failed although
    // nothing would have been printed. The requests go out in this order and stop at the first
    // failure.
    if (!read_record(device, request::cell_counters, cells, sizeof cells) ||
        !read_record(device, request::delay_up, delay_up, sizeof delay_up) ||
        !read_record(device, request::delay_down, delay_down, sizeof delay_down) ||
        !read_record(device, request::line_details, details, sizeof details))
        return status_failed;
    if (up) {
        // The extras only refer to the local arrays, which therefore have to stay in scope until
        // the report is printed.
        ShowExtras extras{RecordView(cells), RecordView(delay_up), RecordView(delay_down)};
        print_details_report(RecordView(details), &extras);
    }
    return 0;
}

// Requests the state, details and statistics records in turn whatever the link flag says, and
// prints a part as soon as its record has arrived. A later failure thus leaves the earlier parts
// on the output. The null extras distinguish this detail report from that of info_show.
int info_stats(AdslDevice &device, bool up)
{
    uint8_t state[line_state_size];
    if (!read_record(device, request::line_state, state, sizeof state))
        return status_failed;
    RecordView v(state);
    put_line(header);
    if (!up)
        put_line("Status: Idle\n\n");
    else if (v.text(0, state_text_size) == "SHOWTIME") {
        put_line("Status: Showtime\n");
        print_rate_lines(v);
    }
    uint8_t details[line_details_size];
    if (!read_record(device, request::line_details, details, sizeof details))
        return status_failed;
    if (up)
        print_details_report(RecordView(details), nullptr);
    std::vector<uint8_t> stats(statistics_size);
    if (!read_record(device, request::statistics, stats.data(), stats.size()))
        return status_failed;
    if (up)
        print_time_report(RecordView(stats), system_uptime());
    return 0;
}

// The driver is asked before the link flag is looked at, so a refused request reports "No Status"
// even on an idle line. The bits are tested from 0x80 downwards and the first match wins: 0xC0
// prints Annex L, and a byte with none of the three bits Annex A.
int info_mode(AdslDevice &device, bool up)
{
    uint8_t annex = 0;
    if (!read_record(device, request::annex, &annex, 1)) {
        put_line("No Status\n");
        return status_failed;
    }
    if (!up)
        put_line("Status: Idle\n");
    else if (annex & 0x80)
        put_line("Mode Line: Annex L");
    else if (annex & 0x40)
        put_line("Mode Line: Annex M");
    else if (annex & 0x20)
        put_line("Mode Line: Annex B");
    else
        put_line("Mode Line: Annex A");
    return 0;
}

struct InfoOption {
    std::string_view name;
    int (*show)(AdslDevice &, bool up);     // null: not a report of this tool
};
// Options with a null function are accepted by the parser but refused by info_main with
// status_wrong_options, just like a name that is not listed.
constexpr InfoOption info_options[] = {
    {"--state", info_state}, {"--show", info_show}, {"--stats", info_stats},
    {"--showtime", nullptr}, {"--total", nullptr},  {"--mode", info_mode},
};

}  // namespace

int info_main(const ParsedOptions &options)
{
    const OptionRecord *option = first_option(options);
    if (!option || option->count != 0)
        return status_wrong_options;
    const InfoOption *which = nullptr;
    for (const InfoOption &o : info_options)
        if (o.name == option->name)
            which = &o;
    if (!which || !which->show)
        return status_wrong_options;
    // Determined once, before the device is opened, and handed to the report, so all parts of one
    // report agree on the link state. The option was checked first, so a wrong one does not start
    // the shell command.
    bool up = link_is_up();
    AdslDevice device;
    if (!open_device(device))
        return stop_program;
    return which->show(device, up);
}

}  // namespace linectl
