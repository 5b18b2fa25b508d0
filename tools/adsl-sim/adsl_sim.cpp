// Simulated ADSL driver for the tests of linectl.
//
// Listens on a unix seqpacket socket, answers the driver's private requests from a line state
// read from a file, records every request it receives, and writes the link-status text that the
// real driver offers under /proc. Records are kept in this CPU's byte order, as the driver keeps
// them; only the bit-loading count is little-endian.
//
//   adsl-sim --socket PATH --state FILE --log FILE [--link-status FILE]
//
// It prints "ready" once it accepts connections and runs until SIGTERM or SIGINT.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

// Wire format shared with linectl's device layer, one message per packet, host byte order:
//   open:    u32 1                                         -> i32 errno
//   request: u32 2, u32 number, u32 has_block, i32 length,
//            length bytes                                  -> i32 errno, then the record
constexpr uint32_t op_open = 1, op_request = 2;
// A request starts with four 32-bit words, which make the 16 bytes; the rest is room for the
// argument block. A seqpacket recv cuts a longer packet to the buffer and drops the remainder.
constexpr size_t largest_message = 16 + 65536;

// Every request the driver answers and the size of its record (0: takes no argument block).
struct RequestInfo {
    // serve compares this with the number in the message, and load_state uses it as the key of the
    // record.
    unsigned long number;
    // Used twice: load_state makes a zeroed record of this length, and serve refuses a request
    // whose block has another length.
    size_t size;
};
constexpr RequestInfo requests[] = {
    {0x2D278, 4},    {0x2D279, 0},    {0x2D27A, 4},   {0x2D27B, 28},  {0x2D27C, 200}, {0x2D27D, 1984},
    {0x2D20B, 96},   {0x2D25B, 14},   {0x2D25A, 14},  {0x2D250, 1},   {0x2D27E, 0},   {0x2D27F, 1},
    {0x2D283, 8},    {0x2D282, 8},    {0x2D280, 4},   {0x2D281, 4104}, {0x2D257, 2052}, {0x2D259, 2052},
    {0x2D284, 514},  {0x2D285, 1026}, {0x2D287, 19},  {0x2D286, 9},
};

// The numeric types fix how many bytes set_field writes; text takes its width from Field::size.
enum class Type { u8, u16, u32, f32, text };

// Ties a key of the state file to a place in one request's record, so that a plain value can be
// added with a table row and no new code.
struct Field {
    const char *key;
    unsigned long request;
    size_t offset;
    Type type;
    size_t size;        // for text fields: the field's size
};

