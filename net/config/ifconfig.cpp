// ifconfig: show the network interfaces with their addresses, flags and counters, or change one
// interface through the keyword table below (each keyword names its socket ioctl and how its
// argument is read).
#include "runtime/applets.h"
#include "runtime/link_types.h"
#include "runtime/net.h"
#include "runtime/proc_net.h"
#include "runtime/runtime.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

int display_interfaces(bool all);
int display_one_interface(const char *name);
void configure_interface(char **words);

}  // namespace

// Chooses by the number of words left after an optional -a: none lists interfaces, one shows that
// interface, more change it. Configuration errors end the program inside configure_interface, so
// reaching the final return means success.
int ifconfig_main(int, char **argv)
{
    char **arg = argv + 1;
    bool all = false;
    if (*arg && strcmp(*arg, "-a") == 0) {
        all = true;
        ++arg;
    }
    if (!*arg)
        return display_interfaces(all);
    if (!arg[1])
        return display_one_interface(arg[0]);
    configure_interface(arg);
    return 0;
}

namespace {

// ---- the interface record --------------------------------------------------------------------

struct device_map {
    unsigned long mem_start, mem_end;
    unsigned short base_addr;
    unsigned char irq, dma, port;
};

// Everything known about one interface, gathered in steps: the counters from /proc/net/dev, the
// rest from examine_interface. It is created in zeroed memory without a constructor, so it must
// stay plain data, and zero must remain a valid "not known" for its fields.
struct interface_record {
    char name[interface_name_size];
    int hardware_type;
    uint16_t flags;
    // A queue length of -1 means that the kernel gave none; zero is a real length.
    int metric, mtu, tx_queue_length;
    device_map map;
    sockaddr address, destination, broadcast, netmask;
    bool has_address;
    uint8_t hardware_address[32];
    // Set only for interfaces listed in /proc/net/dev; without it the counter lines are left out.
    bool statistics_valid;
    interface_counters counters;
};

// Records kept sorted by name in byte order.
struct interface_list {
    std::vector<interface_record *> records;

    // Returns the record of that name or inserts an empty one where the binary search ended, which
    // keeps the order without a later sort. Both sources of names go through here, so an interface
    // found in each gets one record. Byte order puts "eth10" before "eth2".
    interface_record *find_or_create(const char *name)
    {
        auto at = std::lower_bound(records.begin(), records.end(), name,
                                   [](const interface_record *r, const char *n) {
                                       return strcmp(r->name, n) < 0;
                                   });
        if (at != records.end() && strcmp((*at)->name, name) == 0)
            return *at;
        // The vector stores pointers, so a record keeps its address when later insertions move the
        // elements. The records live until the process ends.
        auto *record = static_cast<interface_record *>(zalloc_or_die(sizeof(interface_record)));
        copy_string_bounded(record->name, name, sizeof record->name);
        records.insert(at, record);
        return record;
    }
};

// ---- /proc/net/dev ---------------------------------------------------------------------------

// Reads the counters of every interface (or only up to `wanted`); false after a read error.
// Missing file: a warning, and the list comes from SIOCGIFCONF alone.
bool read_proc_dev(interface_list &list, const char *wanted, bool &opened)
{
    opened = false;
    FILE *file = fopen("/proc/net/dev", "r");
    if (!file) {
        warn_errno("warning: cannot open %s, limiting output", "/proc/net/dev");
        return true;
    }
    opened = true;
    char *line = nullptr;
    size_t capacity = 0;
    ssize_t length;
    int layout = 1;
    // The first two lines are headings. The first is skipped; the second shows which columns this
    // kernel prints and must be read before any data line can be parsed.
    for (int number = 0; (length = getline(&line, &capacity, file)) >= 0; ++number) {
        std::string_view text(line, size_t(length));
        if (number == 0)
            continue;
        if (number == 1) {
            layout = proc_dev_layout(text);
            continue;
        }
        char name[interface_name_size];
        interface_counters counters;
        parse_proc_dev_line(text, layout, name, counters);
        interface_record *record = list.find_or_create(name);
        record->counters = counters;
        record->statistics_valid = true;
        // Stops once the wanted interface has been read. Records of the interfaces before it are
        // in the list by then as well.
        if (wanted && strcmp(name, wanted) == 0)
            break;
    }
    // getline returns a negative value both at the end of the file and after an error, so the
    // stream has to be asked which one it was.
    bool ok = !ferror(file);
    if (!ok)
        warn_errno("/proc/net/dev");
    free(line);
    fclose(file);
    return ok;
}

// ---- SIOCGIFCONF -----------------------------------------------------------------------------

constexpr int ifconf_first_entries = 30;   // grown by 10 entries while the kernel fills it all

// Adds the interfaces that have an IPv4 address. This brings in alias names such as "eth0:1",
// which /proc/net/dev does not list; names already known are found and left unchanged.
bool read_configured_interfaces(interface_list &list)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        warn_errno("error: no inet socket available");
        return false;
    }
    ifconf request{};
    int entries = ifconf_first_entries;
    char *buffer = nullptr;
    bool ok = true;
    for (;;) {
        size_t size = sizeof(ifreq) * size_t(entries);
        buffer = static_cast<char *>(realloc_or_die(buffer, size));
        // Set anew on each pass, because the kernel replaces the buffer size with the number of
        // bytes it wrote.
        request.ifc_len = int(size);
        request.ifc_buf = buffer;
        if (ioctl(fd, SIOCGIFCONF, &request) < 0) {
            warn_errno("SIOCGIFCONF");
            ok = false;
            break;
        }
        // The kernel does not report a list that was cut, so only unused space proves that it is
        // complete. Exactly 30 interfaces fill the first buffer and cause a second pass with room
        // for 40.
        if (size_t(request.ifc_len) < size)
            break;
        entries += 10;
    }
    if (ok) {
        int count = request.ifc_len / int(sizeof(ifreq));
        for (int i = 0; i < count; ++i) {
            char name[interface_name_size];
            copy_string_bounded(name, request.ifc_req[i].ifr_name, sizeof name);
            list.find_or_create(name);
        }
    }
    free(buffer);
    close(fd);
    return ok;
}

