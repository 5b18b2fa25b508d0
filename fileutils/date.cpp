// date: prints the current time (or a given one) in a chosen format, or sets the system clock.
#include "runtime/runtime.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Bits of the option string "Rs:ud:r:I::D:", in its order.
enum : uint32_t {
    OPT_R = 1 << 0,   // RFC 822 style output
    OPT_s = 1 << 1,   // set the time described by the text
    OPT_u = 1 << 2,   // UTC
    OPT_d = 1 << 3,   // show the time described by the text
    OPT_r = 1 << 4,   // start from a file's modification time
    OPT_I = 1 << 5,   // ISO 8601 output, optional precision attached
    OPT_D = 1 << 6,   // strptime format for the time text
};

enum class iso_precision { date, hours, minutes, seconds };

struct precision_name {
    const char *name;
    iso_precision precision;
};

constexpr precision_name precision_names[] = {
    {"date", iso_precision::date},
    {"hours", iso_precision::hours},
    {"minutes", iso_precision::minutes},
    {"seconds", iso_precision::seconds},
};

void use_utc()
{
    static char utc[] = "TZ=UTC0";
    putenv(utc);
    tzset();
}

void interpret_time_text(const char *text, const char *hint, struct tm *tm);
[[noreturn]] void invalid_date(const char *text);
bool same_time(const struct tm &a, const struct tm &b);
void print_time(const char *format, const struct tm &tm);

}  // namespace

int date_main(int, char **argv)
{
    const char *time_text = nullptr;   // -s and -d share it
    const char *reference_file = nullptr;
    const char *iso_spec = nullptr;
    const char *hint = nullptr;
    const uint32_t opts = parse_options(argv, "Rs:ud:r:I::D:", "d--s:s--d:R--I:I--R", &time_text, &time_text,
                                        &reference_file, &iso_spec, &hint);
    if (opts & OPT_u)
        use_utc();

    iso_precision precision = iso_precision::date;
    if ((opts & OPT_I) && iso_spec) {
        const precision_name *found = nullptr;
        for (const precision_name &p : precision_names)
            if (std::strcmp(iso_spec, p.name) == 0)
                found = &p;
        if (!found)
            show_usage_and_exit();
        precision = found->precision;
    }

    bool set_clock = opts & OPT_s;
    const char *format = nullptr;
    if (const char *operand = argv[optind]) {   // only the first operand counts
        if (operand[0] == '+') {
            format = operand + 1;
        } else if (!time_text) {
            time_text = operand;
            set_clock = true;
        }
    }

    time_t when;
    if (opts & OPT_r) {
        struct stat st;
        stat_or_die(reference_file, &st);
        when = st.st_mtime;
    } else {
        when = time(nullptr);
    }
    struct tm tm;
    localtime_r(&when, &tm);

    if (time_text) {
        interpret_time_text(time_text, (opts & OPT_D) ? hint : nullptr, &tm);
        tm.tm_isdst = -1;
        const struct tm asked = tm;
        when = mktime(&tm);
        // A field out of range (99:99, the 31st of September) is refused, not carried into the next.
        if (when < 0 || !same_time(asked, tm))
            invalid_date(time_text);
        if (opts & OPT_u)
            use_utc();
        if (set_clock) {
            const struct timespec ts = {when, 0};
            if (clock_settime(CLOCK_REALTIME, &ts) != 0)
                warn_errno("cannot set date");
        }
    }

    std::string pattern;
    if (!format) {
        const char *zone = (opts & OPT_u) ? "%Z" : "%z";
        if (opts & OPT_I) {
            static constexpr const char *time_parts[] = {"", "T%H", "T%H:%M", "T%H:%M:%S"};
            pattern = "%Y-%m-%d";
            pattern += time_parts[static_cast<int>(precision)];
            if (precision != iso_precision::date)
                pattern += zone;
        } else if (opts & OPT_R) {
            pattern = "%a, %d %b %Y %H:%M:%S ";
            pattern += zone;
        } else {
            pattern = "%a %b %e %H:%M:%S %Z %Y";
        }
        format = pattern.c_str();
    }

    if (format[0] == '\0') {
        std::putchar('\n');
        return 0;
    }
    if (std::strncmp(format, "%f", 2) == 0)
        format = "%Y.%m.%d-%H:%M:%S";
    localtime_r(&when, &tm);
    print_time(format, tm);
    return 0;
}