// apply takes the first row whose key matches, before it tries its own keys, so "stats.count" and
// "delt.gains-count" are handled here. Each row must lie inside the record size given in
// `requests`, or put ends the program when the key is used. Example: "details.uas-down" covers
// bytes 196 to 199, the last four of the 200-byte record.
constexpr Field fields[] = {
    // line state
    {"state.text", 0x2D27B, 0, Type::text, 16},
    {"state.channel", 0x2D27B, 16, Type::u16, 2},
    {"state.rate-up", 0x2D27B, 20, Type::u32, 4},
    {"state.rate-down", 0x2D27B, 24, Type::u32, 4},
    // line details
    {"details.power-state", 0x2D27C, 0, Type::u16, 2},
    {"details.channel", 0x2D27C, 2, Type::u16, 2},
    {"details.mode", 0x2D27C, 4, Type::u16, 2},
    {"details.line-status", 0x2D27C, 6, Type::text, 10},
    {"details.training-status", 0x2D27C, 16, Type::text, 16},
    {"details.snr-up", 0x2D27C, 32, Type::f32, 4},
    {"details.snr-down", 0x2D27C, 36, Type::f32, 4},
    {"details.attn-up", 0x2D27C, 40, Type::f32, 4},
    {"details.attn-down", 0x2D27C, 44, Type::f32, 4},
    {"details.power-up", 0x2D27C, 48, Type::f32, 4},
    {"details.power-down", 0x2D27C, 52, Type::f32, 4},
    {"details.rate-up", 0x2D27C, 56, Type::u32, 4},
    {"details.rate-down", 0x2D27C, 60, Type::u32, 4},
    {"details.max-rate-up", 0x2D27C, 64, Type::u32, 4},
    {"details.max-rate-down", 0x2D27C, 68, Type::u32, 4},
    {"details.msgc-up", 0x2D27C, 72, Type::u16, 2},
    {"details.r-up", 0x2D27C, 74, Type::u16, 2},
    {"details.s-up", 0x2D27C, 76, Type::f32, 4},
    {"details.d-up", 0x2D27C, 80, Type::u16, 2},
    {"details.msgc-down", 0x2D27C, 84, Type::u16, 2},
    {"details.r-down", 0x2D27C, 86, Type::u16, 2},
    {"details.s-down", 0x2D27C, 88, Type::f32, 4},
    {"details.d-down", 0x2D27C, 92, Type::u16, 2},
    {"details.rs-up", 0x2D27C, 96, Type::u32, 4},
    {"details.rs-down", 0x2D27C, 100, Type::u32, 4},
    {"details.rs-corrected-up", 0x2D27C, 104, Type::u16, 2},
    {"details.rs-corrected-down", 0x2D27C, 106, Type::u16, 2},
    {"details.rs-uncorrected-up", 0x2D27C, 108, Type::u16, 2},
    {"details.rs-uncorrected-down", 0x2D27C, 110, Type::u16, 2},
    {"details.crc-up", 0x2D27C, 112, Type::u32, 4},
    {"details.crc-down", 0x2D27C, 116, Type::u32, 4},
    {"details.fec-up", 0x2D27C, 120, Type::u32, 4},
    {"details.fec-down", 0x2D27C, 124, Type::u32, 4},
    {"details.hec-up", 0x2D27C, 128, Type::u32, 4},
    {"details.hec-down", 0x2D27C, 132, Type::u32, 4},
    {"details.ocd-up", 0x2D27C, 136, Type::u32, 4},
    {"details.ocd-down", 0x2D27C, 140, Type::u32, 4},
    {"details.lcd-up", 0x2D27C, 144, Type::u32, 4},
    {"details.lcd-down", 0x2D27C, 148, Type::u32, 4},
    {"details.total-cells-up", 0x2D27C, 152, Type::u32, 4},
    {"details.total-cells-down", 0x2D27C, 156, Type::u32, 4},
    {"details.drop-cells", 0x2D27C, 164, Type::u32, 4},
    {"details.bit-errors-up", 0x2D27C, 168, Type::u32, 4},
    {"details.bit-errors-down", 0x2D27C, 172, Type::u32, 4},
    {"details.es-up", 0x2D27C, 176, Type::u32, 4},
    {"details.es-down", 0x2D27C, 180, Type::u32, 4},
    {"details.ses-up", 0x2D27C, 184, Type::u32, 4},
    {"details.ses-down", 0x2D27C, 188, Type::u32, 4},
    {"details.uas-up", 0x2D27C, 192, Type::u32, 4},
    {"details.uas-down", 0x2D27C, 196, Type::u32, 4},
    // cell counters and delays
    {"cells.down-a", 0x2D20B, 24, Type::u32, 4},
    {"cells.down-b", 0x2D20B, 28, Type::u32, 4},
    {"cells.up-a", 0x2D20B, 80, Type::u32, 4},
    {"cells.up-b", 0x2D20B, 84, Type::u32, 4},
    {"delay.up", 0x2D25B, 12, Type::u16, 2},
    {"delay.down", 0x2D25A, 12, Type::u16, 2},
    // annex, statistics interval count, versions
    {"annex", 0x2D250, 0, Type::u8, 1},
    {"stats.count", 0x2D27D, 1980, Type::u16, 2},
    {"versions.version", 0x2D287, 0, Type::text, 10},
    {"versions.firmware", 0x2D287, 10, Type::text, 9},
    {"driver-version", 0x2D286, 0, Type::text, 9},
    // loop diagnostics
    {"delt.status", 0x2D27F, 0, Type::u8, 1},
    {"delt.actpsd-ds", 0x2D283, 0, Type::f32, 4},
    {"delt.actpsd-us", 0x2D283, 4, Type::f32, 4},
    {"delt.actatp-ds", 0x2D282, 0, Type::f32, 4},
    {"delt.actatp-us", 0x2D282, 4, Type::f32, 4},
    {"delt.hlinsc", 0x2D280, 0, Type::u16, 2},
    {"delt.hlin-count", 0x2D281, 4096, Type::f32, 4},
    {"delt.qln-count", 0x2D257, 0, Type::f32, 4},
    {"delt.snr-count", 0x2D259, 0, Type::f32, 4},
    {"delt.gains-count", 0x2D285, 0, Type::u16, 2},
};