// ---- examining an interface ------------------------------------------------------------------

void set_request_name(ifreq &request, const char *name)
{
    // The answers of the different ioctls share a union behind the name, so clearing it keeps one
    // answer from leaking into the next request.
    memset(&request, 0, sizeof request);
    copy_string_bounded(request.ifr_name, name, sizeof request.ifr_name);
}

// Fills the record with one ioctl per property. Only a failure to read the flags counts as a
// missing interface and returns false; the other queries may fail on some devices and then leave a
// zero or, for the queue length, -1.
bool examine_interface(int fd, interface_record &record)
{
    ifreq request;
    set_request_name(request, record.name);
    // A longer name would be cut by the kernel and could name another interface.
    int failure = strlen(record.name) >= IFNAMSIZ ? ENODEV : 0;
    if (!failure && ioctl(fd, SIOCGIFFLAGS, &request) < 0)
        failure = errno;
    if (failure) {
        warn_msg("%s: error fetching interface information: %s", record.name,
                 failure == ENODEV ? "Device not found" : strerror(failure));
        return false;
    }
    // The kernel's field is a signed short; the unsigned type keeps bit 15 from being extended
    // into a negative number.
    record.flags = static_cast<uint16_t>(request.ifr_flags);

    set_request_name(request, record.name);
    if (ioctl(fd, SIOCGIFHWADDR, &request) >= 0) {
        // Only the first 8 bytes are taken; the rest of the 32-byte field stays zero.
        memcpy(record.hardware_address, request.ifr_hwaddr.sa_data, 8);
        record.hardware_type = request.ifr_hwaddr.sa_family;
    }
    set_request_name(request, record.name);
    record.metric = ioctl(fd, SIOCGIFMETRIC, &request) >= 0 ? request.ifr_metric : 0;
    set_request_name(request, record.name);
    record.mtu = ioctl(fd, SIOCGIFMTU, &request) >= 0 ? request.ifr_mtu : 0;
    set_request_name(request, record.name);
    if (ioctl(fd, SIOCGIFMAP, &request) >= 0) {
        record.map = {request.ifr_map.mem_start, request.ifr_map.mem_end,
                      request.ifr_map.base_addr, request.ifr_map.irq,
                      request.ifr_map.dma,       request.ifr_map.port};
    }
    set_request_name(request, record.name);
    record.tx_queue_length = ioctl(fd, SIOCGIFTXQLEN, &request) >= 0 ? request.ifr_qlen : -1;

    set_request_name(request, record.name);
    // The family selects the IPv4 address. It has to be set after set_request_name, which clears
    // it.
    request.ifr_addr.sa_family = AF_INET;
    // The peer, broadcast and mask queries are made only when there is an address, and
    // show_interface prints them under the same condition.
    if (ioctl(fd, SIOCGIFADDR, &request) >= 0) {
        record.has_address = true;
        record.address = request.ifr_addr;
        struct optional_address {
            unsigned long request;
            sockaddr interface_record::*field;
        };
        // Pairs each ioctl with the record field that receives its answer. A query that fails
        // leaves its field zeroed.
        static constexpr optional_address more[] = {
            {SIOCGIFDSTADDR, &interface_record::destination},
            {SIOCGIFBRDADDR, &interface_record::broadcast},
            {SIOCGIFNETMASK, &interface_record::netmask},
        };
        for (const auto &m : more) {
            set_request_name(request, record.name);
            request.ifr_addr.sa_family = AF_INET;
            if (ioctl(fd, m.request, &request) >= 0)
                record.*m.field = request.ifr_addr;
        }
    }
    return true;
}

