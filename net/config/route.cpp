// route: show the kernel's IPv4 or IPv6 routing table, or add and delete one route through
// SIOCADDRT/SIOCDELRT.
#include "runtime/applets.h"
#include "runtime/net.h"
#include "runtime/proc_net.h"
#include "runtime/route_display.h"
#include "runtime/runtime.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <net/route.h>
#include <sys/ioctl.h>

namespace {

enum : uint32_t { OPT_A = 1 << 0, OPT_n = 1 << 1, OPT_e = 1 << 2 };

struct keyword {
    const char *word;
    int code;
};

// Codes start at 1 because keyword_lookup returns 0 for no match. They stay below 0x10 so that
// these words are not taken to have an argument.
enum action_code { action_add = 1, action_delete = 2 };
enum kind_code { kind_net = 1, kind_host = 2 };

// Codes from 0x10 to 0x16 take the next word as their argument; codes with 0x20 are flags whose
// low two bits index route_option_flags.
enum option_code {
    opt_metric = 0x10,
    opt_netmask = 0x11,
    opt_gateway = 0x12,
    opt_mss = 0x13,
    opt_window = 0x14,
    opt_irtt = 0x15,
    opt_device = 0x16,
    opt_flag = 0x20,
};
// A new option with an argument needs a code inside this range, otherwise keyword_lookup leaves
// its argument to be read as the next word.
constexpr bool takes_argument(int code) { return code >= opt_metric && code <= opt_device; }

constexpr keyword actions[] = {{"add", action_add}, {"del", action_delete}, {"delete", action_delete}};
// The words begin with '#' because route_main has already rewritten "-net" and "-host" that way.
constexpr keyword kinds[] = {{"#net", kind_net}, {"#host", kind_host}};
constexpr keyword route_options[] = {
    {"metric", opt_metric}, {"netmask", opt_netmask}, {"gw", opt_gateway},
    {"gateway", opt_gateway}, {"mss", opt_mss}, {"window", opt_window},
    {"irtt", opt_irtt}, {"dev", opt_device}, {"device", opt_device},
    {"reject", opt_flag | 0}, {"mod", opt_flag | 1}, {"dyn", opt_flag | 2},
    {"reinstate", opt_flag | 3},
};
// The order must match the low bits in route_options: "dyn" is 0x22, whose low two bits are 2,
// giving RTF_DYNAMIC.
constexpr unsigned route_option_flags[] = {RTF_REJECT, RTF_MODIFIED, RTF_DYNAMIC, RTF_REINSTATE};

// The code of the word at the cursor (0 when it is not in the table, or at the end); a match
// moves the cursor past the word and, for a keyword with an argument, past that too.
template <size_t N> int keyword_lookup(const keyword (&table)[N], char **&cursor)
{
    if (!*cursor)
        return 0;
    for (const auto &k : table) {
        if (strcmp(k.word, *cursor) != 0)
            continue;
        ++cursor;
        // After such a match the argument is at cursor[-1], which is where the callers fetch it.
        // With "gw" as the last word there is no argument, and the program ends with the usage
        // text.
        if (takes_argument(k.code)) {
            if (!*cursor)
                show_usage_and_exit();
            ++cursor;
        }
        return k.code;
    }
    return 0;
}

void display_ipv6_routes();
void change_ipv4_route(int action, char **cursor);
void change_ipv6_route(int action, char **cursor);

}  // namespace

// Options come first; with no words after them the table is shown, otherwise the words are an
// action, a target and route options. The words are read in place, and argv is modified along the
// way.
int route_main(int, char **argv)
{
    // "-net" and "-host" are words of the route, not options: hide them from the option parser.
    for (char **p = argv + 1; *p; ++p)
        if (strcmp(*p, "-net") == 0 || strcmp(*p, "-host") == 0)
            (*p)[0] = '#';

    char *family = nullptr;
    uint32_t opts = parse_options(argv, "A:ne", "", &family);
    bool ipv6 = false;
    if (opts & OPT_A) {
        // The family text is looked at only when -A was given, as it is null otherwise.
        if (strcmp(family, "inet6") == 0)
            ipv6 = true;
        else if (strcmp(family, "inet") != 0)
            show_usage_and_exit();
    }
    char **cursor = argv + optind;
    // Words left after the options mean a change, and none means display. The IPv6 display takes
    // no arguments, so -n and -e affect the IPv4 one alone.
    if (!*cursor) {
        if (ipv6)
            display_ipv6_routes();
        else
            display_ipv4_routes((opts & OPT_n) ? 0xfff : 0, opts & OPT_e);
        flush_stdout_and_exit(0);
    }
    int action = keyword_lookup(actions, cursor);
    // Requiring a word after the action lets both change functions read a target without a null
    // test of their own.
    if (!action || !*cursor)
        show_usage_and_exit();
    if (ipv6)
        change_ipv6_route(action, cursor);
    else
        change_ipv4_route(action, cursor);
    return 0;
}