// load_state fills this once, before any client connects. serve only reads it, so a repeated
// request gets the same answer for the whole run.
struct Driver {
    // Holds an entry for each request with a non-zero size, all made before the first line of the
    // state file is applied.
    std::map<unsigned long, std::vector<uint8_t>> records;
    // Looked up before the request table, so an entry also works for a number the table doesn't
    // have.
    std::map<unsigned long, int> errnos;          // requests the driver refuses
    std::map<unsigned long, size_t> reply_sizes;  // replies cut short or padded
    // Zero lets the open succeed.
    int open_errno = 0;
    // Kept apart from the text because an empty link status still makes a file, while no
    // "link-status" line makes none.
    bool has_link_status = false;
    std::string link_status;
};

// Status 2 marks a failure of the simulator itself. As this doesn't return, callers can go on
// without a value, as the last branch of the "stats." keys does with `group`.
[[noreturn]] void die(const std::string &message)
{
    std::fprintf(stderr, "adsl-sim: %s\n", message.c_str());
    std::exit(2);
}

// A request that takes no argument block has no record, so naming one such as 0x2D279 in the state
// file ends here. The reference stays good because no entry is added or removed while lines are
// applied.
std::vector<uint8_t> &record(Driver &d, unsigned long number)
{
    auto it = d.records.find(number);
    if (it == d.records.end())
        die("no record for request " + std::to_string(number));
    return it->second;
}

void put(std::vector<uint8_t> &rec, size_t offset, const void *bytes, size_t n)
{
    // Written as a subtraction because offset + n could wrap round for a huge offset. With a
    // 28-byte record, 4 bytes at 24 fit exactly (4 > 4 is false), but at 26 they don't (4 > 2).
    if (offset > rec.size() || n > rec.size() - offset)
        die("field outside its record");
    std::memcpy(rec.data() + offset, bytes, n);
}

// Base 0 lets the state file use decimal or 0x numbers; a leading zero means octal, so "010" gives
// 8.
long long parse_int(const std::string &text)
{
    char *end;
    // strtoll reports overflow only through errno and doesn't clear it on success, so an old error
    // would otherwise be taken for a bad number.
    errno = 0;
    long long v = std::strtoll(text.c_str(), &end, 0);
    // Empty text needs its own test: strtoll then stops at the terminator and *end looks like a
    // complete parse.
    if (text.empty() || *end || errno)
        die("bad number '" + text + "'");
    return v;
}

float parse_float(const std::string &text)
{
    char *end;
    float v = std::strtof(text.c_str(), &end);
    if (text.empty() || *end)
        die("bad float '" + text + "'");
    return v;
}

// Texts in the state file take C-like escapes: \n, \t, \\ and \xHH.
std::string unescape(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char c = text[++i];
        if (c == 'n')
            out += '\n';
        else if (c == 't')
            out += '\t';
        else if (c == 'x' && i + 2 < text.size()) {
            // The condition above makes sure both digits exist. "\x41" gives 'A'; with fewer than
            // two characters left, the 'x' is copied as an ordinary character by the last branch.
            out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else
            out += c;
    }
    return out;
}

