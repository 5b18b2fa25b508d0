/*
 * Turns the kernel's IPv4 route table into the aligned text columns of route and netstat. Each
 * line read is parsed into a route record, dropped unless the route is up, then given its flag
 * letters and address texts and printed as one row. The letter table is shared by the flag
 * formatter and the compile-time check on the size of its output buffer.
 */
#include "runtime/route_display.h"

#include <cstdio>
#include <cstdlib>

#include <arpa/inet.h>
#include <net/route.h>

#include "runtime/net.h"
#include "runtime/proc_net.h"
#include "runtime/runtime.h"

namespace {

struct flag_letter {
    unsigned bit;
    char letter;
};

constexpr unsigned rtf_default = 0x10000;     // RTF_DEFAULT (IPv6 routes)
constexpr unsigned rtf_addrconf = 0x40000;    // RTF_ADDRCONF
constexpr unsigned rtf_cache = 0x1000000;     // RTF_CACHE

constexpr flag_letter flag_letters[] = {
    {RTF_GATEWAY, 'G'}, {RTF_HOST, 'H'},     {RTF_REINSTATE, 'R'}, {RTF_DYNAMIC, 'D'},
    {RTF_MODIFIED, 'M'}, {rtf_default, 'D'}, {rtf_addrconf, 'A'},  {rtf_cache, 'C'},
};
// Eight letters, the leading U and the terminator need 10 of the 16 bytes, so route_flags_text can
// write without bounds checks.
static_assert(std::size(flag_letters) + 2 <= route_flags_text_size, "room for U, letters, zero");

// The word is stored unchanged, so it must already be in network byte order.
sockaddr_in ipv4_address(uint32_t word)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = word;
    return address;
}

}  // namespace

void route_flags_text(char (&text)[route_flags_text_size], unsigned flags)
{
    char *p = text;
    *p++ = 'U';
    for (const auto &f : flag_letters)
        if (flags & f.bit)
            *p++ = f.letter;
    *p = '\0';
}

void display_ipv4_routes(int display_flags, bool netstat_format)
{
    FILE *table = fopen_or_die("/proc/net/route", "r");
    printf("Kernel IP routing table\nDestination     Gateway         Genmask         Flags %s Iface\n",
           netstat_format ? "  MSS Window  irtt" : "Metric Ref    Use");
    char *line = nullptr;
    size_t capacity = 0;
    // The first line holds the column titles and is read only to be skipped; a table without even
    // that line is fatal.
    ssize_t length = getline(&line, &capacity, table);
    if (length < 0)
        fatal_msg("fscanf");
    while ((length = getline(&line, &capacity, table)) >= 0) {
        ipv4_route_line route;
        int fields = parse_ipv4_route_line(std::string_view(line, size_t(length)), route);
        if (fields == 0 && std::string_view(line, size_t(length)).find_first_not_of(" \t\n") ==
                               std::string_view::npos)
            continue;   // blank space before the end of the file reads as the end
        if (fields != 11)
            fatal_msg("fscanf");
        // Routes that are not up get no row, which is why route_flags_text can write U
        // unconditionally.
        if (!(route.flags & RTF_UP))
            continue;
        char flags[route_flags_text_size];
        // The mask keeps bits 1 to 5, so only G, H, R, D and M can appear here: flags 0x3 become
        // "UG".
        route_flags_text(flags, route.flags & 0x3e);
        // A reject route shows '!' in place of the U: 0x205 gives "!H".
        if (route.flags & RTF_REJECT)
            flags[0] = '!';
        // Only the display calls take the mask in host order; inet_ntop below needs the untouched
        // network-order word.
        uint32_t mask = ntohl(route.mask);
        sockaddr_in destination = ipv4_address(route.destination);
        sockaddr_in gateway = ipv4_address(route.gateway);
        char *destination_text = ipv4_to_display(&destination, display_flags | display_default, mask);
        char *gateway_text = ipv4_to_display(&gateway, display_flags | display_host, mask);
        char mask_text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &route.mask, mask_text, sizeof mask_text);
        printf("%-15.15s %-15.15s %-16s%-6s", destination_text, gateway_text, mask_text, flags);
        if (netstat_format)
            printf("%5d %-5d %6d %s\n", route.mtu, route.window, route.irtt, route.interface);
        else
            printf("%-6d %-2d %7d %s\n", route.metric, route.references, route.use, route.interface);
        // Both texts belong to this row, while getline reuses the line buffer, which is freed once
        // after the loop.
        free(destination_text);
        free(gateway_text);
    }
    free(line);
    fclose(table);
}