namespace {

// ---- the IPv6 table -------------------------------------------------------------------------

// 32 hexadecimal digits as an IPv6 address; false for anything else.
bool ipv6_from_hex(const char *hex, sockaddr_in6 &address)
{
    // The length check keeps the eight four-byte copies below inside the string. Whether the
    // characters are hexadecimal is left to inet_pton, which rejects others.
    if (strlen(hex) != 32)
        return false;
    // Eight groups of four digits, seven colons and the terminator make exactly 40. A leading
    // "fe80" becomes "fe80:", and the last group is closed by the terminator.
    char text[40];
    char *p = text;
    for (int group = 0; group < 8; ++group) {
        memcpy(p, hex + group * 4, 4);
        p += 4;
        *p++ = group < 7 ? ':' : '\0';
    }
    address = {};
    address.sin6_family = AF_INET6;
    return inet_pton(AF_INET6, text, &address.sin6_addr) == 1;
}

void display_ipv6_routes()
{
    FILE *table = fopen_or_die("/proc/net/ipv6_route", "r");
    printf("Kernel IPv6 routing table\n%-44s%-40sFlags Metric Ref    Use Iface\n", "Destination",
           "Next Hop");
    char *line = nullptr;
    size_t capacity = 0;
    ssize_t length;
    while ((length = getline(&line, &capacity, table)) >= 0) {
        std::string_view text(line, size_t(length));
        ipv6_route_line route;
        int fields = parse_ipv6_route_line(text, route);
        // A blank line is passed over, while other text that does not yield the nine fields ends
        // the program below.
        if (fields == 0 && text.find_first_not_of(" \t\n") == std::string_view::npos)
            continue;
        sockaddr_in6 destination, next_hop;
        if (fields != 9 || !ipv6_from_hex(route.destination, destination) ||
            !ipv6_from_hex(route.next_hop, next_hop))
            fatal_msg("fscanf");
        // Routes that are not up are left out of the listing.
        if (!(route.flags & RTF_UP))
            continue;
        char flags[route_flags_text_size];
        route_flags_text(flags, route.flags & 0x1050006);
        char *destination_text = ipv6_to_display(&destination, display_numeric_mask);
        char *next_hop_text = ipv6_to_display(&next_hop, display_numeric_mask);
        char with_prefix[128];
        // Address and prefix are joined first so that they can be padded as one column. The 43
        // characters plus a space match the heading's 44, as 39 plus a space match its 40.
        snprintf(with_prefix, sizeof with_prefix, "%s/%u", destination_text ? destination_text : "",
                 route.prefix_length);
        printf("%-43s %-39s %-5s %-6u %-2u %7u %-8s\n", with_prefix,
               next_hop_text ? next_hop_text : "", flags, route.metric, route.use,
               route.references, route.interface);
        // Both texts are heap copies owned by this loop. They may be null, which the printing
        // replaces with empty text and free ignores.
        free(destination_text);
        free(next_hop_text);
    }
    free(line);
    fclose(table);
}

// ---- IPv4 changes ----------------------------------------------------------------------------

// The kernel cuts a longer name to 15 characters, which could name another interface.
void refuse_long_device_name(const char *device, const char *request_name)
{
    // IFNAMSIZ is 16 including the terminator, so 15 characters pass and 16 are refused. errno is
    // set by hand so that the message reads like the kernel's own answer for an unknown device. A
    // null device passes, meaning none was named.
    if (device && strlen(device) >= IFNAMSIZ) {
        errno = ENODEV;
        fatal_errno("%s", request_name);
    }
}

// rtentry holds its addresses as plain sockaddr, which has the same size as sockaddr_in, so the
// IPv4 fields can be reached in place.
sockaddr_in *as_inet(sockaddr &address)
{
    return reinterpret_cast<sockaddr_in *>(&address);
}

void change_ipv4_route(int action, char **cursor)
{
    rtentry route;
    memset(&route, 0, sizeof route);

    // The kind is optional: without it the cursor stays put and the next word is the target. The
    // test after it catches a kind with no target.
    int kind = keyword_lookup(kinds, cursor);
    if (!*cursor)
        show_usage_and_exit();
    char *target = *cursor++;

    // A prefix length: /32 is the whole address (a host's mask), not an empty mask.
    uint32_t mask = 0;   // host order; reaches the kernel through htonl
    if (char *slash = strchr(target, '/')) {
        unsigned length = parse_uint_range(slash + 1, 0, 32);
        // Length 24 gives 0xffffff00. Length 0 is handled apart because shifting a 32-bit value by
        // 32 is undefined.
        mask = length ? ~uint32_t(0) << (32 - length) : 0;
        *slash = '\0';
    }
    int found = ipv4_from_text(target, as_inet(route.rt_dst));
    if (found < 0)
        fatal_msg("resolving %s", target);
    // The lookup returns 1 for a network address, a negative value on failure. An explicit "-net"
    // or "-host" overrides that finding, and RTF_HOST follows from the outcome.
    bool network = found == 1;
    if (kind)
        network = kind == kind_net;
    route.rt_flags = network ? RTF_UP : RTF_UP | RTF_HOST;

    const char *netmask_text = nullptr;
    char *device = nullptr;
    while (*cursor) {
        // Words are taken in whatever order they come. An unknown word returns 0 without moving
        // the cursor, so the end of the loop must either consume it as a device or exit.
        int code = keyword_lookup(route_options, cursor);
        if (code & opt_flag) {
            route.rt_flags |= route_option_flags[code & 3];
            continue;
        }
        const char *argument = code ? cursor[-1] : nullptr;
        switch (code) {
        case opt_metric:
            // The kernel stores the metric plus one in a signed 16-bit field.
            route.rt_metric = static_cast<short>(parse_uint_range(argument, 0, 32766) + 1);
            continue;
        case opt_netmask: {
            // A mask already set, by a prefix length or an earlier netmask, makes this one a usage
            // error.
            if (mask)
                show_usage_and_exit();
            sockaddr_in given{};
            if (ipv4_from_text(argument, &given) < 0)
                fatal_msg("resolving %s", argument);
            mask = ntohl(given.sin_addr.s_addr);
            // Kept for the error message below, because the mask can be judged only once all words
            // are read.
            netmask_text = argument;
            continue;
        }
        case opt_gateway: {
            // The flag doubles as the record that a gateway was given, so a second one is refused.
            // A network address is refused as well, as a next hop has to be one host.
            if (route.rt_flags & RTF_GATEWAY)
                show_usage_and_exit();
            int r = ipv4_from_text(argument, as_inet(route.rt_gateway));
            if (r < 0)
                fatal_msg("resolving %s", argument);
            if (r == 1)
                fatal_msg("gateway %s is a NETWORK", argument);
            route.rt_flags |= RTF_GATEWAY;
            continue;
        }
        case opt_mss:
            route.rt_flags |= RTF_MSS;
            route.rt_mss = parse_uint_range(argument, 64, 32768);
            continue;
        case opt_window:
            route.rt_flags |= RTF_WINDOW;
            route.rt_window = parse_uint_range(argument, 128, 2147483647);
            continue;
        case opt_irtt: {
            // Given in hundredths of a second, kept in clock ticks in a 16-bit field.
            long ticks = sysconf(_SC_CLK_TCK);
            // At 1000 ticks a second the factor is 10 and the largest argument 6553, so the
            // product is at most 65530 and fits the field. The minimum factor of 1 also covers a
            // failed sysconf, which returns -1.
            unsigned per_hundredth = ticks >= 100 ? unsigned(ticks / 100) : 1;
            route.rt_flags |= RTF_IRTT;
            route.rt_irtt = static_cast<unsigned short>(
                parse_uint_range(argument, 0, 65535 / per_hundredth) * per_hundredth);
            continue;
        }
        default:
            break;
        }
        if (!device && code == opt_device) {
            device = const_cast<char *>(argument);
            continue;
        }
        if (!device && code == 0 && !cursor[1]) {
            device = *cursor++;
            continue;
        }
        show_usage_and_exit();
    }
    // Done after the loop because "reject" may come before or after the device. The loopback
    // device is the fallback, not an override.
    if ((route.rt_flags & RTF_REJECT) && !device)
        device = const_cast<char *>("lo");
    route.rt_dev = device;
    const char *request_name = action == action_add ? "SIOCADDRT" : "SIOCDELRT";
    refuse_long_device_name(device, request_name);

    if (mask) {
        if ((route.rt_flags & RTF_HOST) && mask != ~uint32_t(0))
            fatal_msg("netmask %.8x and host route conflict", ~mask);
        uint32_t host_part = ~mask;
        if (host_part & (host_part + 1))
            fatal_msg("bogus netmask %s", netmask_text ? netmask_text : "");
        if (ntohl(as_inet(route.rt_dst)->sin_addr.s_addr) & host_part)
            fatal_msg("netmask and route address conflict");
    }
    // An added host route always gets the full mask, even when none was given. A deletion sends
    // the mask as the user gave it, or zero.
    if (action == action_add && (route.rt_flags & RTF_HOST))
        mask = ~uint32_t(0);
    sockaddr_in *genmask = as_inet(route.rt_genmask);
    genmask->sin_family = AF_INET;
    genmask->sin_addr.s_addr = htonl(mask);

    // The socket carries no traffic; it is just a handle through which the kernel takes the
    // routing request.
    int fd = socket_or_die(AF_INET, SOCK_DGRAM, 0);
    ioctl_or_die(fd, action == action_add ? SIOCADDRT : SIOCDELRT, &route, request_name);
}

// ---- IPv6 changes ----------------------------------------------------------------------------

void change_ipv6_route(int action, char **cursor)
{
    in6_rtmsg route;
    memset(&route, 0, sizeof route);
    char *target = *cursor++;
    // A target without a prefix length is a single host.
    unsigned prefix_length = 128;
    sockaddr_in6 destination{};
    // "default" leaves the destination all zero with prefix length 0, which matches every address.
    if (strcmp(target, "default") == 0) {
        prefix_length = 0;
    } else {
        if (char *slash = strchr(target, '/')) {
            prefix_length = parse_uint_range(slash + 1, 0, 128);
            *slash = '\0';
        }
        if (ipv6_from_text(target, &destination) < 0)
            fatal_msg("resolving %s", target);
    }
    route.rtmsg_dst = destination.sin6_addr;
    route.rtmsg_dst_len = static_cast<unsigned short>(prefix_length);
    // Used unless a "metric" word replaces it. Unlike the IPv4 path, the user's number is stored
    // without adding one.
    route.rtmsg_metric = 1;
    route.rtmsg_flags = prefix_length == 128 ? RTF_UP | RTF_HOST : RTF_UP;

    char *device = nullptr;
    while (*cursor) {
        int code = keyword_lookup(route_options, cursor);
        const char *argument = code ? cursor[-1] : nullptr;
        // Of the flag words just "mod" and "dyn" are accepted here. "reject", "reinstate",
        // "netmask", "mss", "window" and "irtt" match no branch and end in the usage text.
        if (code == (opt_flag | 1) || code == (opt_flag | 2)) {
            route.rtmsg_flags |= route_option_flags[code & 3];
            continue;
        }
        if (code == opt_metric) {
            route.rtmsg_metric = parse_uint(argument);
            continue;
        }
        if (code == opt_gateway) {
            if (route.rtmsg_flags & RTF_GATEWAY)
                show_usage_and_exit();
            sockaddr_in6 gateway{};
            if (ipv6_from_text(argument, &gateway) < 0)
                fatal_msg("resolving %s", argument);
            route.rtmsg_gateway = gateway.sin6_addr;
            route.rtmsg_flags |= RTF_GATEWAY;
            continue;
        }
        if (!device && code == opt_device) {
            device = const_cast<char *>(argument);
            continue;
        }
        if (!device && code == 0 && !cursor[1]) {
            device = *cursor++;
            continue;
        }
        show_usage_and_exit();
    }

    int fd = socket_or_die(AF_INET6, SOCK_DGRAM, 0);
    // The IPv6 request identifies the interface by index where the IPv4 one carries a name, so the
    // name is looked up first. Without a device the index stays 0 from the memset.
    if (device) {
        refuse_long_device_name(device, "SIOGIFINDEX");
        ifreq request;
        memset(&request, 0, sizeof request);
        // The length check above has to come first: with at most 15 characters, strncpy into 16
        // always leaves a terminator.
        strncpy(request.ifr_name, device, sizeof request.ifr_name);
        ioctl_or_die(fd, SIOCGIFINDEX, &request, "SIOGIFINDEX");
        route.rtmsg_ifindex = request.ifr_ifindex;
    }
    if (action == action_add)
        ioctl_or_die(fd, SIOCADDRT, &route, "SIOCADDRT");
    else
        ioctl_or_die(fd, SIOCDELRT, &route, "SIOCDELRT");
}

}  // namespace