void set_field(Driver &d, const Field &f, const std::string &value)
{
    std::vector<uint8_t> &rec = record(d, f.request);
    switch (f.type) {
    case Type::u8: {
        // The cast keeps the low bits, here and in the two cases below, so -1 sets all bits of the
        // field.
        uint8_t v = static_cast<uint8_t>(parse_int(value));
        put(rec, f.offset, &v, 1);
        break;
    }
    case Type::u16: {
        uint16_t v = static_cast<uint16_t>(parse_int(value));
        put(rec, f.offset, &v, 2);
        break;
    }
    case Type::u32: {
        uint32_t v = static_cast<uint32_t>(parse_int(value));
        put(rec, f.offset, &v, 4);
        break;
    }
    case Type::f32: {
        float v = parse_float(value);
        put(rec, f.offset, &v, 4);
        break;
    }
    case Type::text: {
        // As many bytes as fit: a text as long as its field is left unterminated.
        std::string text = unescape(value);
        // Starting from zeros clears what an earlier line or "fill" left behind a shorter text:
        // "UP" in a 10-byte field is followed by eight zero bytes.
        std::vector<uint8_t> field(f.size, 0);
        std::memcpy(field.data(), text.data(), text.size() < f.size ? text.size() : f.size);
        put(rec, f.offset, field.data(), f.size);
        break;
    }
    }
}

