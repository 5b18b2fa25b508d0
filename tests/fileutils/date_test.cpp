// End-to-end tests of date. Every run happens inside a new user namespace, where the program has
// no right to set the clock: the host's clock is never changed, and a request to set it shows the
// "cannot set date" path. Times start from fixture files (-r) so that every result is fixed.
#include "run.h"
#include "text_support.h"

#include <ctime>
#include <gtest/gtest.h>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>

using namespace testing_support;
using namespace text_tests;

namespace {

// Runs date in the zone CST-8 (eight hours east of UTC); "REF" and "LATE" in argv name the
// fixture files: REF was changed at 2014-08-20 12:30:05 CST (04:30:05 UTC), LATE at
// 2014-08-21 04:00:00 CST (2014-08-20 20:00:00 UTC).
RunResult run_date(const PrivateTmpfs &fs, std::vector<std::string> args)
{
    std::vector<std::string> argv = {"unshare", "-U", build_path("quillon"), "date"};
    for (auto &a : args)
        argv.push_back(a == "REF" ? fs / "ref" : a == "LATE" ? fs / "late" : a);
    RunOptions options;
    options.env = {"PATH=/usr/bin:/bin", "LANG=C", "TZ=CST-8"};
    options.cwd = fs.path();
    return run_program("/usr/bin/unshare", argv, options);
}

void make_reference(const PrivateTmpfs &fs, const char *name, int year, int mon, int day, int h,
                    int m, int s)
{
    struct tm utc = {};
    utc.tm_year = year - 1900;
    utc.tm_mon = mon - 1;
    utc.tm_mday = day;
    utc.tm_hour = h;
    utc.tm_min = m;
    utc.tm_sec = s;
    const timespec times[2] = {{timegm(&utc), 0}, {timegm(&utc), 0}};
    make_file(fs / name, "", 0644);
    ASSERT_EQ(utimensat(AT_FDCWD, (fs / name).c_str(), times, 0), 0);
}

class ListTextDate : public ::testing::TestWithParam<Case> {};

TEST_P(ListTextDate, PrintsOrRefuses)
{
    const Case &c = GetParam();
    PrivateTmpfs fs;
    make_reference(fs, "ref", 2014, 8, 20, 4, 30, 5);
    make_reference(fs, "late", 2014, 8, 20, 20, 0, 0);
    RunResult r = run_date(fs, c.argv);
    EXPECT_EQ(r.out, c.out);
    if (c.err == "usage")
        EXPECT_NE(r.err.find("Usage: date"), std::string::npos) << r.err;
    else
        EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
}

const char cannot_set[] = "date: cannot set date: Operation not permitted\n";

const Case date_cases[] = {
    // Output formats.
    {{"-r", "REF"}, "", "Wed Aug 20 12:30:05 CST 2014\n", "", 0},
    {{"-r", "REF", "-I"}, "", "2014-08-20\n", "", 0},
    {{"-r", "REF", "-Idate"}, "", "2014-08-20\n", "", 0},
    {{"-r", "REF", "-Ihours"}, "", "2014-08-20T12+0800\n", "", 0},
    {{"-r", "REF", "-Iminutes"}, "", "2014-08-20T12:30+0800\n", "", 0},
    {{"-r", "REF", "-Iseconds"}, "", "2014-08-20T12:30:05+0800\n", "", 0},
    {{"-r", "REF", "-R"}, "", "Wed, 20 Aug 2014 12:30:05 +0800\n", "", 0},
    {{"-u", "-r", "REF", "-R"}, "", "Wed, 20 Aug 2014 04:30:05 UTC\n", "", 0},
    {{"-u", "-r", "REF", "-Iseconds"}, "", "2014-08-20T04:30:05UTC\n", "", 0},
    {{"-u", "-r", "REF"}, "", "Wed Aug 20 04:30:05 UTC 2014\n", "", 0},
    {{"-r", "REF", "+%f"}, "", "2014.08.20-12:30:05\n", "", 0},
    {{"-r", "REF", "+%f and more"}, "", "2014.08.20-12:30:05\n", "", 0},
    {{"-r", "REF", "+"}, "", "\n", "", 0},
    {{"-r", "REF", "+%Y%% %j"}, "", "2014% 232\n", "", 0},
    {{"-r", "REF", "+%Y", "+%m", "ignored"}, "", "2014\n", "", 0},
    // A result of any length is printed whole.
    {{"-r", "REF", "+" + std::string(3000, 'x') + "%Y%Y%Y%Y" + std::string(3000, 'y')}, "",
     std::string(3000, 'x') + "2014201420142014" + std::string(3000, 'y') + "\n", "", 0},
    {{"-r", "REF", "+%5000Y"}, "", std::string(4996, '0') + "2014\n", "", 0},
    {{"-r", "REF", "+%p"}, "", "PM\n", "", 0},
    // A conversion cut short at the end is rendered as strftime renders that format, nothing added.
    {{"-r", "REF", "+%5"}, "", "   %5\n", "", 0},
    {{"-r", "REF", "+%999999999Y"}, "", "", "date: format result too long\n", 1},
    {{"-r", "REF", "-R", "+%H"}, "", "12\n", "", 0},
    // Time texts through -d: hours, minutes and seconds start at 0, the date from the start time.
    {{"-r", "REF", "-d", "12:30", "+%f"}, "", "2014.08.20-12:30:00\n", "", 0},
    {{"-r", "REF", "-d", "1:2:3", "+%f"}, "", "2014.08.20-01:02:03\n", "", 0},
    {{"-r", "REF", "-d", "09.21-13:14:15", "+%f"}, "", "2014.09.21-13:14:15\n", "", 0},
    {{"-r", "REF", "-d", "09.21-13:14", "+%f"}, "", "2014.09.21-13:14:00\n", "", 0},
    {{"-r", "REF", "-d", "2015.09.21-13:14:15", "+%f"}, "", "2015.09.21-13:14:15\n", "", 0},
    {{"-r", "REF", "-d", "2015.09.21-13:14", "+%f"}, "", "2015.09.21-13:14:00\n", "", 0},
    {{"-r", "REF", "-d", "09211314", "+%f"}, "", "2014.09.21-13:14:00\n", "", 0},
    {{"-r", "REF", "-d", "092113142016", "+%f"}, "", "2016.09.21-13:14:00\n", "", 0},
    {{"-r", "REF", "-d", "09211314.07", "+%f"}, "", "2014.09.21-13:14:07\n", "", 0},
    {{"-r", "REF", "-d", "092113142016.07", "+%f"}, "", "2016.09.21-13:14:07\n", "", 0},
    {{"-r", "REF", "-d", "12:30"}, "", "Wed Aug 20 12:30:00 CST 2014\n", "", 0},
    {{"-d", "12:30", "+%H:%M:%S"}, "", "12:30:00\n", "", 0},
    {{"-r", "LATE", "-d", "12:30", "+%f"}, "", "2014.08.21-12:30:00\n", "", 0},
    {{"-u", "-r", "LATE", "-d", "12:30", "+%f"}, "", "2014.08.20-12:30:00\n", "", 0},
    {{"-r", "REF", "-D", "%Y%m%d", "-d", "20150102", "+%f"}, "", "2015.01.02-00:00:00\n", "", 0},
    {{"-r", "REF", "-D", "%H", "-d", "7", "+%f"}, "", "2014.08.20-07:00:00\n", "", 0},
    // A two-digit year counts from 1900: 1914 and 1916 lie before the epoch.
    {{"-r", "REF", "-d", "0820123014"}, "", "", "date: invalid date '0820123014'\n", 1},
    {{"-r", "REF", "-d", "0921131416"}, "", "", "date: invalid date '0921131416'\n", 1},
    {{"-d", "0921"}, "", "", "date: invalid date '0921'\n", 1},
    {{"-d", "09211314."}, "", "", "date: invalid date '09211314.'\n", 1},
    {{"-d", "09211314.x"}, "", "", "date: invalid date '09211314.x'\n", 1},
    {{"-d", "abc"}, "", "", "date: invalid date 'abc'\n", 1},
    {{"-d", "a:b"}, "", "", "date: invalid date 'a:b'\n", 1},
    {{"-d", ""}, "", "", "date: invalid date ''\n", 1},
    // Fields out of range are refused, never carried into the next field.
    {{"-d", "99:99"}, "", "", "date: invalid date '99:99'\n", 1},
    {{"-r", "REF", "-d", "12:61"}, "", "", "date: invalid date '12:61'\n", 1},
    {{"-r", "REF", "-d", "24:00"}, "", "", "date: invalid date '24:00'\n", 1},
    {{"-r", "REF", "-d", "1:2:60"}, "", "", "date: invalid date '1:2:60'\n", 1},
    {{"-r", "REF", "-d", "-1:30"}, "", "", "date: invalid date '-1:30'\n", 1},
    {{"-r", "REF", "-d", "09.31-12:00"}, "", "", "date: invalid date '09.31-12:00'\n", 1},
    {{"-r", "REF", "-d", "13.01-12:00"}, "", "", "date: invalid date '13.01-12:00'\n", 1},
    {{"-r", "REF", "-d", "2015.02.29-00:00"}, "", "", "date: invalid date '2015.02.29-00:00'\n", 1},
    {{"-r", "REF", "-d", "2016.02.29-23:59:59", "+%f"}, "", "2016.02.29-23:59:59\n", "", 0},
    {{"-r", "REF", "-d", "13011200"}, "", "", "date: invalid date '13011200'\n", 1},
    {{"-r", "REF", "-d", "02301200"}, "", "", "date: invalid date '02301200'\n", 1},
    {{"-r", "REF", "-d", "09211314.61"}, "", "", "date: invalid date '09211314.61'\n", 1},
    {{"-r", "REF", "-D", "%H", "-d", "25"}, "", "", "date: invalid date '25'\n", 1},
    {{"-r", "REF", "-D", "%H:%M", "-d", "x"}, "", "", "date: invalid date 'x'\n", 1},
    // Years beyond what the conversions hold.
    {{"-r", "REF", "-d", "4294969196.01.01-00:00"}, "", "", "date: invalid date '4294969196.01.01-00:00'\n", 1},
    {{"-r", "REF", "-d", "01010000999999999999"}, "", "", "date: invalid date '01010000999999999999'\n", 1},
    {{"-r", "REF", "-d", "2147483647.01.01-00:00"}, "", "", "date: invalid date '2147483647.01.01-00:00'\n", 1},
    {{"-r", "REF", "-d", "99999.12.31-00:00", "+%f"}, "", "99999.12.31-00:00:00\n", "", 0},
    // Setting the time: -s, or an operand that is no format; the time is printed all the same.
    {{"-r", "REF", "-s", "12:30", "+%f"}, "", "2014.08.20-12:30:00\n", cannot_set, 0},
    {{"-s", "12:30", "+%H:%M:%S"}, "", "12:30:00\n", cannot_set, 0},
    {{"-r", "REF", "08201230"}, "", "Wed Aug 20 12:30:00 CST 2014\n", cannot_set, 0},
    {{"-r", "REF", "082012302015.09", "+%f"}, "", "Thu Aug 20 12:30:09 CST 2015\n", cannot_set, 0},
    {{"-u", "-r", "REF", "-s", "12:30"}, "", "Wed Aug 20 12:30:00 UTC 2014\n", cannot_set, 0},
    {{"-r", "REF", "-d", "12:30", "09211314"}, "", "Wed Aug 20 12:30:00 CST 2014\n", "", 0},
    {{"0820123014"}, "", "", "date: invalid date '0820123014'\n", 1},
    {{"-I", "seconds"}, "", "", "date: invalid date 'seconds'\n", 1},
    // Errors.
    {{"-r", "missing"}, "", "", "date: can't stat 'missing': No such file or directory\n", 1},
    {{"-d", "12:00", "-s", "12:00"}, "", "", "usage", 1},
    {{"-s", "12:00", "-d", "12:00"}, "", "", "usage", 1},
    {{"-R", "-I"}, "", "", "usage", 1},
    {{"-Iseconds", "-R"}, "", "", "usage", 1},
    {{"-Ifoo"}, "", "", "usage", 1},
    {{"-Isecond"}, "", "", "usage", 1},
    {{"-q"}, "", "", "usage", 1},
};

INSTANTIATE_TEST_SUITE_P(Table, ListTextDate, ::testing::ValuesIn(date_cases));

TEST(ListTextDateNow, StartsFromTheCurrentTime)
{
    PrivateTmpfs fs;
    const time_t before = time(nullptr);
    RunResult r = run_date(fs, {"+%s"});
    const time_t after = time(nullptr);
    ASSERT_EQ(r.status, 0);
    const long printed = std::stol(r.out);
    EXPECT_GE(printed, before);
    EXPECT_LE(printed, after);
}

}  // namespace
