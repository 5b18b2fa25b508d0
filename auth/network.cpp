// Endpoints: packet sockets, RADIUS sockets, the ioctl socket and the event FIFO.
#include "auth/network.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/if_ether.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Header length of the interface's link type: Ethernet-like types carry a 14-byte header,
// serial-line and PPP types none; -1 for anything else.
int link_header_length(int link_type)
{
    switch (link_type) {
    case ARPHRD_ETHER:
    case 23:  // Ethernet-like
        // Six bytes of destination, six of source and two of ethertype: 14.
        return 14;
    case ARPHRD_SLIP:
    case ARPHRD_CSLIP:
    case ARPHRD_SLIP6:
    case ARPHRD_CSLIP6:
    case ARPHRD_PPP:
        return 0;
    default:
        // The caller tells this apart from a valid length of 0 and gives the interface up.
        return -1;
    }
}

// Clears the request first, so nothing of an earlier answer survives. The answers share a union in
// ifr: a caller must take out what it needs before the next request. At most 15 bytes of the name
// are copied, which leaves the terminating zero in place.
bool interface_request(int fd, unsigned long request, const char *ifname, ifreq &ifr)
{
    memset(&ifr, 0, sizeof ifr);
    memcpy(ifr.ifr_name, ifname, strnlen(ifname, IFNAMSIZ - 1));
    return ioctl(fd, request, &ifr) == 0;
}

int open_packet_socket(uint16_t ethertype)
{
    // The kernel wants the protocol in network byte order: on a little-endian machine 0x888e is
    // passed as 0x8e88.
    return socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ethertype));
}

}  // namespace

// Opens the socket, ties it to the interface, then reads the link type and address. Each failing
// step writes its reason, closes the socket and returns null; on success the caller owns the
// record, its buffer and the descriptor.
lib1x_nal_intfdesc *open_link_endpoint(const char *ifname, uint16_t ethertype, char *error, size_t error_size)
{
    int fd = open_packet_socket(ethertype);
    if (fd < 0) {
        snprintf(error, error_size, "socket: %s", strerror(errno));
        return nullptr;
    }
    ifreq ifr;
    if (!interface_request(fd, SIOCGIFINDEX, ifname, ifr)) {
        // The reason is formatted before close(), which may itself change errno.
        snprintf(error, error_size, "get_hwaddr: %s", strerror(errno));
        close(fd);
        return nullptr;
    }
    // Until it is bound, a packet socket takes frames of its ethertype from all interfaces; the
    // index restricts it to this one.
    sockaddr_ll sll{};
    sll.sll_family = AF_PACKET;
    sll.sll_protocol = htons(ethertype);
    sll.sll_ifindex = ifr.ifr_ifindex;
    if (bind(fd, reinterpret_cast<sockaddr *>(&sll), sizeof sll) < 0) {
        snprintf(error, error_size, "socket: %s", strerror(errno));
        close(fd);
        return nullptr;
    }
    if (!interface_request(fd, SIOCGIFHWADDR, ifname, ifr)) {
        snprintf(error, error_size, "SIOCGIFHWADDR: %s", strerror(errno));
        close(fd);
        return nullptr;
    }
    // One request yields both: the address family field holds the link type, the data bytes the
    // hardware address.
    int link_type = ifr.ifr_hwaddr.sa_family;
    int header = link_header_length(link_type);
    if (header < 0) {
        snprintf(error, error_size, "unknown physical layer type 0x%x", unsigned(link_type));
        close(fd);
        return nullptr;
    }
    auto *e = static_cast<lib1x_nal_intfdesc *>(calloc(1, sizeof(lib1x_nal_intfdesc)));
    uint8_t *buffer = static_cast<uint8_t *>(calloc(1, frame_buffer_size));
    // Either allocation may have failed; free() accepts null, so one path releases whichever
    // succeeded.
    if (!e || !buffer) {
        snprintf(error, error_size, "malloc: %s", strerror(errno));
        free(e);
        free(buffer);
        close(fd);
        return nullptr;
    }
    memcpy(e->ifname, ifname, strnlen(ifname, sizeof e->ifname - 1));
    e->recv_buffer = buffer;
    e->link = {fd, link_type, header};
    memcpy(e->mac, ifr.ifr_hwaddr.sa_data, 6);
    e->kind = endpoint_link;
    // The zeroed record would otherwise hold 0 here, which is a valid descriptor.
    e->auth_fd = e->acct_fd = -1;
    return e;
}

namespace {

// Connecting a UDP socket sends nothing: it fixes the peer, so send() needs no address and
// datagrams from other senders are not delivered. It can fail while there is no route to the
// server; with retry set, this function blocks until it succeeds.
int open_connected_udp(const sockaddr_in &server, bool retry)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // The port stays 0, so the kernel picks a free one.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) < 0) {
        close(fd);
        return -1;
    }
    while (connect(fd, reinterpret_cast<const sockaddr *>(&server), sizeof server) < 0) {
        if (!retry) {
            close(fd);
            return -1;
        }
        sleep(1);
    }
    // Set only after the connect; from here on, a read with nothing waiting returns at once.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

}  // namespace