std::vector<std::string> words_of(const std::string &text)
{
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// A list of floats after a count stored as a float at `count_at`, values from `first`.
void set_float_list(Driver &d, unsigned long number, size_t count_at, size_t first, size_t per_item,
                    const std::vector<std::string> &values)
{
    std::vector<uint8_t> &rec = record(d, number);
    for (size_t i = 0; i < values.size(); ++i) {
        float v = parse_float(values[i]);
        put(rec, first + 4 * i, &v, 4);
    }
    // `per_item` is the number of floats that make one counted item. "delt.hlin" passes 2, so six
    // values are stored as six floats with a count of 3.0.
    float count = static_cast<float>(values.size() / per_item);
    // Written after the values, so the count holds even if the list has run over its place.
    put(rec, count_at, &count, 4);
}

// Carries out one line of the state file. The word-count tests are part of the key match: "errno"
// with one word fits no branch and ends as an unknown key.
void apply(Driver &d, const std::string &key, const std::string &value)
{
    // Used by the list-like keys only; table fields and "link-status" take the raw value, which
    // keeps the spaces inside a text.
    std::vector<std::string> w = words_of(value);
    for (const Field &f : fields)
        if (key == f.key)
            return set_field(d, f, value);

    if (key == "open-errno") {
        d.open_errno = static_cast<int>(parse_int(value));
    } else if (key == "errno" && w.size() == 2) {
        // For example, "errno 0x2D27C 5" makes serve refuse that request with errno 5, whatever
        // its block holds.
        d.errnos[static_cast<unsigned long>(parse_int(w[0]))] = static_cast<int>(parse_int(w[1]));
    } else if (key == "reply-size" && w.size() == 2) {
        d.reply_sizes[static_cast<unsigned long>(parse_int(w[0]))] = static_cast<size_t>(parse_int(w[1]));
    } else if (key == "fill" && w.size() == 2) {
        std::vector<uint8_t> &rec = record(d, static_cast<unsigned long>(parse_int(w[0])));
        // Overwrites the whole record, so it must come before the lines that set single fields in
        // it.
        std::fill(rec.begin(), rec.end(), static_cast<uint8_t>(parse_int(w[1])));
    } else if (key == "bytes" && w.size() >= 2) {
        std::vector<uint8_t> &rec = record(d, static_cast<unsigned long>(parse_int(w[0])));
        size_t offset = static_cast<size_t>(parse_int(w[1]));
        // Words from the third on are hexadecimal bytes, with or without 0x, for consecutive
        // offsets: "bytes 0x2D27B 16 01 ff" sets byte 16 to 0x01 and byte 17 to 0xff.
        for (size_t i = 2; i < w.size(); ++i) {
            uint8_t b = static_cast<uint8_t>(std::strtoul(w[i].c_str(), nullptr, 16));
            put(rec, offset + i - 2, &b, 1);
        }
    } else if (key.starts_with("stats.") && w.size() == 5) {
        // Groups of LOF, LOS, CRC, ES, SF: totals, previous day, latest day, then intervals.
        size_t group;
        if (key == "stats.total")
            group = 0;
        else if (key == "stats.previous-day")
            group = 1;
        else if (key == "stats.latest-day")
            group = 2;
        else if (key.starts_with("stats.interval."))
            group = 3 + static_cast<size_t>(parse_int(key.substr(15)));
        else
            die("unknown key '" + key + "'");
        for (size_t i = 0; i < 5; ++i) {
            uint32_t v = static_cast<uint32_t>(parse_int(w[i]));
            put(record(d, 0x2D27D), group * 20 + 4 * i, &v, 4);
        }
    } else if (key == "delt.hlin") {
        set_float_list(d, 0x2D281, 4096, 0, 2, w);
    } else if (key == "delt.qln") {
        set_float_list(d, 0x2D257, 0, 4, 1, w);
    } else if (key == "delt.snr") {
        set_float_list(d, 0x2D259, 0, 4, 1, w);
    } else if (key == "delt.bits" || key == "delt.bits-count") {
        // The count takes two bytes and the values one byte each, so 512 values fill the 514-byte
        // record. "delt.bits-count" changes the count alone and has to follow "delt.bits", which
        // sets it from the number of values.
        std::vector<uint8_t> &rec = record(d, 0x2D284);
        size_t count = w.size();
        if (key == "delt.bits")
            for (size_t i = 0; i < w.size(); ++i) {
                uint8_t b = static_cast<uint8_t>(parse_int(w[i]));
                put(rec, 2 + i, &b, 1);
            }
        else
            count = static_cast<size_t>(parse_int(value));
        // Split by hand to fix the byte order on any CPU: 512 is stored as 00 02.
        uint8_t le[2] = {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8)};
        put(rec, 0, le, 2);
    } else if (key == "delt.gains") {
        // Two bytes per value after a two-byte count: 2 + 2 * 512 = 1026, the record's size. A
        // later "delt.gains-count" line can replace the count set here.
        std::vector<uint8_t> &rec = record(d, 0x2D285);
        for (size_t i = 0; i < w.size(); ++i) {
            uint16_t v = static_cast<uint16_t>(parse_int(w[i]));
            put(rec, 2 + 2 * i, &v, 2);
        }
        uint16_t count = static_cast<uint16_t>(w.size());
        put(rec, 0, &count, 2);
    } else if (key == "link-status") {
        d.has_link_status = true;
        d.link_status = unescape(value);
    } else {
        die("unknown key '" + key + "'");
    }
}

// The state file: one "key value" per line, applied in order; '#' starts a comment line.
Driver load_state(const char *path)
{
    Driver d;
    // This has to come before the lines are read, since record accepts only requests that already
    // have an entry.
    for (const RequestInfo &r : requests)
        if (r.size)
            d.records[r.number].assign(r.size, 0);
    std::ifstream in(path);
    if (!in)
        die(std::string("cannot read state file ") + path);
    for (std::string line; std::getline(in, line);) {
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#')
            continue;
        size_t end = line.find_first_of(" \t", start);
        // When the line has no value, `end` is npos and the length becomes huge; substr then stops
        // at the end of the line.
        std::string key = line.substr(start, end - start);
        std::string value;
        if (end != std::string::npos) {
            // Blanks before the value are skipped but those at its end are kept. A text that
            // begins with a space has to write it as \x20.
            size_t v = line.find_first_not_of(" \t", end);
            if (v != std::string::npos)
                value = line.substr(v);
        }
        apply(d, key, value);
    }
    return d;
}