// ---- showing an interface --------------------------------------------------------------------

struct flag_name {
    uint16_t bit;
    const char *name;
};
// In display order.
constexpr flag_name flag_names[] = {
    {IFF_UP, "UP"},           {IFF_BROADCAST, "BROADCAST"}, {IFF_DEBUG, "DEBUG"},
    {IFF_LOOPBACK, "LOOPBACK"}, {IFF_POINTOPOINT, "POINTOPOINT"}, {IFF_NOTRAILERS, "NOTRAILERS"},
    {IFF_RUNNING, "RUNNING"}, {IFF_NOARP, "NOARP"},         {IFF_PROMISC, "PROMISC"},
    {IFF_ALLMULTI, "ALLMULTI"}, {IFF_SLAVE, "SLAVE"},       {IFF_MASTER, "MASTER"},
    {IFF_MULTICAST, "MULTICAST"},
};

// Indexed by the port number of the device map; show_interface prints "unknown" for a number
// beyond the end.
constexpr const char *media_names[] = {"unknown", "10base2", "10baseT", "AUI",
                                       "100baseT", "100baseTX", "100baseFX"};

// The IPv6 addresses of /proc/net/if_inet6, read once and ordered by interface name (file order
// kept within one name), so that showing many interfaces stays linear.
struct inet6_table {
    bool loaded = false;
    std::vector<inet6_interface_address> entries;

    void load()
    {
        // Set before the file is opened, so a system without IPv6 tries the missing file once and
        // not again for each interface.
        loaded = true;
        FILE *file = fopen("/proc/net/if_inet6", "r");
        if (!file)
            return;
        char *line = nullptr;
        size_t capacity = 0;
        ssize_t length;
        while ((length = getline(&line, &capacity, file)) >= 0) {
            inet6_interface_address entry;
            if (parse_if_inet6_line(std::string_view(line, size_t(length)), entry) == 13)
                entries.push_back(entry);
        }
        free(line);
        fclose(file);
        // show_inet6_addresses searches by bisection with the same strcmp order, so the two
        // comparisons must be changed together.
        std::stable_sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) {
            return strcmp(a.name, b.name) < 0;
        });
    }
};

// Looks at the upper four bits of the low byte only, so 0x20 and 0x21 both read "Link".
const char *scope_name(unsigned scope)
{
    switch (scope & 0xf0) {
    case 0x00:
        return "Global";
    case 0x10:
        return "Host";
    case 0x20:
        return "Link";
    case 0x40:
        return "Site";
    case 0x80:
        return "Compat";
    default:
        return "Unknown";
    }
}

// Finds the block of entries with this interface name and prints a line for each. The table is
// loaded on the first call and reused by later ones.
void show_inet6_addresses(inet6_table &table, const char *name)
{
    if (!table.loaded)
        table.load();
    auto [first, last] = std::equal_range(
        table.entries.begin(), table.entries.end(), name, [](const auto &a, const auto &b) {
            // equal_range calls the comparison both ways round, name against entry and entry
            // against name; the type of the first argument tells which one this is.
            if constexpr (std::is_same_v<std::decay_t<decltype(a)>, const char *>)
                return strcmp(a, b.name) < 0;
            else
                return strcmp(a.name, b) < 0;
        });
    for (auto e = first; e != last; ++e) {
        char text[48];
        // The groups are joined with colons so that inet_pton can read them: eight groups of four
        // digits and seven colons take 39 characters, which fit in the buffer.
        snprintf(text, sizeof text, "%s:%s:%s:%s:%s:%s:%s:%s", e->groups[0], e->groups[1],
                 e->groups[2], e->groups[3], e->groups[4], e->groups[5], e->groups[6], e->groups[7]);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        if (inet_pton(AF_INET6, text, &address.sin6_addr) != 1)
            continue;
        char *shown = ipv6_to_display(&address, display_numeric_mask);
        printf("          inet6 addr: %s/%d Scope:%s\n", shown ? shown : "", int(e->prefix_length),
               scope_name(e->scope));
        free(shown);
    }
}

