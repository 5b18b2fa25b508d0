// The daemon's endpoints toward the outside: packet sockets on the wireless and wired interfaces,
// the RADIUS sockets, the ioctl socket of the driver requests and the event FIFO.
#pragma once

#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <span>

#include "auth/daemon.h"

enum EndpointKind : uint8_t {
    endpoint_link = 1,
    endpoint_udp = 2,
};

struct LinkSocket {
    int fd;
    int link_type;
    int header_length;
};

// One network endpoint.
struct lib1x_nal_intfdesc {
    char ifname[ifname_buffer_size];
    uint8_t *recv_buffer;  // frame_buffer_size bytes
    struct {
        const uint8_t *data;
        size_t length;
    } spkt;                // the packet last received into the buffer
    LinkSocket link;
    char error_text[128];
    uint8_t mac[6];
    uint8_t kind;
    int auth_fd;
    sockaddr_in auth_server;
    int acct_fd;
    sockaddr_in acct_server;
};

struct Dot1xNetwork {
    uint8_t wired_mac[6];
    uint8_t wireless_mac[6];
    char wlan_ifname[ifname_buffer_size];
    char eth_ifname[ifname_buffer_size];
    char driver_ifname[ifname_buffer_size];  // the name every driver request carries

    lib1x_nal_intfdesc *radius;          // primary RADIUS endpoint (UDP)
    lib1x_nal_intfdesc *wireless;        // EAPOL on the wireless interface
    lib1x_nal_intfdesc *wired;           // pre-authentication on the wired interface
    int ioctl_fd;

    in_addr_t wired_addr;
    in_addr_t server_addr;
    in_addr_t acct_addr;
    uint16_t local_radius_port;          // nominal, 1116; never reaches the wire
    uint16_t server_port;
    sockaddr_in server_sockaddr;
    sockaddr_in acct_sockaddr;

    lib1x_nal_intfdesc *radius2;         // secondary RADIUS endpoint, when configured
    in_addr_t server2_addr;
    uint16_t server2_port;
    sockaddr_in server2_sockaddr;

    uint16_t active_server;              // 0 primary, 1 secondary
    uint8_t radius_identifier;           // shared by every RADIUS request

    int fifo_read;
    int fifo_write;
    uint8_t fifo_buffer[frame_buffer_size];
};

// Link-layer endpoint bound to `ifname` for `ethertype`; null with `error` filled when it fails.
lib1x_nal_intfdesc *open_link_endpoint(const char *ifname, uint16_t ethertype, char *error, size_t error_size);
// UDP endpoint with an authentication socket (connect retried every second) and an accounting
// socket (one attempt). Null when the authentication socket cannot be set up; the accounting
// socket is -1 when only it failed.
lib1x_nal_intfdesc *open_udp_endpoint(const sockaddr_in &auth_server, const sockaddr_in *acct_server);

// Sends one whole frame; true when all of it went out.
bool send_frame(const lib1x_nal_intfdesc &endpoint, const uint8_t *frame, size_t length);

// The datagram socket driver requests go through: the first family that opens among IPv4, IPX,
// AX.25 and AppleTalk; -1 when none does.
int open_ioctl_socket();

// Interface probing for the start-up: each opens a link-layer socket on the interface, reads,
// and closes it. The wired interface's address reads as 0.0.0.0 when it has none.
enum class Probe {
    ok,
    no_socket,   // the link-layer socket would not open
    no_address,  // the hardware address could not be read
};
Probe probe_wired_interface(const char *ifname, char address_text[address_text_size], uint8_t mac[6]);
Probe probe_wireless_interface(const char *ifname, uint8_t mac[6]);
// The interface's hardware address, read (after its flags) on a fresh datagram socket: cheap
// enough for every association, where closing a link-layer socket waits for the kernel to let
// go of its protocol hook (tens of milliseconds on a busy machine).
bool read_interface_address(const char *ifname, uint8_t mac[6]);

// Removes and re-creates the FIFO at `path` (0644), opens its read end (waiting for a writer),
// makes it non-blocking and opens a write end of its own. False after printing the reason.
bool create_fifo(Dot1xNetwork &net, const char *path);

// Builds the network record of the start-up and opens its endpoints; RADIUS sockets only when
// 802.1X or MAC authentication is active (a failure there turns them off). Exits with 255 when no
// ioctl socket opens.
Dot1xNetwork *network_setup(Dot1xDaemon &d);