lib1x_nal_intfdesc *open_udp_endpoint(const sockaddr_in &auth_server, const sockaddr_in *acct_server)
{
    auto *e = static_cast<lib1x_nal_intfdesc *>(calloc(1, sizeof(lib1x_nal_intfdesc)));
    if (!e)
        return nullptr;
    e->recv_buffer = static_cast<uint8_t *>(calloc(1, frame_buffer_size));
    e->kind = endpoint_udp;
    e->link.fd = -1;
    e->auth_server = auth_server;
    // Without a buffer no socket is opened, so the single check below covers both failures.
    e->auth_fd = e->recv_buffer ? open_connected_udp(auth_server, true) : -1;
    if (e->auth_fd < 0) {
        free(e->recv_buffer);
        free(e);
        return nullptr;
    }
    e->acct_fd = -1;
    if (acct_server) {
        e->acct_server = *acct_server;
        // A failure leaves -1 here and the endpoint is still returned; the caller has to look at
        // acct_fd.
        e->acct_fd = open_connected_udp(*acct_server, false);
    }
    return e;
}

// On a link endpoint the frame must already carry its Ethernet header, as the destination and
// ethertype are read from it. On a UDP endpoint the bytes are the payload and go out on the
// authentication socket.
bool send_frame(const lib1x_nal_intfdesc &endpoint, const uint8_t *frame, size_t length)
{
    ssize_t n;
    if (endpoint.kind == endpoint_link) {
        if (length < 14)
            return false;
        sockaddr_ll to{};
        to.sll_family = AF_PACKET;
        to.sll_ifindex = int(if_nametoindex(endpoint.ifname));
        to.sll_halen = 6;
        memcpy(to.sll_addr, frame, 6);
        // Bytes 12 and 13 in wire order: 0x88 and 0x8e give 0x888e.
        to.sll_protocol = htons(uint16_t(frame[12] << 8 | frame[13]));
        n = sendto(endpoint.link.fd, frame, length, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    } else {
        n = send(endpoint.auth_fd, frame, length, 0);
    }
    // The sign is tested before the cast, which would turn -1 into a huge size; a partial send
    // counts as a failure.
    return n >= 0 && size_t(n) == length;
}

int open_ioctl_socket()
{
    static constexpr int families[] = {AF_INET, AF_IPX, AF_AX25, AF_APPLETALK};
    for (int family : families) {
        int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd >= 0)
            return fd;
    }
    // Reached when no family opens a socket; network_setup ends the process on it.
    return -1;
}

Probe probe_wired_interface(const char *ifname, char address_text[address_text_size], uint8_t mac[6])
{
    int fd = open_packet_socket(ETH_P_PAE);
    if (fd < 0)
        return Probe::no_socket;
    ifreq ifr;
    in_addr addr{};
    // A missing IPv4 address is no failure: addr stays zero and only the hardware address decides
    // the result.
    if (interface_request(fd, SIOCGIFADDR, ifname, ifr))
        addr = reinterpret_cast<sockaddr_in *>(&ifr.ifr_addr)->sin_addr;
    inet_ntop(AF_INET, &addr, address_text, address_text_size);
    bool have_mac = interface_request(fd, SIOCGIFHWADDR, ifname, ifr);
    if (have_mac)
        memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
    close(fd);
    return have_mac ? Probe::ok : Probe::no_address;
}

Probe probe_wireless_interface(const char *ifname, uint8_t mac[6])
{
    int fd = open_packet_socket(ETH_P_PAE);
    if (fd < 0)
        return Probe::no_socket;
    ifreq ifr;
    // When this fails, the caller's mac is left as it was.
    bool have_mac = interface_request(fd, SIOCGIFHWADDR, ifname, ifr);
    if (have_mac)
        memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
    close(fd);
    return have_mac ? Probe::ok : Probe::no_address;
}

bool read_interface_address(const char *ifname, uint8_t mac[6])
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq ifr;
    // The second request overwrites the flags, so only the success of the first one counts.
    bool ok = interface_request(fd, SIOCGIFFLAGS, ifname, ifr) && interface_request(fd, SIOCGIFHWADDR, ifname, ifr);
    if (ok)
        memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
    close(fd);
    return ok;
}

