// linectl's parts that need no driver: the bounded record view, the command line and the mode
// word of "begin".
#include "linectl/linectl.h"
#include "linectl/record.h"

#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace linectl;

namespace {

// --- record view -----------------------------------------------------------------------------

TEST(LinectlRecord, FieldsInTheDriversByteOrder)
{
    // Laid out as the driver of this CPU does: a big-endian gateway stores 0x12345678 as 12 34 56 78.
    const uint8_t bytes[] = {0x12, 0x34, 0x56, 0x78, 0x3f, 0xc0, 0x00, 0x00, 0x03, 0x01};
    // The view reads fields in the CPU's own order, so the same ten bytes need two sets of
    // expected values below, and a fixed set would pass on one kind of CPU only.
    RecordView v(bytes);
    if constexpr (std::endian::native == std::endian::big) {
        EXPECT_EQ(v.u32(0), 0x12345678u);
        EXPECT_EQ(v.u16(2), 0x5678u);
        EXPECT_EQ(v.f32(4), 1.5f);
    } else {
        // A little-endian load puts the first byte lowest: 12 34 56 78 becomes 0x78563412, and the
        // two bytes from offset 2, 56 78, become 0x7856. The float's bytes 3f c0 00 00 become the
        // bit pattern 0x0000c03f, which bit_cast turns into the value to compare with.
        EXPECT_EQ(v.u32(0), 0x78563412u);
        EXPECT_EQ(v.u16(2), 0x7856u);
        EXPECT_EQ(v.f32(4), std::bit_cast<float>(0x0000c03fu));
    }
    // The bit-loading count is little-endian on every CPU.
    EXPECT_EQ(v.le16(8), 0x0103u);
    EXPECT_EQ(v.i8(4), 0x3f);
    // Offsets count from the start of the span, not of the array behind it, and the last byte must
    // still be readable: offset 0 of a one-byte view gives 0x3f, which is 63.
    EXPECT_EQ(RecordView(std::span<const uint8_t>(bytes + 4, 1)).i8(0), 63);
}

TEST(LinectlRecord, ReadsPastTheEndGiveZero)
{
    const uint8_t bytes[] = {1, 2, 3, 4, 5};
    RecordView v(bytes);
    uint32_t last;
    // memcpy builds the expected value from bytes 2 3 4 5 in this CPU's order, and it may read
    // from the odd address where a pointer cast may not.
    std::memcpy(&last, bytes + 1, 4);
    EXPECT_EQ(v.u32(1), last);          // fits exactly
    // Offset 2 plus 4 bytes would end at 6 in a record of 5, so the whole field reads as zero
    // rather than as its three remaining bytes.
    EXPECT_EQ(v.u32(2), 0u);
    EXPECT_EQ(v.u16(4), 0u);
    EXPECT_EQ(v.le16(4), 0u);
    EXPECT_EQ(v.u8(5), 0u);
    // Adding the field's 4 bytes to this offset wraps round to 2, which a check of the form offset
    // + 4 <= 5 would let through.
    EXPECT_EQ(v.u32(SIZE_MAX - 1), 0u);    // no wrap-around in the bounds check
    EXPECT_EQ(v.f32(4), 0.0f);
}

TEST(LinectlRecord, TextStopsAtItsFieldOrTerminator)
{
    // SHOWTIME fills offsets 0 to 7, its terminator is at 8, xyz at 9 to 11, and A to J at 12 to
    // 21.
    const char raw[] = "SHOWTIME\0xyzABCDEFGHIJ";   // a terminated text, then an unterminated one
    // The literal's own terminator is left out, giving a record of 22 bytes. With it included, the
    // read at offset 18 would stop at a NUL and no longer test the record's end.
    RecordView v({reinterpret_cast<const uint8_t *>(raw), sizeof raw - 1});
    EXPECT_EQ(v.text(0, 16), "SHOWTIME");
    EXPECT_EQ(v.text(12, 10), "ABCDEFGHIJ");
    EXPECT_EQ(v.text(12, 4), "ABCD");
    EXPECT_EQ(v.text(18, 16), "GHIJ");      // the record ends first
    EXPECT_EQ(v.text(40, 4), "");
}

TEST(LinectlRecord, FloatsShownAsIntegers)
{
    // A cast from float to int is undefined when the value does not fit, so the helper has to pick
    // results itself: fractions are cut towards zero, values out of range go to the nearest limit,
    // and NaN gives 0.
    struct {
        float in;
        int out;
    } cases[] = {
        {0.0f, 0},
        {-12.9f, -12},
        {19.99f, 19},
        {2147483520.0f, 2147483520},     // the largest float below 2^31
        {2147483648.0f, INT_MAX},
        {1e20f, INT_MAX},
        {-2147483648.0f, INT_MIN},
        {-1e20f, INT_MIN},
        {std::numeric_limits<float>::infinity(), INT_MAX},
        {-std::numeric_limits<float>::infinity(), INT_MIN},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(float_to_int(c.in), c.out) << c.in;
}

TEST(LinectlRecord, CountsBoundedByTheRecord)
{
    // A count taken from a floating-point field is cut to a whole number and held between 0 and
    // the limit passed in, here 512: 511.5 gives 511, 513 gives 512, and negatives and NaN give 0.
    struct {
        double in;
        size_t out;
    } cases[] = {
        {0, 0}, {0.99, 0}, {1, 1}, {3, 3}, {3.9, 3}, {511.5, 511}, {512, 512}, {513, 512}, {65535, 512},
        {1e300, 512}, {-1, 0}, {-1e300, 0}, {std::numeric_limits<double>::infinity(), 512},
        {-std::numeric_limits<double>::infinity(), 0}, {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(bounded_count(c.in, 512), c.out) << c.in;
}

// --- command line ----------------------------------------------------------------------------

struct Words {
    std::vector<std::string> text;
    // These point into the strings of text, so text must not change once they are taken, and a
    // copied Words would still point into the original's strings.
    std::vector<char *> ptrs;
    explicit Words(std::vector<std::string> w) : text(std::move(w))
    {
        // The loop must go by reference: a copied string would die at the end of each round and
        // leave its pointer dangling.
        for (auto &s : text)
            ptrs.push_back(s.data());
    }
};

TEST(LinectlCommandLine, TableHasEveryCommand)
{
    for (const char *name : {"begin", "end", "connect", "configure", "info", "delt", "fwversion", "driverversion",
                             "version", "help"})
        EXPECT_NE(find_command(name), nullptr) << name;
    // Only the exact name is found: no prefix, no longer word, no other letter case.
    for (const char *name : {"", "beg", "begins", "HELP", "--up", "dslstatus"})
        EXPECT_EQ(find_command(name), nullptr) << name;
}

TEST(LinectlCommandLine, OptionRecords)
{
    // The words sit at indexes 0 to 9. Parsing starts at 2, after the command, and stops at 8,
    // where "info" names the next command.
    Words w({"linectl", "begin", "--up", "--modulation", "ad", "--down", "--sra", "on", "info", "--state"});
    ParsedOptions o;
    int next = -1;
    ASSERT_EQ(parse_command_options(*find_command("begin"), w.ptrs.data(), int(w.ptrs.size()), 2, next, o),
              ParseError::none);
    EXPECT_EQ(next, 8);
    ASSERT_EQ(o.count, 3u);
    EXPECT_EQ(o.records[0].name, "--up");
    EXPECT_EQ(o.records[0].count, 0u);
    EXPECT_EQ(o.records[1].name, "--modulation");
    ASSERT_EQ(o.records[1].count, 2u);          // "--down" is not an option of begin
    EXPECT_STREQ(o.records[1].args[0], "ad");
    EXPECT_STREQ(o.records[1].args[1], "--down");
    EXPECT_EQ(o.records[2].name, "--sra");
    EXPECT_STREQ(o.records[2].args[0], "on");
}

TEST(LinectlCommandLine, Limits)
{
    // Gives every case the same start, program and command at indexes 0 and 1, so parsing begins
    // at 2. The command must be in the table, as the result of find_command is dereferenced
    // unchecked.
    auto parse = [](const char *command, std::vector<std::string> words) {
        words.insert(words.begin(), {"linectl", command});
        Words w(words);
        ParsedOptions o;
        int next;
        return parse_command_options(*find_command(command), w.ptrs.data(), int(w.ptrs.size()), 2, next, o);
    };
    // Repeats count one by one: 24 times the same option fills the limit, and one more is refused.
    std::vector<std::string> options(24, "--up");
    EXPECT_EQ(parse("connect", options), ParseError::none);
    options.push_back("--down");
    EXPECT_EQ(parse("connect", options), ParseError::too_many_options);

    std::vector<std::string> arguments{"--show"};
    arguments.insert(arguments.end(), 24, "x");
    EXPECT_EQ(parse("delt", arguments), ParseError::none);
    arguments.push_back("x");
    EXPECT_EQ(parse("delt", arguments), ParseError::too_many_arguments);
    // Each option has its own 24 arguments.
    arguments.insert(arguments.end() - 1, "--status");
    // The new option went in before the last word, so --show has 24 arguments and --status has
    // one.
    EXPECT_EQ(parse("delt", arguments), ParseError::none);

    EXPECT_EQ(parse("info", {"x", "--state"}), ParseError::argument_before_option);
    // "--state" is no option of version, so it counts as an argument with no option to belong to.
    EXPECT_EQ(parse("version", {"--state"}), ParseError::argument_before_option);
    // The name of a command ends the parse, so "help" is not taken as an argument.
    EXPECT_EQ(parse("version", {"help"}), ParseError::none);
}

// --- mode word of begin ----------------------------------------------------------------------

ModeWord mode_of(std::vector<std::string> words)
{
    words.insert(words.begin(), {"linectl", "begin"});
    Words w(words);
    ParsedOptions o;
    int next;
    // EXPECT rather than ASSERT, since ASSERT needs a function that returns void.
    EXPECT_EQ(parse_command_options(*find_command("begin"), w.ptrs.data(), int(w.ptrs.size()), 2, next, o),
              ParseError::none);
    return build_mode_word(o);
}

TEST(LinectlBeginMode, Words)
{
    // The words are sums of bits: 0x10000 is there even with no options, --up adds 0x100000, and a
    // modulation adds 0x200000 plus its own low bits, so "adl" gives 0x200000 + 0x10000 + 0x3F =
    // 0x21003F.
    struct {
        std::vector<std::string> options;
        uint32_t mode;
    } cases[] = {
        {{}, 0x10000},
        {{"--up"}, 0x110000},
        {{"--modulation", "adl"}, 0x21003F},
        {{"--modulation", "2pem"}, 0x210194},
        {{"--sra", "on", "--bitswap", "off", "--modulation", "t"}, 0xE10041},
    };
    for (const auto &c : cases) {
        ModeWord m = mode_of(c.options);
        EXPECT_EQ(m.outcome, ModeWord::send);
        EXPECT_EQ(m.value, c.mode) << std::hex << m.value;
    }
    EXPECT_EQ(mode_of({"--modulation", "tb"}).outcome, ModeWord::annex_b);
    EXPECT_EQ(mode_of({"--modulation", "xb"}).outcome, ModeWord::wrong);
    // The parser accepts a repeated option as two records; the refusal comes from build_mode_word.
    EXPECT_EQ(mode_of({"--sra", "on", "--sra", "off"}).outcome, ModeWord::wrong);
}

}  // namespace
