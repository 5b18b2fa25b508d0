/*
 * Turns lines of the kernel's network tables into records. Each table reader first clears its
 * record, then runs a line_scanner over the line and stores fields in column order until one
 * cannot be read; it returns how many it counted, so what lies beyond that count holds only its
 * default. For the device table, proc_dev_layout must see the heading first, because its result
 * tells parse_proc_dev_line which counters the columns hold. Addresses in socket lines stay as
 * text until inet_socket_address turns them into bytes.
 */
#include "runtime/proc_net.h"

#include <climits>
#include <cstring>
#include <span>

namespace {

// The six characters isspace accepts in the "C" locale, whatever locale is set; a char with a
// negative value is simply not a space.
bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The -1 for other characters lets callers use one call both as the test for a digit (>= 0) and as
// its value.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

unsigned long long saturating_step(unsigned long long value, unsigned base, unsigned digit)
{
    // The test is divided rather than multiplied so that it cannot overflow itself. In base 10,
    // 1844674407370955161 followed by 5 still fits and gives exactly ULLONG_MAX, while followed by
    // 6 it is clamped. A clamped value exceeds the bound for the next digit too, so it stays at
    // ULLONG_MAX however many digits follow.
    if (value > (ULLONG_MAX - digit) / base)
        return ULLONG_MAX;
    return value * base + digit;
}

// The field list of one /proc/net/dev layout, as member pointers in the order of the line.
using counter_field = uint64_t interface_counters::*;
using C = interface_counters;
// The order is the parsing rule: the n-th number after the name goes into the n-th member here, so
// moving or dropping an entry shifts the later values into the wrong counters. This layout has 16
// columns.
constexpr counter_field layout3[] = {
    &C::rx_bytes, &C::rx_packets, &C::rx_errors, &C::rx_dropped, &C::rx_fifo, &C::rx_frame,
    &C::rx_compressed, &C::rx_multicast, &C::tx_bytes, &C::tx_packets, &C::tx_errors,
    &C::tx_dropped, &C::tx_fifo, &C::collisions, &C::tx_carrier, &C::tx_compressed};
// 13 columns: no compressed or multicast counters, which therefore stay 0 in the record.
constexpr counter_field layout2[] = {
    &C::rx_bytes, &C::rx_packets, &C::rx_errors, &C::rx_dropped, &C::rx_fifo, &C::rx_frame,
    &C::tx_bytes, &C::tx_packets, &C::tx_errors, &C::tx_dropped, &C::tx_fifo, &C::collisions,
    &C::tx_carrier};
// 11 columns: as layout2, but without the two byte counters.
constexpr counter_field layout1[] = {
    &C::rx_packets, &C::rx_errors, &C::rx_dropped, &C::rx_fifo, &C::rx_frame, &C::tx_packets,
    &C::tx_errors, &C::tx_dropped, &C::tx_fifo, &C::collisions, &C::tx_carrier};

}  // namespace

void line_scanner::skip_space()
{
    while (pos_ < text_.size() && is_space(text_[pos_]))
        ++pos_;
}

bool line_scanner::literal_here(char c)
{
    if (pos_ < text_.size() && text_[pos_] == c) {
        ++pos_;
        return true;
    }
    return false;
}

bool line_scanner::literal(char c)
{
    // Saved before the white space, so a mismatch gives back the blanks as well as the character.
    size_t saved = pos_;
    skip_space();
    if (literal_here(c))
        return true;
    pos_ = saved;
    return false;
}

bool line_scanner::unsigned_decimal(unsigned long long &value)
{
    size_t saved = pos_;
    skip_space();
    // A "+" is accepted but a "-" is not. A sign with no digit after it fails, and the cursor
    // returns to before the blanks and the sign.
    if (pos_ < text_.size() && text_[pos_] == '+')
        ++pos_;
    size_t start = pos_;
    unsigned long long v = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9')
        v = saturating_step(v, 10, unsigned(text_[pos_++] - '0'));
    if (pos_ == start) {
        pos_ = saved;
        return false;
    }
    value = v;
    return true;
}