// Prints the exact count and a rounded-down one in binary units. The text starts with "X" because
// the caller has already printed the "R" or "T".
void print_byte_count(uint64_t count)
{
    static constexpr const char *units[] = {"", "Ki", "Mi", "Gi", "Ti"};
    uint64_t whole = count;
    unsigned tenths = 0;
    int unit = 0;
    // The tenths come from the remainder of the last division and are cut, not rounded. 1536 gives
    // 1.5 KiB; 1234567 gives 1205 and then 1, with a remainder of 181, so 1.1 MiB. The loop stops
    // at Ti, the last unit of the table.
    while (whole >= 1024 && unit < 4) {
        tenths = unsigned((whole % 1024) * 10 / 1024);
        whole /= 1024;
        ++unit;
    }
    printf("X bytes:%llu (%llu.%u %sB)", static_cast<unsigned long long>(count),
           static_cast<unsigned long long>(whole), tenths, units[unit]);
}

bool is_compressing_type(int type)
{
    return type == ARPHRD_CSLIP || type == ARPHRD_CSLIP6;
}

// The format must contain exactly one %s. The family's display function returns text that is freed
// here; when it returns null, an empty string is printed.
void show_family_address(const char *format, const sockaddr &address)
{
    const address_family &family = address_family_by_number(address.sa_family);
    char *text = family.display(&address);
    printf(format, text ? text : "");
    free(text);
}

// Prints the whole block of one interface from its record, asking the kernel for nothing more
// except the IPv6 table, which is passed in so that it is read once per run.
void show_interface(const interface_record &r, inet6_table &inet6)
{
    const hardware_type &hw = hardware_type_by_number(r.hardware_type);
    // The name is padded to 9 columns and cut at 16 characters.
    printf("%-9.16s Link encap:%s  ", r.name, hw.title);
    if (hw.format) {
        bool all_zero = true;
        for (int i = 0; i < hw.address_length; ++i)
            all_zero = all_zero && r.hardware_address[i] == 0;
        // An address of zeros is left out only for types that ask for it; for other types it is
        // printed like any other address.
        if (!(all_zero && hw.hide_all_zero)) {
            char text[hardware_text_size];
            hw.format(r.hardware_address, text);
            printf("HWaddr %s  ", text);
        }
    }
    if (r.flags & IFF_PORTSEL) {
        // The port comes from the driver, so it is checked against the table size before it is
        // used as an index.
        printf("Media:%s", r.map.port < std::size(media_names) ? media_names[r.map.port] : "unknown");
        if (r.flags & IFF_AUTOMEDIA)
            printf("(auto)");
    }
    printf("\n");

    if (r.has_address) {
        const address_family &family = address_family_by_number(r.address.sa_family);
        char *text = family.display(&r.address);
        printf("          %s addr:%s ", family.name, text ? text : "");
        free(text);
        if (r.flags & IFF_POINTOPOINT)
            show_family_address(" P-t-P:%s ", r.destination);
        if (r.flags & IFF_BROADCAST)
            show_family_address(" Bcast:%s ", r.broadcast);
        // The mask ends the address line, so it is printed whatever the flags say.
        show_family_address(" Mask:%s\n", r.netmask);
    }
    show_inet6_addresses(inet6, r.name);

    printf("          ");
    if (r.flags == 0)
        printf("[NO FLAGS] ");
    for (const auto &f : flag_names)
        if (r.flags & f.bit)
            printf("%s ", f.name);
    // The kernel reports 0 for a metric that was not set, which is shown as the default of 1.
    printf(" MTU:%d  Metric:%d\n", r.mtu, r.metric ? r.metric : 1);

    if (r.statistics_valid) {
        const interface_counters &c = r.counters;
        // uint64_t may be unsigned long, which does not match %llu, so the values are converted
        // before they reach printf.
        auto u = [](uint64_t v) { return static_cast<unsigned long long>(v); };
        printf("          RX packets:%llu errors:%llu dropped:%llu overruns:%llu frame:%llu\n",
               u(c.rx_packets), u(c.rx_errors), u(c.rx_dropped), u(c.rx_fifo), u(c.rx_frame));
        if (is_compressing_type(r.hardware_type))
            printf("             compressed:%llu\n", u(c.rx_compressed));
        printf("          TX packets:%llu errors:%llu dropped:%llu overruns:%llu carrier:%llu\n",
               u(c.tx_packets), u(c.tx_errors), u(c.tx_dropped), u(c.tx_fifo), u(c.tx_carrier));
        printf("          collisions:%llu ", u(c.collisions));
        if (is_compressing_type(r.hardware_type))
            printf("compressed:%llu ", u(c.tx_compressed));
        if (r.tx_queue_length != -1)
            printf("txqueuelen:%d ", r.tx_queue_length);
        printf("\n          R");
        print_byte_count(c.rx_bytes);
        printf("  T");
        print_byte_count(c.tx_bytes);
        printf("\n");
    }

    // Devices without hardware resources have zeros in the whole map, and this line is then left
    // out.
    if (r.map.irq || r.map.mem_start || r.map.base_addr || r.map.dma) {
        printf("          ");
        if (r.map.irq)
            printf("Interrupt:%d ", r.map.irq);
        if (r.map.base_addr >= 0x100)
            printf("Base address:0x%lx ", static_cast<unsigned long>(r.map.base_addr));
        if (r.map.mem_start)
            printf("Memory:%lx-%lx ", r.map.mem_start, r.map.mem_end);
        if (r.map.dma)
            printf("DMA chan:%x ", r.map.dma);
        printf("\n");
    }
    printf("\n");
}