bool create_fifo(Dot1xNetwork &net, const char *path)
{
    unlink(path);  // a stale FIFO or file; mkfifo reports whatever still stands in the way
    if (mkfifo(path, 0644) < 0) {
        printf("mkfifo %s fifo error: %s!\n", path, strerror(errno));
        return false;
    }
    chmod(path, 0644);  // whatever the umask
    // Blocks until the wireless control daemon opens its write end.
    int rd = open(path, O_RDONLY | O_CLOEXEC);
    if (rd < 0) {
        printf("mkfifo %s fifo error: %s!\n", path, strerror(errno));
        return false;
    }
    // Made non-blocking only now: an open with O_NONBLOCK would have returned without waiting for
    // a writer.
    int flags = fcntl(rd, F_GETFL);
    if (flags < 0 || fcntl(rd, F_SETFL, flags | O_NONBLOCK) < 0) {
        printf("F_GETF: error\n");
        close(rd);
        return false;
    }
    // Our own write end: the FIFO never reports end-of-file when the writer goes away.
    int wr = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    // A non-blocking open for writing fails when nobody reads the FIFO, so the read end has to be
    // open first.
    if (wr < 0) {
        printf("mkfifo %s fifo error: %s!\n", path, strerror(errno));
        close(rd);
        return false;
    }
    // Stored only when both ends are open; after a failure the record keeps its earlier values.
    net.fifo_read = rd;
    net.fifo_write = wr;
    return true;
}

namespace {

// addr is already in network byte order, as inet_addr() gives it; port is in host order and
// converted here.
sockaddr_in server_address(in_addr_t addr, uint16_t port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = addr;
    sa.sin_port = htons(port);
    return sa;
}

lib1x_nal_intfdesc *link_endpoint_or_report(const char *ifname, uint16_t ethertype)
{
    char error[128] = "";
    lib1x_nal_intfdesc *e = open_link_endpoint(ifname, ethertype, error, sizeof error);
    if (!e)
        printf("%s\n", error);
    return e;
}

}  // namespace

// Needs the interface names, the hardware addresses and the server settings in place, since it
// copies them into the record. Running out of memory or having no ioctl socket ends the process; a
// missing link or RADIUS endpoint does not.
Dot1xNetwork *network_setup(Dot1xDaemon &d)
{
    auto *net = static_cast<Dot1xNetwork *>(calloc(1, sizeof(Dot1xNetwork)));
    if (!net) {
        printf("malloc: %s\n", strerror(errno));
        exit(1);
    }
    memcpy(net->wired_mac, wired_mac, 6);
    memcpy(net->wireless_mac, wireless_mac, 6);
    memcpy(net->wlan_ifname, wlan_ifname, sizeof net->wlan_ifname);
    memcpy(net->driver_ifname, wlan_ifname, sizeof net->driver_ifname);
    net->fifo_read = net->fifo_write = -1;

    net->ioctl_fd = open_ioctl_socket();
    if (net->ioctl_fd < 0) {
        perror("socket");
        exit(255);
    }
    // Either endpoint may end up null, and users must check for that, as send_to_station does.
    net->wireless = link_endpoint_or_report(wlan_ifname, 0x888e);
    net->wired = link_endpoint_or_report(eth_ifname, 0x88c7);

    net->wired_addr = inet_addr(wired_ip_text);
    net->server_addr = inet_addr(d.servers.primary.ip);
    net->acct_addr = inet_addr(d.servers.accounting.ip);
    net->local_radius_port = 1116;
    net->server_port = d.servers.primary.port;
    net->server_sockaddr = server_address(net->server_addr, d.servers.primary.port);
    net->acct_sockaddr = server_address(net->acct_addr, d.servers.accounting.port);
    net->server2_addr = inet_addr(d.servers.secondary.ip);
    net->server2_port = d.servers.secondary.port;
    net->server2_sockaddr = server_address(net->server2_addr, d.servers.secondary.port);

    if (radius_active(d)) {
        memcpy(net->eth_ifname, eth_ifname, sizeof net->eth_ifname);
        // May block here for as long as the primary server cannot be connected to. Null therefore
        // means that memory, the socket or its bind failed.
        net->radius = open_udp_endpoint(net->server_sockaddr, &net->acct_sockaddr);
        if (!net->radius) {
            d.settings.enable1x = 0;
            d.servers.primary.mac_auth = 0;
            d.settings.accounting_enabled = 0;
        } else if (net->radius->acct_fd < 0) {
            // Only the accounting socket is missing, so authentication goes on without accounting.
            d.settings.accounting_enabled = 0;
        }
        // The secondary is tried only when the primary endpoint exists; if it fails, its flag is
        // cleared and the primary carries on alone.
        if (net->radius && d.servers.secondary_configured) {
            net->radius2 = open_udp_endpoint(net->server2_sockaddr, &net->acct_sockaddr);
            if (!net->radius2)
                d.servers.secondary_configured = 0;
        }
    }
    // Published last: code called with d before this point cannot rely on d.network.
    d.network = net;
    return net;
}
