// netstat: the TCP, UDP, raw and Unix-domain sockets of the kernel's tables under /proc/net, or
// with -r the IPv4 routing table as route prints it.
#include "runtime/applets.h"
#include "runtime/net.h"
#include "runtime/proc_net.h"
#include "runtime/route_display.h"
#include "runtime/runtime.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// Options in the order of "laentuwxrW".
enum : uint32_t {
    // A bit's place is its letter's place in the string given to parse_options, so a letter
    // inserted in the middle shifts the bits after it and both lists have to change together.
    OPT_l = 1 << 0, OPT_a = 1 << 1, OPT_e = 1 << 2, OPT_n = 1 << 3, OPT_t = 1 << 4,
    OPT_u = 1 << 5, OPT_w = 1 << 6, OPT_x = 1 << 7, OPT_r = 1 << 8, OPT_W = 1 << 9,
};

// What to show, set once from the options.
enum : unsigned {
    // The low four bits choose socket states and number style, the high four choose protocols.
    // netstat_main depends on this split when it replaces the protocol half and keeps the other
    // with & 0x0f.
    show_connected = 0x01,
    show_listening = 0x02,
    show_numeric = 0x04,
    show_tcp = 0x10,
    show_udp = 0x20,
    show_raw = 0x40,
    show_unix = 0x80,
};
// netstat_main moves all four protocol options across with one division and one multiplication,
// which works only while both groups keep the same order without gaps.
static_assert(OPT_u == OPT_t << 1 && OPT_w == OPT_t << 2 && OPT_x == OPT_t << 3 &&
                  show_udp == show_tcp << 1 && show_raw == show_tcp << 2 && show_unix == show_tcp << 3,
              "the protocol options map onto the protocol bits by one shift");

// A row and its heading must use the same column widths. The three spaces after a three-letter
// protocol name fill the six columns of "Proto ".
struct output_format {
    const char *row;
    const char *heading;
};
constexpr output_format normal_format = {"%s   %6llu %6llu %-23s %-23s %-12s\n",
                                         "\nProto Recv-Q Send-Q %-23s %-23s State\n"};
constexpr output_format wide_format = {"%s   %6llu %6llu %-51s %-51s %-12s\n",
                                       "\nProto Recv-Q Send-Q %-51s %-51s State\n"};

enum class inet_protocol { tcp, udp, raw };

// Passed unchanged to each line routine, so that one reading loop can serve both the inet and the
// Unix tables.
struct table_context {
    unsigned selection;
    const output_format *format;
    inet_protocol protocol;
};

using line_routine = void (*)(const table_context &, int, char *);

void read_proc_table(const char *path, const char *label, const table_context &context,
                     line_routine per_line);
void inet_line(const table_context &context, int number, char *line);
void unix_line(const table_context &context, int number, char *line);

const char *section_title(unsigned selection)
{
    // Both bits have to be tested together first, since a selection with both would also pass the
    // listening test below.
    if ((selection & (show_connected | show_listening)) == (show_connected | show_listening))
        return "(servers and established)";
    if (selection & show_listening)
        return "(only servers)";
    return "(w/o servers)";
}

}  // namespace

int netstat_main(int, char **argv)
{
    uint32_t opts = parse_options(argv, "laentuwxrW", "");
    // Connected sockets of all four protocols: 0x01 plus 0x10, 0x20, 0x40 and 0x80. This is what
    // shows when no option is given.
    unsigned selection = 0xf1;
    // -l swaps the connected bit for the listening one, turning 0xf1 into 0xf2. Because -a is
    // applied afterwards and sets both, -l and -a together act as -a, whatever their order on the
    // command line.
    if (opts & OPT_l)
        selection = (selection & ~show_connected) | show_listening;
    if (opts & OPT_a)
        selection |= show_connected | show_listening;
    if (opts & OPT_n)
        selection |= show_numeric;
    // The routing table replaces the socket listing altogether, so protocol and state options have
    // no effect with -r. The second argument is true without -e, the opposite of what route_main
    // passes.
    if (opts & OPT_r) {
        display_ipv4_routes((selection & show_numeric) ? int(show_numeric) : 0, !(opts & OPT_e));
        return 0;
    }
    const output_format *format = (opts & OPT_W) ? &wide_format : &normal_format;
    uint32_t protocols = opts & (OPT_t | OPT_u | OPT_w | OPT_x);
    // Naming a protocol drops the default of all four and leaves just those named. With -l -u,
    // 0xf2 keeps 0x02 from its low half and gains 0x20, giving 0x22.
    if (protocols)
        selection = (selection & 0x0f) | (protocols / OPT_t) * show_tcp;

    if (selection & (show_tcp | show_udp | show_raw)) {
        printf("Active Internet connections %s", section_title(selection));
        printf(format->heading, "Local Address", "Foreign Address");
        // A protocol has one table per address family, so one selection bit opens two files, IPv4
        // first. The label is used when the kernel lacks the file.
        struct inet_table {
            unsigned bit;
            inet_protocol protocol;
            const char *path;
            const char *label;
        };
        static constexpr inet_table tables[] = {
            {show_tcp, inet_protocol::tcp, "/proc/net/tcp", "AF INET (tcp)"},
            {show_tcp, inet_protocol::tcp, "/proc/net/tcp6", "AF INET6 (tcp)"},
            {show_udp, inet_protocol::udp, "/proc/net/udp", "AF INET (udp)"},
            {show_udp, inet_protocol::udp, "/proc/net/udp6", "AF INET6 (udp)"},
            {show_raw, inet_protocol::raw, "/proc/net/raw", "AF INET (raw)"},
            {show_raw, inet_protocol::raw, "/proc/net/raw6", "AF INET6 (raw)"},
        };
        for (const auto &t : tables)
            if (selection & t.bit)
                read_proc_table(t.path, t.label, {selection, format, t.protocol}, inet_line);
    }
    if (selection & show_unix) {
        printf("Active UNIX domain sockets %s", section_title(selection));
        printf("\nProto RefCnt Flags       Type       State         I-Node Path\n");
        // The protocol here merely fills the field, as unix_line does not read it.
        read_proc_table("/proc/net/unix", "AF UNIX", {selection, format, inet_protocol::raw},
                        unix_line);
    }
    return 0;
}