// Collects names from /proc/net/dev first and then from SIOCGIFCONF, and examines and prints them
// in name order. Interfaces that are down are shown only with -a. The first interface that cannot
// be examined ends the listing with status 1.
int display_interfaces(bool all)
{
    interface_list list;
    bool opened;
    if (!read_proc_dev(list, nullptr, opened))
        return 1;
    if (!read_configured_interfaces(list))
        return 1;
    int fd = socket_or_die(AF_INET, SOCK_DGRAM, 0);
    inet6_table inet6;
    for (interface_record *record : list.records) {
        if (!examine_interface(fd, *record))
            return 1;
        if ((record->flags & IFF_UP) || all)
            show_interface(*record, inet6);
    }
    return 0;
}

// Shows the interface whether it is up or not.
int display_one_interface(const char *name)
{
    interface_list list;
    bool opened;
    // The result is ignored on purpose: without the counters the rest can still be shown.
    read_proc_dev(list, name, opened);
    // Creates an empty record when the file did not list the name, as for an alias;
    // examine_interface then finds out whether the interface exists.
    interface_record *record = list.find_or_create(name);
    int fd = socket_or_die(AF_INET, SOCK_DGRAM, 0);
    if (!examine_interface(fd, *record))
        return 1;
    inet6_table inet6;
    show_interface(*record, inet6);
    return 0;
}

// ---- configuration ---------------------------------------------------------------------------

enum class argument_kind {
    none,       // a flag keyword
    number,     // into an integer field of the request
    map_field,  // into one field of the device map
    address,    // an IPv4 or IPv6 address (or "+" after broadcast)
    optional_address,   // add and del: the address may be missing
    hardware,   // "ether" and a MAC address
};

// Selects the member of the request that a number goes into. Keywords that take no number carry
// "data" as a filler.
enum class number_field { metric, mtu, tx_queue_length, data, mem_start, io_addr, irq };

// One row describes a keyword completely, so configure_interface needs no code for single words:
// the argument kind picks the function, and the flag masks say what changes with or without the
// minus sign.
struct interface_keyword {
    const char *word;
    bool minus_allowed;
    argument_kind argument;
    unsigned long request;       // 0: none
    const char *request_name;    // printed through "SIOC%s"
    number_field field;
    uint16_t set, clear;               // flags changed after the request (or alone)
    uint16_t minus_set, minus_clear;   // flags changed by the "-" form (which takes no argument)
};

// This is the top bit of the 16-bit flag word, negative in the kernel's signed short, so flags are
// handled as uint16_t.
constexpr uint16_t iff_dynamic = 0x8000;
constexpr unsigned long siocskeepalive = SIOCDEVPRIVATE;       // the serial-line ioctls
constexpr unsigned long siocsoutfill = SIOCDEVPRIVATE + 2;