bool line_scanner::decimal(long long &value)
{
    size_t saved = pos_;
    skip_space();
    bool negative = false;
    if (pos_ < text_.size() && (text_[pos_] == '-' || text_[pos_] == '+'))
        negative = text_[pos_++] == '-';
    unsigned long long magnitude;
    // The digit test comes first because unsigned_decimal skips blanks and a "+" of its own;
    // without it "- 5" and "-+5" would pass as numbers.
    if (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9' &&
        unsigned_decimal(magnitude)) {
        // A magnitude of 9223372036854775808 is already above LLONG_MAX, so its negative takes
        // this branch and gets LLONG_MIN, which is the exact value. The negation below then never
        // overflows.
        if (magnitude > static_cast<unsigned long long>(LLONG_MAX))
            value = negative ? LLONG_MIN : LLONG_MAX;
        else
            value = negative ? -static_cast<long long>(magnitude)
                             : static_cast<long long>(magnitude);
        return true;
    }
    pos_ = saved;
    return false;
}

bool line_scanner::hex(unsigned long long &value, size_t width)
{
    size_t saved = pos_;
    skip_space();
    // The width counts from the first character after the blanks and includes a "0x" prefix, as in
    // scanf. With width 4, "0x1234" gives 0x12 and leaves "34" for the next read.
    size_t limit = width ? std::min(text_.size(), pos_ + width) : text_.size();
    // The prefix is skipped only when a hex digit follows it within the limit. In "0xg" the "0" is
    // read as the number 0 and the cursor stops at the "x".
    if (limit - pos_ > 2 && text_[pos_] == '0' && (text_[pos_ + 1] == 'x' || text_[pos_ + 1] == 'X') &&
        hex_value(text_[pos_ + 2]) >= 0)
        pos_ += 2;
    size_t start = pos_;
    unsigned long long v = 0;
    while (pos_ < limit && hex_value(text_[pos_]) >= 0)
        v = saturating_step(v, 16, unsigned(hex_value(text_[pos_++])));
    if (pos_ == start) {
        pos_ = saved;
        return false;
    }
    value = v;
    return true;
}

// Stops after width characters even inside a word and leaves the rest for the next call, which
// lets fixed-width columns without separators be split. On failure out is not written, so the
// caller's default survives.
bool line_scanner::word(char *out, size_t width)
{
    size_t saved = pos_;
    skip_space();
    size_t start = pos_;
    while (pos_ < text_.size() && !is_space(text_[pos_]) && pos_ - start < width)
        ++pos_;
    if (pos_ == start) {
        pos_ = saved;
        return false;
    }
    memcpy(out, text_.data() + start, pos_ - start);
    out[pos_ - start] = '\0';
    return true;
}

bool line_scanner::skip_word()
{
    size_t saved = pos_;
    skip_space();
    size_t start = pos_;
    while (pos_ < text_.size() && !is_space(text_[pos_]))
        ++pos_;
    if (pos_ == start) {
        pos_ = saved;
        return false;
    }
    return true;
}

// Skips no white space, so callers do that first. Zero digits is a failure that leaves the cursor
// in place but sets out to an empty string; out needs room for width + 1 bytes.
bool line_scanner::hex_digits(char *out, size_t width)
{
    size_t n = 0;
    while (pos_ < text_.size() && hex_value(text_[pos_]) >= 0 && n < width)
        out[n++] = text_[pos_++];
    out[n] = '\0';
    return n > 0;
}

// ---- /proc/net/dev -------------------------------------------------------------------------

int proc_dev_layout(std::string_view heading)
{
    // Tested before "bytes" because a heading with compressed counters names bytes too and would
    // otherwise be taken for layout 2.
    if (heading.find("compressed") != std::string_view::npos)
        return 3;
    if (heading.find("bytes") != std::string_view::npos)
        return 2;
    return 1;
}

int parse_proc_dev_line(std::string_view line, int layout, char (&name)[interface_name_size],
                        interface_counters &counters)
{
    counters = {};
    name[0] = '\0';
    size_t pos = 0;
    while (pos < line.size() && is_space(line[pos]))
        ++pos;
    size_t start = pos;
    while (pos < line.size() && line[pos] != ':' && !is_space(line[pos]))
        ++pos;
    size_t length = pos - start;
    bool has_colon = pos < line.size() && line[pos] == ':';
    // A name that does not fit is left empty rather than cut, and its counters are still read.
    if (has_colon && length < interface_name_size) {
        memcpy(name, line.data() + start, length);
        name[length] = '\0';
    }
    if (has_colon)
        ++pos;
    std::span<const counter_field> fields = layout == 3   ? std::span<const counter_field>(layout3)
                                            : layout == 2 ? std::span<const counter_field>(layout2)
                                                          : std::span<const counter_field>(layout1);
    // The scan starts right after the colon, so "eth0:1234" works without a blank between name and
    // first counter.
    line_scanner scan(line.substr(pos));
    int read = 0;
    for (counter_field field : fields) {
        unsigned long long value;
        // Columns are known only by position, so nothing after an unreadable one can be assigned.
        if (!scan.unsigned_decimal(value))
            break;
        counters.*field = value;
        ++read;
    }
    return read;
}

