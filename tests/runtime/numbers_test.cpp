// The fatal number parsers with their two messages, and the strict conversions.
#include "runtime/runtime.h"
#include "run.h"

#include <cerrno>
#include <climits>
#include <gtest/gtest.h>

using namespace testing_support;

namespace {

// Checks number parsing at two levels. The fatal parsers print a message and exit, so each case
// runs in a child that prints the value it got, and a row expects either a value with status 0 or
// a message with status 1. The strict conversions report through errno and an end pointer instead,
// so they run directly, once with an end pointer and once without, and both calls must agree.
struct ParseCase {
    const char *text;
    int kind;   // 0 parse_uint, 1 parse_uint16, 2 parse_nonneg_int, 3 range 10..20
    std::string out;
    std::string err;
};

class ParseUint : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseUint, ValueOrMessage)
{
    const ParseCase &c = GetParam();
    RunResult r = run_in_child([&] {
        running_applet_name = "app";
        // Wide enough for the result of each parser, so that a single format can print them all.
        unsigned long long v = 0;
        switch (c.kind) {
        case 0: v = parse_uint(c.text); break;
        case 1: v = parse_uint16(c.text); break;
        case 2: v = static_cast<unsigned long long>(parse_nonneg_int(c.text)); break;
        default: v = parse_uint_range(c.text, 10, 20); break;
        }
        printf("%llu", v);
        return 0;
    });
    EXPECT_EQ(r.out, c.out) << c.text;
    EXPECT_EQ(r.err, c.err) << c.text;
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1) << c.text;
}

// The two messages separate bad text from bad size. 4294967296 is well formed but one above the
// 32-bit maximum, so it gets the range message. 99999999999999999999 does not fit even 64 bits and
// counts as an invalid number. "007" is read as decimal 7, and signs and blanks are refused on
// either side.
INSTANTIATE_TEST_SUITE_P(
    Runtime, ParseUint,
    testing::Values(ParseCase{"12", 0, "12", ""}, ParseCase{"0", 0, "0", ""},
                    ParseCase{"4294967295", 0, "4294967295", ""},
                    ParseCase{"007", 0, "7", ""},
                    ParseCase{"+12", 0, "", "app: invalid number '+12'\n"},
                    ParseCase{" 12", 0, "", "app: invalid number ' 12'\n"},
                    ParseCase{"12x", 0, "", "app: invalid number '12x'\n"},
                    ParseCase{"12 ", 0, "", "app: invalid number '12 '\n"},
                    ParseCase{"", 0, "", "app: invalid number ''\n"},
                    ParseCase{"-1", 0, "", "app: invalid number '-1'\n"},
                    ParseCase{"99999999999999999999", 0, "",
                              "app: invalid number '99999999999999999999'\n"},
                    ParseCase{"4294967296", 0, "",
                              "app: number 4294967296 is not in 0..4294967295 range\n"},
                    ParseCase{"65535", 1, "65535", ""},
                    ParseCase{"65536", 1, "", "app: number 65536 is not in 0..65535 range\n"},
                    ParseCase{"2147483648", 2, "",
                              "app: number 2147483648 is not in 0..2147483647 range\n"},
                    ParseCase{"9", 3, "", "app: number 9 is not in 10..20 range\n"},
                    ParseCase{"20", 3, "20", ""}));

TEST(ParseUint, KeepsTheCallersErrno)
{
    // A success must leave the caller's errno alone, whereas the strict conversions set it to 0.
    errno = EBADF;
    EXPECT_EQ(parse_uint("12"), 12u);
    EXPECT_EQ(errno, EBADF);
}

// The error field has three outcomes: 0 when the whole text was used, EINVAL when a usable value
// is followed by something else, and ERANGE when there is no usable value.
struct StrictCase {
    const char *text;
    int base;
    bool is_signed;
    long value;      // -1 with ERANGE means all ones
    int error;
    int end;         // offset of the end pointer, -1: not checked
};

class StrictConversion : public testing::TestWithParam<StrictCase> {};

TEST_P(StrictConversion, ClassifiesWhatRemains)
{
    const StrictCase &c = GetParam();
    char *end = nullptr;
    errno = EBADF;
    // All ones, the unsigned failure value, becomes -1 when cast to long, so one expected field
    // serves both conversions.
    long value = c.is_signed ? strict_strtol(c.text, &end, c.base)
                             : static_cast<long>(strict_strtou(c.text, &end, c.base));
    EXPECT_EQ(errno, c.error) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
    if (c.end >= 0) {
        EXPECT_EQ(end - c.text, c.end) << c.text;
    }
    // Without an end pointer the result is the same.
    errno = EBADF;
    // errno was set again just before, because the first call has already replaced the marker.
    long again = c.is_signed ? strict_strtol(c.text, nullptr, c.base)
                             : static_cast<long>(strict_strtou(c.text, nullptr, c.base));
    EXPECT_EQ(again, value);
    EXPECT_EQ(errno, c.error);
}

// "12,3" stops at the comma, giving 12, EINVAL and offset 2, so a caller can go on from there. A
// letter straight after the digits, as in "12x", spoils the number instead and gives ERANGE.
// Overflow outranks a trailing separator, and a minus sign is accepted only by the signed
// conversion and only before a digit.
INSTANTIATE_TEST_SUITE_P(
    Runtime, StrictConversion,
    testing::Values(StrictCase{"12", 10, false, 12, 0, 2}, StrictCase{"12 ", 10, false, 12, EINVAL, 2},
                    StrictCase{"12,3", 10, false, 12, EINVAL, 2},
                    StrictCase{"12x", 10, false, -1, ERANGE, -1},
                    StrictCase{"", 10, false, -1, ERANGE, -1},
                    StrictCase{"-1", 10, false, -1, ERANGE, -1},
                    StrictCase{" 1", 10, false, -1, ERANGE, -1},
                    StrictCase{"x", 10, false, -1, ERANGE, -1},
                    StrictCase{"ff", 16, false, 255, 0, 2},
                    StrictCase{"99999999999999999999", 10, false, -1, ERANGE, -1},
                    StrictCase{"99999999999999999999,", 10, false, -1, ERANGE, -1},
                    StrictCase{"-5", 10, true, -5, 0, 2},
                    StrictCase{"-", 10, true, -1, ERANGE, -1},
                    StrictCase{"-x", 10, true, -1, ERANGE, -1},
                    StrictCase{"+5", 10, true, -1, ERANGE, -1},
                    StrictCase{"7:", 10, true, 7, EINVAL, 1}));

}  // namespace