// Set by main before the first client is served; log_line must not be called earlier.
int log_fd = -1;

void log_line(const std::string &line)
{
    std::string l = line + "\n";
    // One write for text and newline, on a descriptor opened for appending. A short write counts
    // as a failure, because tests would read a damaged record.
    if (write(log_fd, l.data(), l.size()) != static_cast<ssize_t>(l.size()))
        die("cannot write the request log");
}

std::string hex(const uint8_t *bytes, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    bool all_zero = true;
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
        all_zero = all_zero && bytes[i] == 0;
    }
    // An empty block gives empty text rather than "zero", so the log tells the two apart; 00 1f is
    // logged as "001f".
    return all_zero && n ? "zero" : out;
}

void reply(int fd, int error, const uint8_t *bytes, size_t n)
{
    // Status and record go out in one packet, because the client gets one message per receive.
    std::vector<uint8_t> out(4 + n);
    int32_t e = error;
    std::memcpy(out.data(), &e, 4);
    if (n)
        std::memcpy(out.data() + 4, bytes, n);
    send(fd, out.data(), out.size(), MSG_NOSIGNAL);
}

// One message from a client; false when the connection should be dropped.
bool serve(Driver &d, int fd)
{
    std::vector<uint8_t> msg(largest_message);
    ssize_t n = recv(fd, msg.data(), msg.size(), 0);
    // Zero means that the client has closed its end; a failed receive drops the connection too.
    if (n <= 0)
        return false;
    auto u32 = [&](size_t at) {
        uint32_t v = 0;
        // A field the packet didn't reach reads as 0 instead of leftover buffer content.
        if (static_cast<size_t>(n) >= at + 4)
            std::memcpy(&v, msg.data() + at, 4);
        return v;
    };
    if (n >= 4 && u32(0) == op_open) {
        log_line(d.open_errno ? "open errno=" + std::to_string(d.open_errno) : "open");
        reply(fd, d.open_errno, nullptr, 0);
        return true;
    }
    // A request shorter than its header is turned away here, so the subtraction for `carried`
    // below can't go under zero.
    if (n < 16 || u32(0) != op_request) {
        log_line("malformed message");
        return false;
    }
    unsigned long number = u32(4);
    bool has_block = u32(8) != 0;
    int32_t length = static_cast<int32_t>(u32(12));
    const uint8_t *bytes = msg.data() + 16;
    // The real number of block bytes in the packet, kept apart from the length the client states,
    // so that the two can be compared.
    size_t carried = static_cast<size_t>(n) - 16;

    char name[32];
    std::snprintf(name, sizeof name, "0x%lx", number);
    // Logging comes before any decision, so refused and unknown requests are recorded as well. An
    // all-zero 28-byte block gives "0x2d27b 28 zero".
    if (!has_block)
        log_line(std::string(name) + " null");
    else
        log_line(std::string(name) + " " + std::to_string(length) + " " + hex(bytes, carried));

    // The comma yields true after the reply: a refused request is a normal answer and the
    // connection stays open.
    if (auto e = d.errnos.find(number); e != d.errnos.end())
        return reply(fd, e->second, nullptr, 0), true;
    const RequestInfo *info = nullptr;
    for (const RequestInfo &r : requests)
        if (r.number == number)
            info = &r;
    if (!info)
        return reply(fd, EINVAL, nullptr, 0), true;
    if (info->size == 0)
        return reply(fd, 0, nullptr, 0), true;
    // The stated length and the bytes received must both equal the record size, so a client that
    // passes the wrong structure size sees EINVAL instead of a plausible answer.
    if (!has_block || length != static_cast<int32_t>(info->size) || carried != info->size)
        return reply(fd, EINVAL, nullptr, 0), true;

    // Requests that carry a value to the driver give it back unchanged; the others get the record.
    std::vector<uint8_t> answer = (number == 0x2D278 || number == 0x2D27A)
                                      ? std::vector<uint8_t>(bytes, bytes + carried)
                                      : d.records[number];
    // Cuts the end off or pads with zeros. A reply size of 20 for 0x2D27B leaves out both rates,
    // which start at bytes 20 and 24.
    if (auto s = d.reply_sizes.find(number); s != d.reply_sizes.end())
        answer.resize(s->second, 0);
    reply(fd, 0, answer.data(), answer.size());
    return true;
}

