// arp: show, add and delete entries of the kernel's IPv4 ARP cache; with -c and -i, announce an
// interface's address with three gratuitous ARP requests sent out of another device.
#include "runtime/applets.h"
#include "runtime/bytes.h"
#include "runtime/link_types.h"
#include "runtime/net.h"
#include "runtime/proc_net.h"
#include "runtime/runtime.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Options in the order of "A:c:H:t:i:adnDsv".
enum : uint32_t {
    // Bit n stands for the letter at position n of that string, counted from zero: A is bit 0, n
    // is bit 7, v is bit 10. A letter inserted in the middle shifts the bits after it.
    OPT_A = 1 << 0, OPT_c = 1 << 1, OPT_H = 1 << 2, OPT_t = 1 << 3, OPT_i = 1 << 4,
    OPT_a = 1 << 5, OPT_d = 1 << 6, OPT_n = 1 << 7, OPT_D = 1 << 8, OPT_s = 1 << 9,
    OPT_v = 1 << 10,
};

// The parsed command line as the display, set and delete functions see it. arp_main completes it
// before passing it on by const reference; hardware is not null by then, because arp_main exits
// when no type is found.
struct arp_run {
    uint32_t options;
    const char *device;                  // -i, "" when not given
    const hardware_type *hardware;       // selected type
    bool hardware_chosen;                // by -H or -t
    int fd;                              // IPv4 datagram socket for the ioctls
};

bool announce_address(const char *interface, const char *device);
// Prints the cache entries that pass the filters of the run: hardware type, host and device. It
// returns 0 even when nothing matched, so the exit status does not tell whether an entry exists.
int show_arp_table(const arp_run &run, const char *host);
int set_arp_entry(const arp_run &run, char **args);
int delete_arp_entry(const arp_run &run, char **args);

}  // namespace

// Runs in a fixed order: the announcement comes first and ends the command when it succeeds, then
// the family and hardware type are settled, and the socket is opened last, once the options have
// been accepted. -s wins over -d when both are given; without either the table is shown, with the
// first remaining argument as an optional host.
int arp_main(int, char **argv)
{
    const address_family *family = address_family_by_name("inet");
    if (!family)
        fatal_msg("%s: %s not supported", "inet", "address family");
    char *protocol = nullptr, *hardware_name = nullptr, *device = nullptr;
    arp_run run{};
    // -A and -c store into the same pointer, and so do -H and -t, so the code below sees one value
    // for each pair.
    run.options = parse_options(argv, "A:c:H:t:i:adnDsv", "", &protocol, &protocol,
                                &hardware_name, &hardware_name, &device);
    // An empty string instead of null lets the later code test device[0] and copy the name without
    // a null check.
    run.device = device ? device : "";

    if ((run.options & OPT_c) && announce_address(protocol, run.device))
        return 0;
    if (run.options & (OPT_A | OPT_c)) {
        family = address_family_by_name(protocol);
        if (!family)
            fatal_msg("%s: unknown %s", protocol, "address family");
    }
    if (run.options & (OPT_H | OPT_t)) {
        run.hardware = hardware_type_by_name(hardware_name);
        if (!run.hardware)
            fatal_msg("%s: unknown %s", hardware_name, "hardware type");
        run.hardware_chosen = true;
    }
    if (family->family != AF_INET)
        fatal_msg("%s: kernel only supports 'inet'", family->name);
    // Ethernet is the default type, but hardware_chosen stays false, so the default neither
    // filters the display nor restricts what -D or a deletion accepts.
    if (!run.hardware_chosen) {
        run.hardware = hardware_type_by_name("ether");
        if (!run.hardware)
            fatal_msg("%s: %s not supported", "ether", "hardware type");
    }
    // An entry maps an IPv4 address to a hardware address, so a type whose addresses have no
    // length cannot have one.
    if (run.hardware->address_length <= 0)
        fatal_msg("%s: %s without ARP support", run.hardware->name, "hardware type");

    run.fd = socket_or_die(AF_INET, SOCK_DGRAM, 0);
    char **args = argv + optind;
    int result;
    if (run.options & (OPT_d | OPT_s)) {
        if (!*args)
            fatal_msg("need host name");
        result = (run.options & OPT_s) ? set_arp_entry(run, args) : delete_arp_entry(run, args);
    } else {
        result = show_arp_table(run, *args);
    }
    // An exit status holds eight bits: the -1 of a deletion that found no entry becomes 255.
    return result & 0xff;
}