// ---- /proc/net/if_inet6 --------------------------------------------------------------------

int parse_if_inet6_line(std::string_view line, inet6_interface_address &entry)
{
    entry = {};
    line_scanner scan(line);
    int read = 0;
    // The address is 32 digits without separators; reading four at a time splits "fe800000..."
    // into "fe80", "0000" and so on. The last array byte holds the terminator.
    for (auto &group : entry.groups) {
        if (!scan.word(group, 4))
            return read;
        ++read;
    }
    unsigned *numbers[] = {&entry.index, &entry.prefix_length, &entry.scope, &entry.flags};
    // Widths belong to the entries of numbers at the same index. A prefix length printed as "40"
    // becomes 64.
    size_t widths[] = {8, 2, 2, 2};
    for (int i = 0; i < 4; ++i) {
        unsigned long long value;
        if (!scan.hex(value, widths[i]))
            return read;
        *numbers[i] = static_cast<unsigned>(value);
        ++read;
    }
    if (!scan.word(entry.name, sizeof entry.name - 1))
        return read;
    return read + 1;
}

// ---- /proc/net/route and /proc/net/ipv6_route ----------------------------------------------

int parse_ipv4_route_line(std::string_view line, ipv4_route_line &route)
{
    route = {};
    line_scanner scan(line);
    if (!scan.word(route.interface, sizeof route.interface - 1))
        return 0;
    int read = 1;
    unsigned long long h;
    long long d;
    // The mask is not in this list because its column comes only after the metric, which is also
    // why the decimal columns are read in two groups.
    uint32_t *words[] = {&route.destination, &route.gateway};
    for (uint32_t *w : words) {
        if (!scan.hex(h))
            return read;
        *w = static_cast<uint32_t>(h);
        ++read;
    }
    if (!scan.hex(h))
        return read;
    route.flags = static_cast<unsigned>(h);
    ++read;
    int *ints1[] = {&route.references, &route.use, &route.metric};
    for (int *p : ints1) {
        if (!scan.decimal(d))
            return read;
        *p = static_cast<int>(d);
        ++read;
    }
    if (!scan.hex(h))
        return read;
    route.mask = static_cast<uint32_t>(h);
    ++read;
    int *ints2[] = {&route.mtu, &route.window, &route.irtt};
    for (int *p : ints2) {
        if (!scan.decimal(d))
            return read;
        *p = static_cast<int>(d);
        ++read;
    }
    return read;
}

int parse_ipv6_route_line(std::string_view line, ipv6_route_line &route)
{
    route = {};
    line_scanner scan(line);
    unsigned long long h;
    if (!scan.word(route.destination, 32))
        return 0;
    int read = 1;
    if (!scan.hex(h))
        return read;
    route.prefix_length = static_cast<unsigned>(h);
    ++read;
    // The source address: read and not kept (not counted).
    if (!scan.skip_word())
        return read;
    if (!scan.hex(h))
        return read;
    route.source_prefix_length = static_cast<unsigned>(h);
    ++read;
    if (!scan.word(route.next_hop, 32))
        return read;
    ++read;
    // This is the column order of the line, which differs from the order of the struct's members.
    // All four are hexadecimal here, unlike the decimal counts in the IPv4 table.
    unsigned *numbers[] = {&route.metric, &route.references, &route.use, &route.flags};
    for (unsigned *p : numbers) {
        if (!scan.hex(h))
            return read;
        *p = static_cast<unsigned>(h);
        ++read;
    }
    if (!scan.word(route.interface, sizeof route.interface - 1))
        return read;
    return read + 1;
}

// ---- /proc/net/tcp and the others ----------------------------------------------------------

