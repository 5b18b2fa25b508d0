// The option parser: getopt drives the scan, one record per option letter says what each
// occurrence does, and the rules add counts, implications, exclusions, lists and counters.
#include "runtime/runtime.h"

#include <cctype>
#include <cstring>
#include <getopt.h>

uint32_t option_mask;

namespace {

constexpr int max_options = 32;   // one bit of the result each

struct option_record {
    char letter;
    bool is_list;
    uint32_t on;
    uint32_t off;
    uint32_t incompatible;
    uint32_t requires_any;
    void *destination;   // char ** or, for a list option, list_node **
    int *counter;
};

struct parser {
    option_record records[max_options];
    int count = 0;
    uint32_t result = 0;
    uint32_t required = 0;
    int min_args = 0;
    int max_args = -1;
    bool first_is_cluster = false;
    bool all_are_clusters = false;

    option_record *find(int letter)
    {
        for (int i = 0; i < count; ++i)
            if (records[i].letter == letter)
                return &records[i];
        return nullptr;
    }
    uint32_t bit(const option_record *r) const { return 1u << (r - records); }

    void build(const char *optstring, va_list &args);
    void read_rules(const char *rules, va_list &args);
    void occur(int letter, char *argument);
};

void parser::build(const char *optstring, va_list &args)
{
    const char *p = optstring;
    if (*p == '+' || *p == '-')
        ++p;
    while (*p) {
        char letter = *p++;
        bool takes_argument = *p == ':';
        while (*p == ':')
            ++p;
        if (count == max_options)
            continue;   // letters past the 32nd get no record: giving one is a usage error
        option_record &r = records[count];
        r = {};
        r.letter = letter;
        r.on = 1u << count;
        if (takes_argument)
            r.destination = va_arg(args, void *);
        ++count;
    }
}

void parser::read_rules(const char *rules, va_list &args)
{
    const char *p = rules;
    while (*p) {
        if (*p == ':') {
            ++p;
            continue;
        }
        if (*p == '?') {
            if (isdigit(static_cast<unsigned char>(p[1]))) {
                max_args = p[1] - '0';
                p += 2;
            } else {
                ++p;
            }
            continue;
        }
        if (*p == '-') {
            if (isdigit(static_cast<unsigned char>(p[1]))) {
                min_args = p[1] - '0';
                p += 2;
            } else if (p[1] == '-') {
                first_is_cluster = true;
                p += 2;
            } else {
                all_are_clusters = true;
                ++p;
            }
            continue;
        }
        if (*p == '=' && isdigit(static_cast<unsigned char>(p[1]))) {
            min_args = max_args = p[1] - '0';
            p += 2;
            continue;
        }

        const char letter = *p;
        option_record *r = find(letter);
        if (p[1] == ':' && p[2] == ':') {   // X:: collects its arguments in a list
            if (r)
                r->is_list = true;
            p += 3;
            continue;
        }
        if (p[1] == ':' || p[1] == '\0') {  // X alone joins the required set
            if (r)
                required |= bit(r);
            ++p;
            continue;
        }
        if (p[1] == '-' && (p[2] == ':' || p[2] == '\0')) {   // X- is on from the start
            if (r) {
                result |= bit(r);
                r->incompatible |= bit(r);
            }
            p += 2;
            continue;
        }
        ++p;
        if (*p == letter) {   // XX counts occurrences
            if (r)
                r->counter = va_arg(args, int *);
            ++p;
        }
        uint32_t dummy = 0;
        uint32_t *set = r ? &r->on : &dummy;
        for (; *p && *p != ':'; ++p) {
            if (!r)
                continue;
            if (*p == '-') {
                set = set == &r->off ? &r->incompatible : &r->off;
            } else if (*p == '?') {
                set = &r->requires_any;
            } else if (option_record *other = find(*p)) {
                *set |= bit(other);
            }
        }
    }
}

void parser::occur(int letter, char *argument)
{
    option_record *r = letter == '?' ? nullptr : find(letter);
    if (!r || (result & r->incompatible))
        show_usage_and_exit();
    const uint32_t both = r->on & r->off;
    result &= ~(r->off & ~r->on);
    result |= r->on & ~r->off;
    result ^= both;
    if (r->counter)
        ++*r->counter;
    if (r->is_list) {
        if (r->destination)
            list_append(static_cast<list_node **>(r->destination), argument);
    } else if (r->destination) {
        *static_cast<char **>(r->destination) = argument;
    }
}

}  // namespace

uint32_t parse_options(char **argv, const char *optstring, const char *rules, ...)
{
    int argc = 0;
    while (argv[argc])
        ++argc;

    parser p;
    va_list args;
    va_start(args, rules);
    p.build(optstring, args);
    p.read_rules(rules ? rules : "", args);
    va_end(args);

    if (p.first_is_cluster && argc > 1 && argv[1][0] != '\0' && argv[1][0] != '-')
        argv[1] = asprintf_or_die("-%s", argv[1]);

    // optind 0 makes the C library start afresh (and leaves it at 1 before the first argument),
    // also when an earlier scan in this process stopped part-way through a cluster.
    optind = 0;
    char *last_argument = nullptr;
    int c;
    while ((c = getopt(argc, argv, optstring)) != -1) {
        if (optarg)
            last_argument = optarg;
        p.occur(c, optarg);
    }

    // Letters in clusters have no arguments of their own: they get the last one scanned.
    if (p.all_are_clusters)
        for (int i = optind; i < argc; ++i)
            for (const char *letter = argv[i]; *letter; ++letter)
                p.occur(static_cast<unsigned char>(*letter), last_argument);

    for (int i = 0; i < p.count; ++i) {
        const option_record &r = p.records[i];
        if (r.requires_any && (p.result & (1u << i)) && !(p.result & r.requires_any))
            show_usage_and_exit();
    }
    if (p.required && !(p.result & p.required))
        show_usage_and_exit();
    const int operands = argc - optind;
    if (operands < p.min_args || (p.max_args >= 0 && operands > p.max_args))
        show_usage_and_exit();

    option_mask = p.result;
    return p.result;
}