using K = argument_kind;
using F = number_field;
// The last four columns are set, clear, minus_set and minus_clear. For "arp" they are 0,
// IFF_NOARP, IFF_NOARP, 0: the plain word clears the flag and "-arp" sets it, because the kernel's
// flag has the opposite sense.
constexpr interface_keyword keywords[] = {
    {"metric", false, K::number, SIOCSIFMETRIC, "SIFMETRIC", F::metric, 0, 0, 0, 0},
    {"mtu", false, K::number, SIOCSIFMTU, "SIFMTU", F::mtu, 0, 0, 0, 0},
    {"txqueuelen", false, K::number, SIOCSIFTXQLEN, "SIFTXQLEN", F::tx_queue_length, 0, 0, 0, 0},
    {"dstaddr", false, K::address, SIOCSIFDSTADDR, "SIFDSTADDR", F::data, 0, 0, 0, 0},
    {"netmask", false, K::address, SIOCSIFNETMASK, "SIFNETMASK", F::data, 0, 0, 0, 0},
    {"broadcast", true, K::address, SIOCSIFBRDADDR, "SIFBRDADDR", F::data, IFF_BROADCAST, 0, 0,
     IFF_BROADCAST},
    {"hw", false, K::hardware, SIOCSIFHWADDR, "SIFHWADDR", F::data, 0, 0, 0, 0},
    {"pointopoint", true, K::address, SIOCSIFDSTADDR, "SIFDSTADDR", F::data, IFF_POINTOPOINT, 0,
     0, IFF_POINTOPOINT},
    {"keepalive", false, K::number, siocskeepalive, "SKEEPALIVE", F::data, 0, 0, 0, 0},
    {"outfill", false, K::number, siocsoutfill, "SOUTFILL", F::data, 0, 0, 0, 0},
    {"mem_start", false, K::map_field, SIOCSIFMAP, "SIFMAP", F::mem_start, 0, 0, 0, 0},
    {"io_addr", false, K::map_field, SIOCSIFMAP, "SIFMAP", F::io_addr, 0, 0, 0, 0},
    {"irq", false, K::map_field, SIOCSIFMAP, "SIFMAP", F::irq, 0, 0, 0, 0},
    {"add", false, K::optional_address, SIOCSIFADDR, "SIFADDR", F::data, 0, 0, 0, 0},
    {"del", false, K::optional_address, SIOCDIFADDR, "DIFADDR", F::data, 0, 0, 0, 0},
    {"arp", true, K::none, 0, nullptr, F::data, 0, IFF_NOARP, IFF_NOARP, 0},
    {"trailers", true, K::none, 0, nullptr, F::data, 0, IFF_NOTRAILERS, IFF_NOTRAILERS, 0},
    {"promisc", true, K::none, 0, nullptr, F::data, IFF_PROMISC, 0, 0, IFF_PROMISC},
    {"multicast", true, K::none, 0, nullptr, F::data, IFF_MULTICAST, 0, 0, IFF_MULTICAST},
    {"allmulti", true, K::none, 0, nullptr, F::data, IFF_ALLMULTI, 0, 0, IFF_ALLMULTI},
    {"dynamic", true, K::none, 0, nullptr, F::data, iff_dynamic, 0, 0, iff_dynamic},
    {"up", false, K::none, 0, nullptr, F::data, IFF_UP | IFF_RUNNING, 0, 0, 0},
    {"down", false, K::none, 0, nullptr, F::data, 0, IFF_UP, 0, 0},
};
// Any other word is the interface's address.
constexpr interface_keyword address_keyword = {
    nullptr, false, K::address, SIOCSIFADDR, "SIFADDR", F::data, IFF_UP | IFF_RUNNING, 0, 0, 0};

// The kernel's record for an IPv6 address request on an IPv6 socket.
struct ipv6_address_request {
    // The structure goes to the ioctl as it stands, so the order and size of its fields must match
    // the kernel's in6_ifreq.
    in6_addr address;
    uint32_t prefix_length;
    int interface_index;
};

// State kept while the words of one command are worked through. The remembered address and mask
// let "broadcast +" compute its value.
struct configuration {
    int fd;
    const char *name;
    ifreq request;
    bool have_address = false, have_netmask = false;   // IPv4, given earlier in this command
    in_addr last_address{}, last_netmask{};
    // Lets a second "netmask" in the same command be refused.
    bool netmask_given = false;
};

// To be called before each use of the request, since the previous ioctl leaves its answer in the
// shared union.
void reset_request(configuration &c)
{
    set_request_name(c.request, c.name);
}

// Reads the current flags, changes them and writes them back, so bits not named in the masks are
// preserved. Clearing comes after setting, so a bit in both masks ends up cleared.
void change_flags(configuration &c, uint16_t set, uint16_t clear)
{
    reset_request(c);
    ioctl_or_die(c.fd, SIOCGIFFLAGS, &c.request, "SIOCGIFFLAGS");
    c.request.ifr_flags = static_cast<short>((uint16_t(c.request.ifr_flags) | set) & ~clear);
    ioctl_or_die(c.fd, SIOCSIFFLAGS, &c.request, "SIOCSIFFLAGS");
}

// Must be called straight after the failed ioctl, since the message uses errno.
[[noreturn]] void request_failed(const interface_keyword &k)
{
    fatal_errno("SIOC%s", k.request_name);
}

// A number for the request: decimal, 0x hexadecimal or leading-0 octal, the whole word, within
// the field it goes into.
unsigned long read_number(const char *text, unsigned long limit)
{
    // strtoul would skip leading blanks and accept a sign, turning "-1" into a huge value.
    // Requiring a digit first rules that out, and the empty string as well.
    if (!isdigit(static_cast<unsigned char>(text[0])))
        fatal_msg("invalid number '%s'", text);
    int saved = errno;
    // strtoul reports overflow only through errno and does not reset it on success, so it is
    // cleared first and the old value put back afterwards.
    errno = 0;
    char *end;
    unsigned long value = strtoul(text, &end, 0);
    bool overflow = errno == ERANGE;
    errno = saved;
    // Anything left over makes the word invalid. With base 0, "010" is 8 and "0x10" is 16, while
    // "08" stops at the 8 and is refused.
    if (*end != '\0')
        fatal_msg("invalid number '%s'", text);
    if (overflow || value > limit)
        fatal_msg("number %s is not in %llu..%llu range", text, 0ULL,
                  static_cast<unsigned long long>(limit));
    return value;
}