namespace {

bool same_time(const struct tm &a, const struct tm &b)
{
    return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday && a.tm_hour == b.tm_hour &&
           a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
}

// The whole result, however long: the buffer grows until strftime fits. strftime's 0 means an
// empty result or a buffer too small; the format with a mark after it tells the two apart (it
// fits when the result is empty). The mark is never part of what is printed: a conversion cut
// short at the end of the format ("%5") would read it as its own.
void print_time(const char *format, const struct tm &tm)
{
    constexpr size_t largest_result = 16 << 20;   // beyond any real format; widths can ask for more
    std::string marked = format;
    marked += '.';
    std::string text(256, '\0');
    size_t length;
    while ((length = strftime(text.data(), text.size(), format, &tm)) == 0 &&
           strftime(text.data(), text.size(), marked.c_str(), &tm) == 0) {
        if (text.size() >= largest_result)
            fatal_msg("format result too long");
        text.resize(text.size() * 2);
    }
    text.resize(length);
    text += '\n';
    fwrite(text.data(), 1, text.size(), stdout);
}

// Every number must fit an int: a longer one (a year beyond any conversion) is refused before
// sscanf would wrap it. The first run of digits may carry `leading` more digits (the MMDDhhmm
// before a year).
bool numbers_fit(const char *text, int leading)
{
    constexpr int int_digits = 9;
    int digits = 0, limit = int_digits + leading;
    for (const char *p = text; *p; ++p) {
        if (*p >= '0' && *p <= '9') {
            if (++digits > limit)
                return false;
        } else if (digits > 0) {
            digits = 0;
            limit = int_digits;
        }
    }
    return true;
}

void invalid_date(const char *text)
{
    fatal_msg("invalid date '%s'", text);
}

struct colon_pattern {
    const char *format;
    int fields;
    bool has_date;   // month and day come first
    bool has_year;   // the year comes first of all
};

// Tried in this order; the first one that converts all its fields wins.
constexpr colon_pattern colon_patterns[] = {
    {"%d:%d:%d", 3, false, false},
    {"%d:%d", 2, false, false},
    {"%d.%d-%d:%d:%d", 5, true, false},
    {"%d.%d-%d:%d", 4, true, false},
    {"%d.%d.%d-%d:%d:%d", 6, true, true},
    {"%d.%d.%d-%d:%d", 5, true, true},
};

// Fills the broken-down time from the text; hours, minutes and seconds start at 0.
void interpret_time_text(const char *text, const char *hint, struct tm *tm)
{
    tm->tm_sec = tm->tm_min = tm->tm_hour = 0;
    if (hint) {
        if (!strptime(text, hint, tm))
            invalid_date(text);
        return;
    }
    bool colon_form = std::strchr(text, ':');
    if (!numbers_fit(text, colon_form ? 0 : 8))
        invalid_date(text);
    if (colon_form) {
        for (const colon_pattern &p : colon_patterns) {
            int v[6] = {};
            if (std::sscanf(text, p.format, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != p.fields)
                continue;
            int i = 0;
            if (p.has_year)
                tm->tm_year = v[i++] - 1900;
            if (p.has_date) {
                tm->tm_mon = v[i++] - 1;
                tm->tm_mday = v[i++];
            }
            tm->tm_hour = v[i++];
            tm->tm_min = v[i++];
            if (i < p.fields)
                tm->tm_sec = v[i];
            return;
        }
        invalid_date(text);
    }

    int month, day, hour, minute, year;
    int fields = std::sscanf(text, "%2d%2d%2d%2d%d", &month, &day, &hour, &minute, &year);
    if (fields < 4 || fields > 5)
        invalid_date(text);
    if (const char *point = std::strchr(text, '.')) {
        if (std::sscanf(point + 1, "%2d", &tm->tm_sec) != 1)
            invalid_date(text);
    }
    if (fields == 5)
        tm->tm_year = year >= 1900 ? year - 1900 : year;
    tm->tm_mon = month - 1;
    tm->tm_mday = day;
    tm->tm_hour = hour;
    tm->tm_min = minute;
}

}  // namespace
