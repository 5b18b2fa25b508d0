// libFuzzer target: hostile /proc/net tables. The first byte picks the table, the rest is the
// file's text; every line goes through that table's reader as the applets hand it over, and the
// fields read back are checked against their buffers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "runtime/proc_net.h"

namespace {

// A field without a terminator within its own size aborts, which libFuzzer records as a crash even
// where no later read would have gone out of bounds.
void check_terminated(const char *field, size_t size)
{
    if (!memchr(field, '\0', size))
        abort();
}

// The readers' results are ignored on purpose of the checks: the fields must be terminated after a
// rejected line as well as after an accepted one.
void parse_line(uint8_t table, std::string_view line)
{
    switch (table % 7) {
    case 0: {
        char name[interface_name_size];
        interface_counters counters;
        // The quotient of the same byte picks the layout, 1 to 3: byte 0 gives layout 1, byte 7
        // layout 2 and byte 14 layout 3, all with table 0.
        parse_proc_dev_line(line, 1 + table / 7 % 3, name, counters);
        check_terminated(name, sizeof name);
        proc_dev_layout(line);
        break;
    }
    case 1: {
        inet6_interface_address entry;
        parse_if_inet6_line(line, entry);
        for (const auto &g : entry.groups)
            check_terminated(g, sizeof g);
        check_terminated(entry.name, sizeof entry.name);
        break;
    }
    case 2: {
        ipv4_route_line route;
        parse_ipv4_route_line(line, route);
        check_terminated(route.interface, sizeof route.interface);
        break;
    }
    case 3: {
        ipv6_route_line route;
        parse_ipv6_route_line(line, route);
        check_terminated(route.destination, sizeof route.destination);
        check_terminated(route.next_hop, sizeof route.next_hop);
        check_terminated(route.interface, sizeof route.interface);
        break;
    }
    case 4: {
        inet_socket_line socket;
        parse_inet_socket_line(line, socket);
        check_terminated(socket.local_address, sizeof socket.local_address);
        check_terminated(socket.remote_address, sizeof socket.remote_address);
        bool is_ipv6;
        uint8_t address[16];
        // The address fields go on to a second parser as strings, so their terminators have to be
        // checked first.
        inet_socket_address(socket.local_address, is_ipv6, address);
        inet_socket_address(socket.remote_address, is_ipv6, address);
        break;
    }
    case 5: {
        unix_socket_line socket;
        parse_unix_socket_line(line, socket);
        // An offset equal to the length is allowed; it stands for an empty path at the end of the
        // line.
        if (socket.path_offset > line.size())
            abort();
        break;
    }
    default: {
        arp_cache_line entry;
        parse_arp_line(line.substr(0, 127), entry);
        check_terminated(entry.address, sizeof entry.address);
        check_terminated(entry.hardware_address, sizeof entry.hardware_address);
        check_terminated(entry.mask, sizeof entry.mask);
        check_terminated(entry.device, sizeof entry.device);
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    uint8_t table = data[0];
    // The lines are copied out so that a read past one ends at the sanitizer's red zone.
    std::string_view text(reinterpret_cast<const char *>(data + 1), size - 1);
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The copy has exactly the line's length, with no terminator after it. An empty line still
        // gets one byte, since malloc(0) may return null.
        char *copy = static_cast<char *>(malloc(line.size() ? line.size() : 1));
        memcpy(copy, line.data(), line.size());
        parse_line(table, std::string_view(copy, line.size()));
        free(copy);
        // The last line may lack its newline; substr has then taken all that was left, and end + 1
        // would wrap to 0 and repeat that line for ever.
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return 0;
}