namespace {

// ---- the announce mode -----------------------------------------------------------------------

constexpr size_t announce_frame_size = 60;   // the shortest Ethernet frame, padding included
// The sending address of a SOCK_PACKET socket names its device in 14 bytes that the kernel ends
// with a zero of its own: 13 characters fit.
constexpr size_t packet_device_limit = 13;

// Lays out an Ethernet header (bytes 0 to 13) and an ARP request for IPv4 over Ethernet (bytes 14
// to 41). Sender and target protocol address are the same, which is what makes the request
// gratuitous: receivers refresh their entry for the address, and nobody else should answer.
void build_announce_frame(uint8_t (&frame)[announce_frame_size], const uint8_t (&mac)[6],
                          const uint8_t (&address)[4])
{
    // Clearing first also provides the target hardware address (bytes 32 to 37), which a request
    // leaves at zero, and the padding from byte 42 to 59.
    memset(frame, 0, sizeof frame);
    memset(frame, 0xff, 6);                // broadcast destination
    memcpy(frame + 6, mac, 6);
    store_be16(frame + 12, 0x0806);        // ARP
    store_be16(frame + 14, ARPHRD_ETHER);
    store_be16(frame + 16, 0x0800);        // IPv4
    // Lengths of the two address kinds: 6 bytes for a MAC address, 4 for IPv4. They fix the
    // offsets 22, 28, 32 and 38 of the fields that follow.
    frame[18] = 6;
    frame[19] = 4;
    store_be16(frame + 20, ARPOP_REQUEST);
    memcpy(frame + 22, mac, 6);
    memcpy(frame + 28, address, 4);
    memcpy(frame + 38, address, 4);        // the target is the sender itself
}

// Sends three announcements of interface's address out of device; false (after its warning)
// when anything is missing, and the run goes on as an ordinary one.
bool announce_address(const char *interface, const char *device)
{
    // This first socket serves just the two address queries and sends nothing.
    int fd = socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
    if (fd < 0) {
        warn_msg("zev,arp ,socket failed\n");
        return false;
    }
    ifreq request;
    memset(&request, 0, sizeof request);
    copy_string_bounded(request.ifr_name, interface, sizeof request.ifr_name);
    // The copy above is bounded, so the original length has to be checked here; a shortened name
    // could match another interface.
    if (strlen(interface) >= IFNAMSIZ || ioctl(fd, SIOCGIFADDR, &request) < 0) {
        warn_msg("zev,arp ,SIOCGIFADDR failed\n");
        close(fd);
        return false;
    }
    uint8_t address[4];
    // The IPv4 and hardware address answers share one union in ifreq, so this one must be copied
    // out before the next ioctl overwrites it. The name lies outside the union and is still set.
    memcpy(address, &reinterpret_cast<sockaddr_in *>(&request.ifr_addr)->sin_addr, 4);
    if (ioctl(fd, SIOCGIFHWADDR, &request) < 0) {
        warn_msg("zev,arp ,SIOCGIFHWADDR failed\n");
        close(fd);
        return false;
    }
    uint8_t mac[6];
    memcpy(mac, request.ifr_hwaddr.sa_data, 6);
    close(fd);
    // Without -i there is no device to send from; this return prints no warning.
    if (!device[0])
        return false;

    fd = socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
    if (fd < 0) {
        warn_msg("socket failed\n");
        return false;
    }
    memset(&request, 0, sizeof request);
    copy_string_bounded(request.ifr_name, device, sizeof request.ifr_name);
    // The index itself is not used: the query just proves that the device exists before the packet
    // socket is set up.
    if (strlen(device) > packet_device_limit || ioctl(fd, SIOCGIFINDEX, &request) < 0) {
        warn_msg("SIOCGIFINDEX failed\n");
        close(fd);
        return false;
    }
    close(fd);

    uint8_t frame[announce_frame_size];
    build_announce_frame(frame, mac, address);

    fd = socket(AF_INET, SOCK_PACKET, htons(0x0806));
    if (fd < 0) {
        warn_msg("Could not open raw socket");
        warn_msg("Could not open raw socket");
        return false;
    }
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) < 0) {
        warn_msg("Could not setsocketopt on raw socket");
        warn_msg("Could not open raw socket");
        close(fd);
        return false;
    }
    // The length counts the terminating zero of the device name.
    if (setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, device, socklen_t(strlen(device) + 1)) < 0) {
        warn_msg("Could not setsocketopt on raw socket<pacDstDev>");
        close(fd);
        return false;
    }
    // Non-blocking mode keeps a full send queue from stalling the command in sendto.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    sockaddr destination;
    memset(&destination, 0, sizeof destination);
    // The field holds 14 bytes, so a name of up to 13 characters, as checked above, arrives whole
    // with its zero.
    copy_string_bounded(destination.sa_data, device, sizeof destination.sa_data);
    for (int i = 0; i < 3; ++i)
        sendto(fd, frame, sizeof frame, 0, &destination, sizeof destination);
    close(fd);
    return true;
}