namespace {

void read_proc_table(const char *path, const char *label, const table_context &context,
                     line_routine per_line)
{
    FILE *table = fopen(path, "r");
    if (!table) {
        // A missing file means the kernel was built or booted without that protocol, often IPv6,
        // so it gets a plainer message than other failures. Either way the function returns and
        // the caller goes on to the next table.
        if (errno == ENOENT)
            warn_msg("no support for '%s' on this system", label);
        else
            warn_errno("%s", path);
        return;
    }
    // getline allocates this buffer and enlarges it as needed, reusing it for each line. A line
    // routine may alter the text but must not keep a pointer into it after returning.
    char *line = nullptr;
    size_t capacity = 0;
    ssize_t length;
    // Numbering starts at 0 so that the line routines can recognise the kernel's heading line. A
    // negative length ends the loop at end of file or on a read error.
    for (int number = 0; (length = getline(&line, &capacity, table)) >= 0; ++number) {
        // The last line may lack a newline, hence the test. It is removed because the Unix path
        // runs to the end of the line and the row format adds its own.
        if (length > 0 && line[length - 1] == '\n')
            line[--length] = '\0';
        // A NUL inside the line ends it, as it would for any C string reader.
        per_line(context, number, line);
    }
    free(line);
    fclose(table);
}

// ---- TCP, UDP and raw ------------------------------------------------------------------------

constexpr const char *tcp_states[] = {
    "",          "ESTABLISHED", "SYN_SENT", "SYN_RECV", "FIN_WAIT1", "FIN_WAIT2",
    "TIME_WAIT", "CLOSE",       "CLOSE_WAIT", "LAST_ACK", "LISTEN",  "CLOSING",
};

// The name is printed in the row and also passed to service_name, where it picks the protocol
// whose service names apply.
const char *protocol_name(inet_protocol protocol)
{
    switch (protocol) {
    case inet_protocol::tcp:
        return "tcp";
    case inet_protocol::udp:
        return "udp";
    default:
        return "raw";
    }
}

// "host:port" of one end of a socket, in a new heap text.
char *endpoint_text(const uint8_t (&bytes)[16], bool is_ipv6, unsigned port, const char *protocol,
                    bool numeric)
{
    // Zeroed so that the fields not set below, such as the port and the IPv6 scope, hold no stray
    // values when the address is formatted.
    sockaddr_storage storage{};
    if (is_ipv6) {
        auto *sin6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        sin6->sin6_family = AF_INET6;
        memcpy(&sin6->sin6_addr, bytes, 16);
    } else {
        auto *sin = reinterpret_cast<sockaddr_in *>(&storage);
        sin->sin_family = AF_INET;
        // An IPv4 address takes up just the first four of the sixteen bytes.
        memcpy(&sin->sin_addr, bytes, 4);
    }
    const sockaddr *address = reinterpret_cast<const sockaddr *>(&storage);
    // The host text belongs to this function and is freed once copied into the result. A null host
    // is printed as empty text, and free accepts it too.
    char *host = numeric ? format_numeric_host(address) : format_host_name(address);
    char port_text[64];
    // Port 0 stands for no particular port and prints as "*". Otherwise a service name is tried
    // unless numbers were asked for, and the decimal number is used when there is no name.
    if (port == 0)
        strcpy(port_text, "*");
    else if (numeric || !service_name(int(port), protocol, port_text, sizeof port_text))
        snprintf(port_text, sizeof port_text, "%u", port);
    char *text = asprintf_or_die("%s:%s", host ? host : "", port_text);
    free(host);
    return text;
}

void inet_line(const table_context &context, int number, char *line)
{
    // The first line holds the column headings.
    if (number == 0)
        return;
    const char *protocol = protocol_name(context.protocol);
    inet_socket_line socket;
    int fields = parse_inet_socket_line(line, socket);
    uint8_t local[16], remote[16];
    bool local_v6 = false, remote_v6 = false;
    // A line is dropped with a warning if it has fewer than ten fields, if either address cannot
    // be read, or if the two ends are of different families. Later lines are still shown.
    if (fields < 10 || !inet_socket_address(socket.local_address, local_v6, local) ||
        !inet_socket_address(socket.remote_address, remote_v6, remote) || local_v6 != remote_v6) {
        warn_msg("warning, got bogus %s line", protocol);
        return;
    }
    bool listening;
    if (context.protocol == inet_protocol::tcp) {
        // For TCP, having no remote port marks a listener; the state field is not consulted.
        listening = socket.remote_port == 0;
    } else {
        static constexpr uint8_t zero[16] = {};
        // UDP and raw sockets have no listening state, so one without a peer address counts as
        // listening. The length follows the family, since an IPv4 address occupies four bytes.
        listening = memcmp(remote, zero, remote_v6 ? 16 : 4) == 0;
    }
    if (!(context.selection & (listening ? show_listening : show_connected)))
        return;

    // Declared outside the switch because state may point into it until the row is printed.
    char state_number[16];
    const char *state;
    switch (context.protocol) {
    case inet_protocol::tcp:
        // The state number indexes the table directly, so 10 gives LISTEN, and the bound turns 12
        // and above into UNKNOWN.
        state = socket.state < std::size(tcp_states) ? tcp_states[socket.state] : "UNKNOWN";
        break;
    case inet_protocol::udp:
        // An unconnected UDP socket reports 7, which is CLOSE in the TCP numbering; a blank is
        // shown for it instead.
        state = socket.state == 1 ? "ESTABLISHED" : socket.state == 7 ? "" : "UNKNOWN";
        break;
    default:
        snprintf(state_number, sizeof state_number, "%u", socket.state);
        state = state_number;
        break;
    }
    bool numeric = context.selection & show_numeric;
    // Both texts are heap copies owned here and are freed after printing.
    char *local_text = endpoint_text(local, local_v6, socket.local_port, protocol, numeric);
    char *remote_text = endpoint_text(remote, remote_v6, socket.remote_port, protocol, numeric);
    printf(context.format->row, protocol, socket.receive_queue, socket.transmit_queue, local_text,
           remote_text, state);
    free(local_text);
    free(remote_text);
}

// ---- Unix domain -----------------------------------------------------------------------------

constexpr unsigned long long unix_accepting = 0x10000;   // __SO_ACCEPTCON
constexpr unsigned long long unix_wait_data = 0x20000;
constexpr unsigned long long unix_no_space = 0x40000;

const char *unix_type(unsigned type)
{
    switch (type) {
    case SOCK_DGRAM:
        return "DGRAM";
    case SOCK_STREAM:
        return "STREAM";
    case SOCK_RAW:
        return "RAW";
    case SOCK_RDM:
        return "RDM";
    case SOCK_SEQPACKET:
        return "SEQPACKET";
    default:
        return "UNKNOWN";
    }
}

// State 1 is an unconnected socket, and the accepting flag alone tells a listener from an idle
// one, which is left blank.
const char *unix_state(unsigned state, bool accepting)
{
    switch (state) {
    case 0:
        return "FREE";
    case 1:
        return accepting ? "LISTENING" : "";
    case 2:
        return "CONNECTING";
    case 3:
        return "CONNECTED";
    case 4:
        return "DISCONNECTING";
    default:
        return "UNKNOWN";
    }
}

void unix_line(const table_context &context, int number, char *line)
{
    if (number == 0 || !line[0])
        return;
    unix_socket_line socket;
    // Seven fields come before the path. The path itself is not required, since unnamed sockets
    // have none.
    if (parse_unix_socket_line(line, socket) < 7) {
        warn_msg("got bogus unix line '%s'", line);
        return;
    }
    bool accepting = socket.flags & unix_accepting;
    unsigned both = show_connected | show_listening;
    // With both kinds selected nothing can be filtered out, so the classification is skipped.
    // Otherwise a listener must be in state 1 and accepting, and anything else counts as
    // connected.
    if ((context.selection & both) != both) {
        bool listening = socket.state == 1 && accepting;
        if (!(context.selection & (listening ? show_listening : show_connected)))
            return;
    }
    // With all three flags set the text is "[ ACC W N ]", 11 characters and a terminator, which
    // fits in 16. A further flag has to keep within that.
    char flags[16] = "[ ";
    if (accepting)
        strcat(flags, "ACC ");
    if (socket.flags & unix_wait_data)
        strcat(flags, "W ");
    if (socket.flags & unix_no_space)
        strcat(flags, "N ");
    strcat(flags, "]");
    // The path is printed straight from the line buffer, from its offset to the terminator, so
    // spaces inside it are kept.
    printf("%-5s %-6llu %-11s %-10s %-13s %6llu %s\n", socket.protocol == 0 ? "unix" : "??",
           socket.references, flags, unix_type(socket.type), unix_state(socket.state, accepting),
           socket.inode, line + socket.path_offset);
}

}  // namespace