// Sends one number with the keyword's own ioctl.
void set_number(configuration &c, const interface_keyword &k, const char *text)
{
    reset_request(c);
    // The fields are signed ints, so INT_MAX as the limit keeps the conversions below exact.
    unsigned long value = read_number(text, INT_MAX);
    switch (k.field) {
    case F::metric:
        c.request.ifr_metric = int(value);
        break;
    case F::mtu:
        c.request.ifr_mtu = int(value);
        break;
    case F::tx_queue_length:
        c.request.ifr_qlen = int(value);
        break;
    default:   // the serial-line values travel in the data pointer
        c.request.ifr_data = reinterpret_cast<char *>(static_cast<uintptr_t>(value));
        break;
    }
    if (ioctl(c.fd, k.request, &c.request) < 0)
        request_failed(k);
}

// Changes one field of the device map. SIOCSIFMAP writes the whole map, so the current one is
// fetched first to keep the other fields.
void set_map_field(configuration &c, const interface_keyword &k, const char *text)
{
    // The limits are the widths sent to the kernel, so the casts below lose nothing: "irq 255" is
    // accepted and "irq 256" is refused.
    unsigned long limit = k.field == F::mem_start ? 0xffffffffUL : k.field == F::io_addr ? 0xffff : 0xff;
    unsigned long value = read_number(text, limit);
    reset_request(c);
    ioctl_or_die(c.fd, SIOCGIFMAP, &c.request, "SIOCGIFMAP");
    switch (k.field) {
    case F::mem_start:
        c.request.ifr_map.mem_start = value;
        break;
    case F::io_addr:
        c.request.ifr_map.base_addr = static_cast<unsigned short>(value);
        break;
    default:
        c.request.ifr_map.irq = static_cast<unsigned char>(value);
        break;
    }
    if (ioctl(c.fd, SIOCSIFMAP, &c.request) < 0)
        request_failed(k);
}

// Takes two words, the kind and the address. The cursor is a reference, so the caller's loop
// continues after both.
void set_hardware_address(configuration &c, char **&cursor)
{
    // The order of the tests matters: when the first word is the terminating null, the slot after
    // it must not be read.
    if (!cursor[0] || !cursor[1])
        show_usage_and_exit();
    const char *kind = *cursor++;
    const char *text = *cursor++;
    uint8_t bytes[6];
    if (strcmp(kind, "ether") != 0)
        fatal_msg("invalid hw-addr %s", kind);
    if (!ether_from_text(text, bytes, false))
        fatal_msg("invalid hw-addr %s", text);
    reset_request(c);
    c.request.ifr_hwaddr.sa_family = ARPHRD_ETHER;
    memcpy(c.request.ifr_hwaddr.sa_data, bytes, sizeof bytes);
    ioctl_or_die(c.fd, SIOCSIFHWADDR, &c.request, "SIOCSIFHWADDR");
}

// One address word for the keyword: IPv6 results go to the IPv6 socket with the prefix length
// and nothing else happens; IPv4 ones into the request. true when the keyword's flags follow.
bool set_address(configuration &c, const interface_keyword &k, char *text)
{
    unsigned prefix_length = 0;
    // The slash is overwritten in the argument itself, so the text must be writable. "fe80::1/64"
    // leaves "fe80::1" for the resolver and 64 as the prefix length.
    if (char *slash = strchr(text, '/')) {
        prefix_length = parse_uint_range(slash + 1, 0, 128);
        *slash = '\0';
    }
    in_addr ipv4{};
    bool resolved_ipv4 = false;
    if (strcmp(text, "default") == 0) {
        resolved_ipv4 = true;
    } else if (k.request == SIOCSIFBRDADDR && strcmp(text, "+") == 0 && c.have_address &&
               c.have_netmask) {
        ipv4.s_addr = (c.last_address.s_addr & c.last_netmask.s_addr) | ~c.last_netmask.s_addr;
        resolved_ipv4 = true;
    } else {
        sized_sockaddr *resolved = resolve_host_port(text, 0);
        if (resolved->address.sa.sa_family == AF_INET6) {
            int fd6 = socket_or_die(AF_INET6, SOCK_DGRAM, 0);
            reset_request(c);
            // An IPv6 address request identifies the interface by index and not by name, so the
            // name is translated first.
            ioctl_or_die(fd6, SIOCGIFINDEX, &c.request, "SIOGIFINDEX");
            ipv6_address_request request6{};
            request6.address = resolved->address.sin6.sin6_addr;
            request6.prefix_length = prefix_length;
            request6.interface_index = c.request.ifr_ifindex;
            if (ioctl(fd6, k.request, &request6) < 0)
                request_failed(k);
            close(fd6);
            free(resolved);
            // False tells configure_interface to leave the interface flags alone.
            return false;
        }
        ipv4 = resolved->address.sin.sin_addr;
        free(resolved);
        resolved_ipv4 = true;
    }
    if (!resolved_ipv4)
        return false;
    reset_request(c);
    // Address, peer, broadcast and mask occupy the same place in the request's union, so this one
    // pointer serves each of the IPv4 ioctls.
    auto *sin = reinterpret_cast<sockaddr_in *>(&c.request.ifr_addr);
    sin->sin_family = AF_INET;
    sin->sin_addr = ipv4;
    if (ioctl(c.fd, k.request, &c.request) < 0)
        request_failed(k);
    // "add" uses the same ioctl, so the missing word is what identifies a plain address; only that
    // one is remembered for "broadcast +".
    if (k.request == SIOCSIFADDR && k.word == nullptr) {
        c.have_address = true;
        c.last_address = ipv4;
    } else if (k.request == SIOCSIFNETMASK) {
        c.have_netmask = true;
        c.last_netmask = ipv4;
    }
    return true;
}