// ---- the display -----------------------------------------------------------------------------

int show_arp_table(const arp_run &run, const char *host)
{
    char host_text[INET_ADDRSTRLEN] = "";
    if (host) {
        sockaddr_in address{};
        if (ipv4_from_text(host, &address) < 0)
            fatal_resolver_msg("%s", host);
        // Converting the resolved address back to text gives the dotted form that the table uses,
        // so a host name or another spelling of the address can be compared with strcmp below.
        inet_ntop(AF_INET, &address.sin_addr, host_text, sizeof host_text);
    }
    FILE *table = fopen_or_die("/proc/net/arp", "r");
    char *line = nullptr;
    size_t capacity = 0;
    // This reads the heading line and drops it. If even that fails, length is negative and the
    // loop does not start, which leaves the counts at zero.
    ssize_t length = getline(&line, &capacity, table);
    int entries = 0, shown = 0;
    constexpr size_t line_limit = 127;   // longer lines are cut here
    while (length >= 0 && (length = getline(&line, &capacity, table)) >= 0) {
        std::string_view text(line, std::min(size_t(length), line_limit));
        arp_cache_line entry;
        // A line that yields fewer than four fields ends the listing; the lines after it are not
        // read.
        if (parse_arp_line(text, entry) < 4)
            break;
        // Counted before the filters, so the closing message reports how many entries were
        // examined and not how many matched.
        ++entries;
        if (run.hardware_chosen && int(entry.hardware_type) != run.hardware->type)
            continue;
        if (host && strcmp(entry.address, host_text) != 0)
            continue;
        if (run.device[0] && strcmp(entry.device, run.device) != 0)
            continue;

        // A null name prints as "?". That covers -n, a failed lookup, and a lookup that merely
        // returned the numeric address again, which would otherwise be printed twice.
        char *name = nullptr;
        if (!(run.options & OPT_n)) {
            sockaddr_in address{};
            if (ipv4_from_text(entry.address, &address) >= 0)
                name = ipv4_to_display(&address, display_default, 0xffffff00);
            if (name && strcmp(name, entry.address) == 0) {
                free(name);
                name = nullptr;
            }
        }
        // The lookup returns a reference even for a number it does not know, so the number is
        // compared again and an unknown type is shown under the Ethernet name.
        const hardware_type *type = &hardware_type_by_number(int(entry.hardware_type));
        if (type->type != int(entry.hardware_type))
            type = hardware_type_by_name("ether");

        printf("%s (%s) at ", name ? name : "?", entry.address);
        free(name);
        // ATF_COM marks an entry whose hardware address is known. Without it there is no address
        // to print: a published entry shows "*", another one "<incomplete>".
        if (entry.flags & ATF_COM)
            printf("%s [%s] ", entry.hardware_address, type->name);
        else
            printf((entry.flags & ATF_PUBL) ? "* " : "<incomplete> ");
        if (entry.flags & ATF_NETMASK)
            printf("netmask %s ", entry.mask);
        if (entry.flags & ATF_PERM)
            printf("PERM ");
        if (entry.flags & ATF_PUBL)
            printf("PUP ");
        if (entry.flags & ATF_USETRAILERS)
            printf("TRAIL ");
        printf("on %s\n", entry.device);
        ++shown;
    }
    free(line);
    fclose(table);
    // The message appears only when a filter was given; an empty table listed without filters
    // prints nothing.
    if (shown == 0 && (run.hardware_chosen || host || run.device[0]))
        printf("No match found in %d entries\n", entries);
    return 0;
}