volatile sig_atomic_t stopping = 0;

void on_signal(int)
{
    // Setting a flag is all that is done in signal context; main's loop sees it when ppoll returns
    // and does the clean-up.
    stopping = 1;
}

}  // namespace

int main(int argc, char **argv)
{
    const char *socket_path = nullptr, *state_path = nullptr, *log_path = nullptr, *link_path = nullptr;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string opt = argv[i];
        if (opt == "--socket")
            socket_path = argv[i + 1];
        else if (opt == "--state")
            state_path = argv[i + 1];
        else if (opt == "--log")
            log_path = argv[i + 1];
        else if (opt == "--link-status")
            link_path = argv[i + 1];
        else
            die("unknown option " + opt);
    }
    if (!socket_path || !state_path || !log_path)
        die("usage: adsl-sim --socket PATH --state FILE --log FILE [--link-status FILE]");

    // Read before the socket exists, so a bad state file ends the program before "ready" is
    // printed.
    Driver driver = load_state(state_path);
    log_fd = open(log_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log_fd < 0)
        die(std::string("cannot open log ") + log_path);
    if (link_path) {
        // A file left by an earlier run must go even when this state has no link status, or a
        // reader would take it for the current one.
        unlink(link_path);
        if (driver.has_link_status) {
            std::ofstream out(link_path, std::ios::binary);
            out << driver.link_status;
            if (!out)
                die(std::string("cannot write ") + link_path);
        }
    }

    int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A path as long as the array is refused too, since strcpy also needs room for the terminator.
    if (std::strlen(socket_path) >= sizeof addr.sun_path)
        die("socket path too long");
    std::strcpy(addr.sun_path, socket_path);
    // bind fails on a path that already exists, such as a socket left by a run that was killed.
    unlink(socket_path);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(listener, 8) != 0)
        die(std::string("cannot listen on ") + socket_path + ": " + std::strerror(errno));

    // The stop signals are held except inside ppoll: one that came between the check of
    // `stopping` and a plain poll would leave the simulator waiting for ever.
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t stop_signals, waiting_mask;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    sigprocmask(SIG_BLOCK, &stop_signals, &waiting_mask);
    // The mask saved above is what ppoll installs while it waits. Both signals are taken out in
    // case the parent process had them blocked already.
    sigdelset(&waiting_mask, SIGTERM);
    sigdelset(&waiting_mask, SIGINT);

    std::fputs("ready\n", stdout);
    // Standard output is fully buffered on a pipe, so without the flush a waiting test wouldn't
    // see the line.
    std::fflush(stdout);

    // Entry 0 is the listener and the entries after it are clients; both loops below depend on
    // this.
    std::vector<pollfd> fds{{listener, POLLIN, 0}};
    while (!stopping) {
        if (ppoll(fds.data(), fds.size(), nullptr, &waiting_mask) < 0) {
            // A stop signal ends the wait this way; the loop condition then sees the flag.
            if (errno == EINTR)
                continue;
            die("poll failed");
        }
        // Runs backwards so that erasing an entry moves only those already visited. A hang-up also
        // sets revents and goes through serve, whose receive then reports the end.
        for (size_t i = fds.size(); i-- > 1;) {
            if (fds[i].revents && !serve(driver, fds[i].fd)) {
                close(fds[i].fd);
                fds.erase(fds.begin() + static_cast<long>(i));
            }
        }
        // Done after the clients because push_back changes the vector; a new client is first
        // polled in the next round.
        if (fds[0].revents & POLLIN) {
            int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0)
                fds.push_back({c, POLLIN, 0});
        }
    }
    unlink(socket_path);
    return 0;
}