// A null result is not an error: configure_interface takes such a word for an address.
const interface_keyword *find_keyword(const char *word)
{
    for (const auto &k : keywords)
        if (strcmp(k.word, word) == 0)
            return &k;
    return nullptr;
}

// Applies the words from left to right, each at once. A failure ends the program, and the changes
// made by earlier words stay in force.
void configure_interface(char **words)
{
    configuration c{};
    c.name = *words++;
    if (strlen(c.name) >= IFNAMSIZ) {
        // The kernel would cut the name, and could change another interface.
        errno = ENODEV;
        fatal_errno("%s", c.name);
    }
    c.fd = socket_or_die(AF_INET, SOCK_DGRAM, 0);

    char **cursor = words;
    while (*cursor) {
        char *word = *cursor++;
        bool minus = word[0] == '-';
        const char *bare = minus ? word + 1 : word;
        const interface_keyword *found = find_keyword(bare);
        // A leading minus is accepted only for keywords that allow it, so a word such as "-foo" is
        // reported here and not sent to the resolver as an address.
        if (minus && (!found || !found->minus_allowed))
            fatal_msg("bad: '%s'", word);
        const interface_keyword &k = found ? *found : address_keyword;

        // The minus form takes no argument: "-broadcast" just clears its flag, and the next word
        // is read as a new keyword.
        if (minus) {
            change_flags(c, k.minus_set, k.minus_clear);
            continue;
        }
        switch (k.argument) {
        case K::none:
            change_flags(c, k.set, k.clear);
            continue;
        case K::hardware:
            set_hardware_address(c, cursor);
            continue;
        case K::number:
        case K::map_field:
            if (!*cursor)
                show_usage_and_exit();
            if (k.argument == K::number)
                set_number(c, k, *cursor++);
            else
                set_map_field(c, k, *cursor++);
            continue;
        case K::optional_address:
            // A trailing "add" or "del" reads the flags and writes them back unchanged.
            if (!*cursor) {
                change_flags(c, 0, 0);
                continue;
            }
            break;
        case K::address:
            break;
        }
        char *text;
        if (found) {
            if (!*cursor)
                show_usage_and_exit();
            text = *cursor++;
        } else {
            text = word;
        }
        // The family name may precede an address. Without a keyword it is skipped and the next
        // word is handled on the next pass; after a keyword the address is taken from the word
        // behind it.
        if (strcmp(text, "inet") == 0) {
            if (!found)
                continue;   // "inet" before a plain address
            if (!*cursor)
                show_usage_and_exit();
            text = *cursor++;
        }
        if (k.request == SIOCSIFNETMASK) {
            if (c.netmask_given)
                show_usage_and_exit();
            c.netmask_given = true;
        }
        // Flags follow only after an IPv4 address has been set.
        if (!set_address(c, k, text))
            continue;
        // A plain address brings the interface up, and "broadcast" or "pointopoint" sets its flag
        // once the address is accepted.
        if (k.set) {
            const char *colon = strchr(c.name, ':');
            size_t length = strlen(c.name);
            // A name such as "eth0:1-" has a colon and ends in a minus sign. Setting a plain
            // address on it must not be followed by the flags that would bring the alias up again.
            bool alias_being_removed = colon && length && c.name[length - 1] == '-';
            if (!(found == nullptr && alias_being_removed))
                change_flags(c, k.set, 0);
        }
    }
}

}  // namespace