// ---- setting and deleting --------------------------------------------------------------------

enum class entry_keyword { pub, priv, temp, trail, dontpub, automatic, dev, netmask };
struct entry_keyword_row {
    const char *word;
    entry_keyword keyword;
};
constexpr entry_keyword_row entry_keywords[] = {
    {"pub", entry_keyword::pub},         {"priv", entry_keyword::priv},
    {"temp", entry_keyword::temp},       {"trail", entry_keyword::trail},
    {"dontpub", entry_keyword::dontpub}, {"auto", entry_keyword::automatic},
    {"dev", entry_keyword::dev},         {"netmask", entry_keyword::netmask},
};

// What the keywords after the host (and hardware address) ask for.
struct entry_words {
    // The callers set their own default flags and device before read_entry_words changes them.
    unsigned flags = 0;
    // Kept apart from the flags because a deletion must know which keywords were given: "pub" and
    // "priv" together set both of these, while ATF_PUBL follows whichever came last.
    bool published = false, private_entry = false;
    const char *device = "";
    sockaddr_in netmask{};
};

// Resolves the host into the protocol address of the request and ends the program when that fails,
// so callers need no check. The request must be cleared before this call, not after it.
void read_protocol_address(const char *host, arpreq &request)
{
    auto *address = reinterpret_cast<sockaddr_in *>(&request.arp_pa);
    if (ipv4_from_text(host, address) < 0)
        fatal_resolver_msg("%s", host);
}

// Applies the keywords from left to right up to the terminating null, so a later word overrides an
// earlier one. An unknown word, or "dev" or "netmask" without a value, ends in the usage text.
void read_entry_words(char **args, entry_words &words)
{
    while (*args) {
        const entry_keyword_row *row = nullptr;
        for (const auto &r : entry_keywords)
            if (strcmp(r.word, *args) == 0)
                row = &r;
        if (!row)
            show_usage_and_exit();
        ++args;
        switch (row->keyword) {
        case entry_keyword::pub:
            words.flags |= ATF_PUBL;
            words.published = true;
            break;
        case entry_keyword::priv:
            words.flags &= ~ATF_PUBL;
            words.private_entry = true;
            break;
        case entry_keyword::temp:
            // Both callers start with ATF_PERM set; this keyword is the way to drop it.
            words.flags &= ~ATF_PERM;
            break;
        case entry_keyword::trail:
            words.flags |= ATF_USETRAILERS;
            break;
        case entry_keyword::dontpub:
            warn_msg("feature ATF_DONTPUB is not supported");
            break;
        case entry_keyword::automatic:
            warn_msg("feature ATF_MAGIC is not supported");
            break;
        case entry_keyword::dev:
            if (!*args)
                show_usage_and_exit();
            words.device = *args++;
            break;
        case entry_keyword::netmask:
            if (!*args)
                show_usage_and_exit();
            // A full mask means a single host, which is the default. It leaves the mask zero and
            // ATF_NETMASK unset, as if the keyword had not been given.
            if (strcmp(*args, "255.255.255.255") != 0) {
                if (ipv4_from_text(*args, &words.netmask) < 0)
                    fatal_resolver_msg("%s", *args);
                words.flags |= ATF_NETMASK;
            }
            ++args;
            break;
        }
    }
}

// The device into the request; a name longer than the field would be cut by the kernel and
// could name another interface.
void set_request_device(arpreq &request, const char *device, const char *request_name)
{
    // The field must also hold the zero that strcpy writes, so a name as long as the field is
    // refused. errno is set by hand because no system call has failed here.
    if (strlen(device) >= sizeof request.arp_dev) {
        errno = ENODEV;
        fatal_errno("%s", request_name);
    }
    strcpy(request.arp_dev, device);
}