int parse_inet_socket_line(std::string_view line, inet_socket_line &socket)
{
    socket = {};
    line_scanner scan(line);
    unsigned long long h;
    if (!scan.decimal(socket.slot))
        return 0;
    int read = 1;
    if (!scan.literal_here(':'))
        return read;
    scan.skip_space();
    // hex_digits stops at the colon; word would take the port along with the address.
    if (!scan.hex_digits(socket.local_address, 64))
        return read;
    ++read;
    if (!scan.literal_here(':') || !scan.hex(h))
        return read;
    socket.local_port = static_cast<unsigned>(h);
    ++read;
    scan.skip_space();
    if (!scan.hex_digits(socket.remote_address, 64))
        return read;
    ++read;
    if (!scan.literal_here(':') || !scan.hex(h))
        return read;
    socket.remote_port = static_cast<unsigned>(h);
    ++read;
    if (!scan.hex(h))
        return read;
    socket.state = static_cast<unsigned>(h);
    ++read;
    if (!scan.hex(socket.transmit_queue))
        return read;
    ++read;
    if (!scan.literal_here(':') || !scan.hex(socket.receive_queue))
        return read;
    ++read;
    if (!scan.hex(h))
        return read;
    socket.timer_kind = static_cast<unsigned>(h);
    ++read;
    if (!scan.literal_here(':') || !scan.hex(socket.timer_length))
        return read;
    ++read;
    if (!scan.hex(socket.retransmits))
        return read;
    ++read;
    if (!scan.decimal(socket.uid))
        return read;
    ++read;
    if (!scan.decimal(socket.timeout))
        return read;
    ++read;
    long long inode;
    if (!scan.decimal(inode))
        return read;
    socket.inode = static_cast<unsigned long long>(inode);
    return read + 1;
}

// "0100007F" becomes the number 0x0100007F, whose bytes in memory on a little-endian machine are
// 7F 00 00 01, that is 127.0.0.1. An IPv4 address fills the first 4 bytes and the rest stay 0.
// With a wrong length is_ipv6 is left unset; with a bad digit, words already converted remain in
// address, so use neither after false.
bool inet_socket_address(const char *text, bool &is_ipv6, uint8_t (&address)[16])
{
    size_t length = strlen(text);
    memset(address, 0, sizeof address);
    if (length != 8 && length != 32)
        return false;
    is_ipv6 = length == 32;
    for (size_t word = 0; word < length / 8; ++word) {
        uint32_t value = 0;
        for (size_t i = 0; i < 8; ++i) {
            int digit = hex_value(text[word * 8 + i]);
            if (digit < 0)
                return false;
            value = value << 4 | unsigned(digit);
        }
        // The kernel prints each 32-bit word of the address as a number in its own byte order.
        memcpy(address + word * 4, &value, 4);
    }
    return true;
}

// ---- /proc/net/unix ------------------------------------------------------------------------

int parse_unix_socket_line(std::string_view line, unix_socket_line &socket)
{
    socket = {};
    // Set before any field is read, so a line that breaks off early yields an empty path at its
    // end.
    socket.path_offset = line.size();
    line_scanner scan(line);
    unsigned long long h;
    // The leading number is counted but its value is not kept; h is reused below.
    if (!scan.hex(h))
        return 0;
    int read = 1;
    if (!scan.literal_here(':'))
        return read;
    unsigned long long *wide[] = {&socket.references, &socket.protocol, &socket.flags};
    for (auto *p : wide) {
        if (!scan.hex(*p))
            return read;
        ++read;
    }
    unsigned *narrow[] = {&socket.type, &socket.state};
    for (auto *p : narrow) {
        if (!scan.hex(h))
            return read;
        *p = static_cast<unsigned>(h);
        ++read;
    }
    if (!scan.unsigned_decimal(socket.inode))
        return read;
    // The path is given as an offset, not read as a word, so blanks inside it are kept. Without a
    // path, this also skips a trailing newline and the offset equals the line's length.
    scan.skip_space();
    socket.path_offset = scan.position();
    return read + 1;
}

// ---- /proc/net/arp -------------------------------------------------------------------------

int parse_arp_line(std::string_view line, arp_cache_line &entry)
{
    entry = {};
    // These defaults last because word writes nothing when it fails.
    strcpy(entry.mask, "-");
    strcpy(entry.device, "-");
    line_scanner scan(line);
    unsigned long long h;
    if (!scan.word(entry.address, sizeof entry.address - 1))
        return 0;
    int read = 1;
    unsigned *numbers[] = {&entry.hardware_type, &entry.flags};
    for (unsigned *p : numbers) {
        // The "0x" is required here, though hex alone would take the number without it: a column
        // reading "1" ends the line, while "0x1" gives 1.
        if (!scan.literal('0') || !scan.literal_here('x') || !scan.hex(h))
            return read;
        *p = static_cast<unsigned>(h);
        ++read;
    }
    char *words[] = {entry.hardware_address, entry.mask, entry.device};
    for (char *w : words) {
        // 127 characters and the terminator fill the 128-byte arrays; the three must keep at least
        // that size.
        if (!scan.word(w, 127))
            return read;
        ++read;
    }
    return read;
}