// Takes the host, then the hardware address, then keywords, and hands the kernel one SIOCSARP
// request. Failures end the program, so a return means that the entry was set.
int set_arp_entry(const arp_run &run, char **args)
{
    arpreq request;
    memset(&request, 0, sizeof request);
    read_protocol_address(*args++, request);
    if (!*args)
        fatal_msg("need hardware address");
    const char *hardware_text = *args++;
    // With -D the second argument names an interface whose own hardware address goes into the
    // entry, as used for proxy ARP.
    if (run.options & OPT_D) {
        ifreq interface;
        memset(&interface, 0, sizeof interface);
        if (strlen(hardware_text) >= IFNAMSIZ) {
            errno = ENODEV;
            fatal_errno("cant get HW-Address for '%s'", hardware_text);
        }
        copy_string_bounded(interface.ifr_name, hardware_text, sizeof interface.ifr_name);
        ioctl_or_die_fmt(run.fd, SIOCGIFHWADDR, &interface, "cant get HW-Address for '%s'",
                         hardware_text);
        // Only a type chosen with -H or -t is enforced; otherwise the type of the interface is
        // taken as it is.
        if (run.hardware_chosen && interface.ifr_hwaddr.sa_family != run.hardware->type)
            fatal_msg("protocol type mismatch");
        request.arp_ha = interface.ifr_hwaddr;
    } else {
        uint8_t mac[6];
        if (!ether_from_text(hardware_text, mac, true))
            fatal_msg("invalid hardware address");
        request.arp_ha.sa_family = ARPHRD_ETHER;
        memcpy(request.arp_ha.sa_data, mac, sizeof mac);
    }
    entry_words words;
    // ATF_COM says that the entry carries a complete hardware address; ATF_PERM keeps it from
    // expiring unless "temp" follows.
    words.flags = ATF_PERM | ATF_COM;
    words.device = run.device;
    read_entry_words(args, words);
    // Both structures are 16 bytes long, so the IPv4 mask fills the generic address field exactly.
    memcpy(&request.arp_netmask, &words.netmask, sizeof words.netmask);
    request.arp_flags = int(words.flags);
    set_request_device(request, words.device, "SIOCSARP");
    ioctl_or_die(run.fd, SIOCSARP, &request, "SIOCSARP");
    return 0;
}

// The kernel keeps private and published entries apart, so this makes up to two SIOCDARP attempts,
// the private one first. The first success ends the function: with neither keyword given, the
// published entry is tried only if no private one was found.
int delete_arp_entry(const arp_run &run, char **args)
{
    arpreq request;
    memset(&request, 0, sizeof request);
    const char *host = *args++;
    read_protocol_address(host, request);
    // Without a chosen type the family stays zero from the memset.
    if (run.hardware_chosen)
        request.arp_ha.sa_family = static_cast<sa_family_t>(run.hardware->type);
    entry_words words;
    words.flags = ATF_PERM;
    words.device = run.device;
    read_entry_words(args, words);
    if (!words.published && !words.private_entry)
        words.published = words.private_entry = true;
    memcpy(&request.arp_netmask, &words.netmask, sizeof words.netmask);
    set_request_device(request, words.device, words.private_entry ? "SIOCDARP(priv)" : "SIOCDARP(pub)");

    // The bit is removed here and added again for the second attempt, so the position of "pub"
    // among the words does not affect the private attempt.
    unsigned flags = words.flags & ~unsigned(ATF_PUBL);
    if (words.private_entry) {
        request.arp_flags = int(flags);
        if (ioctl(run.fd, SIOCDARP, &request) == 0)
            return 0;
        // ENXIO means that no such entry exists and is the one error that lets the search go on;
        // anything else, such as missing permission, is fatal.
        if (errno != ENXIO)
            fatal_errno("SIOCDARP(priv)");
        if (!words.published) {
            printf("No ARP entry for %s\n", host);
            return -1;
        }
    }
    // Reached when just "pub" was given, or when the private attempt found nothing and published
    // entries are wanted too.
    request.arp_flags = int(flags | ATF_PUBL);
    if (ioctl(run.fd, SIOCDARP, &request) == 0)
        return 0;
    if (errno != ENXIO)
        fatal_errno("SIOCDARP(pub)");
    printf("No ARP entry for %s\n", host);
    return -1;
}

}  // namespace
