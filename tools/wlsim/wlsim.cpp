// wlsim: a stand-in for the wireless driver and its control daemon, for tests of auth.
//
//  - Answers the driver's private requests that the preloaded shim forwards (0x89FF records and
//    the 0x8B30 station table) from its simulated state, and logs each one.
//  - Writes driver events and received EAPOL frames into auth's FIFO in the FIFO message format.
//  - Captures the frames auth sends on the station side of a veth pair and logs them.
//  - Stands for the radio between auth and real supplicants: each supplicant has a link of its
//    own; what it sends reaches auth as driver events, what auth sends to it reaches it alone.
//
// Commands come one a line on standard input; everything observable goes to the log.
#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <map>
#include <net/if.h>
#include <netinet/if_ether.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "protocol.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Mac = std::array<uint8_t, 6>;

struct Station {
    uint32_t counters[4] = {};  // tx packets, rx packets, tx bytes, rx bytes
};

struct State {
    FILE *log = stdout;
    std::string fifo_path;
    int fifo_fd = -1;
    std::map<Mac, Station> stations;  // associated stations, in address order
    uint8_t group_counter[8] = {};
    Mac ap{};
    uint32_t ap_valid = 0;
    std::string ssid;
    uint32_t ssid_valid = 0;
    std::map<int, int> fail_next;  // request id -> errno for its next occurrence
    Mac ap_if_mac{};               // auth's wireless interface: destination of station frames
    std::vector<std::pair<int, std::string>> captures;  // packet sockets and their interface names
    std::vector<std::string> station_ifs;                // radio ends of the real stations' links
    std::map<Mac, int> station_links;                    // station MAC -> its link's capture socket
    std::string wired_if;                                // auth's wired interface: pre-authentication heard there
    int listen_fd = -1;                                  // where the shim connects
    bool clock = false;                                  // log lines start with the monotonic time
};

State st;

void logf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void logf(const char *fmt, ...)
{
    if (st.clock) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        fprintf(st.log, "%lld.%06ld ", static_cast<long long>(now.tv_sec), now.tv_nsec / 1000);
    }
    va_list ap;
    va_start(ap, fmt);
    vfprintf(st.log, fmt, ap);
    va_end(ap);
    fputc('\n', st.log);
    fflush(st.log);
}

std::string hex(const uint8_t *p, size_t n)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

bool parse_hex(const std::string &text, Bytes &out)
{
    out.clear();
    int half = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else if (c == ':' || c == '-' || c == ' ') continue;
        else return false;
        if (half < 0) half = v;
        else { out.push_back(uint8_t(half << 4 | v)); half = -1; }
    }
    return half < 0;
}

bool parse_mac(const std::string &text, Mac &mac)
{
    Bytes b;
    if (!parse_hex(text, b) || b.size() != 6)
        return false;
    std::copy(b.begin(), b.end(), mac.begin());
    return true;
}

void put_be16(Bytes &b, uint16_t v) { b.push_back(uint8_t(v >> 8)); b.push_back(uint8_t(v)); }
void put_be32(Bytes &b, uint32_t v) { put_be16(b, uint16_t(v >> 16)); put_be16(b, uint16_t(v)); }
void store_be32(uint8_t *p, uint32_t v) { p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v); }

// auth's read end exists once it has made the FIFO; until then opening fails and is retried.
// A new auth re-creates the FIFO: then the one held open is stale and the new one is opened.
bool open_fifo()
{
    if (st.fifo_path.empty())
        return false;
    struct stat sb;
    bool present = stat(st.fifo_path.c_str(), &sb) == 0 && S_ISFIFO(sb.st_mode);
    if (st.fifo_fd >= 0) {
        struct stat held;
        if (present && fstat(st.fifo_fd, &held) == 0 && held.st_ino == sb.st_ino && held.st_dev == sb.st_dev)
            return true;
        close(st.fifo_fd);
        st.fifo_fd = -1;
        logf("fifo closed");
    }
    if (!present)
        return false;
    int fd = open(st.fifo_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    st.fifo_fd = fd;
    logf("fifo open");
    return true;
}

void serve_request(int listen_fd);

// auth takes one read as one message: a message is written only once the previous one has
// been read (or after five seconds, for a reader that does not read). Meanwhile driver requests
// are answered: auth may be making one before it reads again.
void wait_fifo_drained()
{
    // Looked at every 50 µs: a busy auth reads a message in well under a millisecond.
    const timespec step{0, 50000};
    for (int i = 0; i < 100000; i++) {
        int pending = 0;
        if (ioctl(st.fifo_fd, FIONREAD, &pending) < 0 || pending == 0)
            return;
        pollfd p{st.listen_fd, POLLIN, 0};
        if (st.listen_fd >= 0 && ppoll(&p, 1, &step, nullptr) > 0 && (p.revents & POLLIN))
            serve_request(st.listen_fd);
    }
}

// One FIFO message is one write.
void write_message(const Bytes &message)
{
    if (!open_fifo()) {
        logf("error fifo not open");
        return;
    }
    wait_fifo_drained();
    if (write(st.fifo_fd, message.data(), message.size()) != ssize_t(message.size()))
        logf("error fifo write: %s", strerror(errno));
}

void write_event(const Bytes &record)
{
    Bytes m = {0, 0, 0, 0, 2};
    m.insert(m.end(), record.begin(), record.end());
    write_message(m);
}

Bytes mac_event(uint8_t id, const Mac &mac)
{
    Bytes r(8, 0);
    r[0] = id;
    memcpy(r.data() + 2, mac.data(), 6);
    return r;
}

void answer_request(uint8_t *rec, uint32_t len, uint32_t &result_len)
{
    result_len = len;
    auto mac_at = [&](size_t off) {
        Mac m{};
        if (off + 6 <= len)
            memcpy(m.data(), rec + off, 6);
        return m;
    };
    switch (rec[0]) {
    case 15:
        if (len >= 10)
            memcpy(rec + 2, st.group_counter, 8);
        break;
    case 32:
        if (len >= 28) {
            auto it = st.stations.find(mac_at(2));
            store_be32(rec + 8, it != st.stations.end());
            for (int i = 0; i < 4; i++)
                store_be32(rec + 12 + 4 * i, it != st.stations.end() ? it->second.counters[i] : 0);
        }
        break;
    case 36:
        if (len >= 16) {
            store_be32(rec + 4, st.ap_valid);
            memcpy(rec + 8, st.ap.data(), 6);
        }
        break;
    case 37:
        if (len >= 44) {
            store_be32(rec + 4, st.ssid_valid);
            memset(rec + 8, 0, 32);
            memcpy(rec + 8, st.ssid.data(), std::min<size_t>(st.ssid.size(), 32));
            store_be32(rec + 40, uint32_t(std::min<size_t>(st.ssid.size(), 32)));
        }
        break;
    default:
        break;
    }
}

void answer_station_table(uint8_t *buf, uint32_t len)
{
    memset(buf, 0, len);
    size_t i = 0;
    for (const auto &[mac, s] : st.stations) {
        size_t off = i++ * 48;
        if (off + 48 > len)
            break;
        buf[off] = 0;
        buf[off + 1] = 1;
        memcpy(buf + off + 2, mac.data(), 6);
        store_be32(buf + off + 8, s.counters[0]);
        store_be32(buf + off + 12, s.counters[1]);
    }
}

void serve_request(int listen_fd)
{
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    uint8_t buf[sizeof(WlsimRequest) + wlsim_max_record];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    WlsimRequest rq;
    if (n < ssize_t(sizeof rq)) {
        close(fd);
        return;
    }
    memcpy(&rq, buf, sizeof rq);
    uint32_t len = rq.length;
    if (rq.magic != wlsim_magic || len > size_t(n) - sizeof rq) {
        close(fd);
        return;
    }
    uint8_t *rec = buf + sizeof rq;
    char ifname[17] = {};
    memcpy(ifname, rq.ifname, 16);
    WlsimReply rp{0, 0, len};
    if (rq.ioctl_number == 0x8b30) {
        logf("table %s %u first %u", ifname, len, len ? rec[0] : 0);
        answer_station_table(rec, len);
    } else {
        int id = len ? rec[0] : -1;
        logf("request %d %s %u %s", id, ifname, len, hex(rec, len).c_str());
        auto f = st.fail_next.find(id);
        if (f != st.fail_next.end()) {
            rp.result = -1;
            rp.error = f->second;
            st.fail_next.erase(f);
        } else if (len) {
            answer_request(rec, len, rp.length);
        }
    }
    uint8_t out[sizeof rp + wlsim_max_record];
    memcpy(out, &rp, sizeof rp);
    memcpy(out + sizeof rp, rec, len);
    send(fd, out, sizeof rp + len, MSG_NOSIGNAL);
    close(fd);
}

int open_capture(const char *ifname)
{
    int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (fd < 0)
        return -1;
    sockaddr_ll sll{};
    sll.sll_family = AF_PACKET;
    sll.sll_protocol = htons(ETH_P_ALL);
    sll.sll_ifindex = int(if_nametoindex(ifname));
    if (!sll.sll_ifindex || bind(fd, reinterpret_cast<sockaddr *>(&sll), sizeof sll) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void write_frame_event(const Bytes &frame);

// A real supplicant's frame, received on its link as the radio would carry it: the driver
// reports an EAPOL-Start as event 19 and delivers every other frame, addressed to auth's
// wireless interface, as event 41. A station heard for the first time associates first.
void relay_station_frame(Bytes frame)
{
    if (frame.size() < 18)
        return;
    Mac src;
    std::copy(frame.begin() + 6, frame.begin() + 12, src.begin());
    logf("station %s %s", hex(src.data(), 6).c_str(), hex(frame.data(), frame.size()).c_str());
    if (!st.stations.count(src)) {
        st.stations[src];
        Bytes r = mac_event(3, src);
        put_be16(r, 0);
        write_event(r);
    }
    if (frame[15] == 1) {
        write_event(mac_event(19, src));
        return;
    }
    std::copy(st.ap_if_mac.begin(), st.ap_if_mac.end(), frame.begin());
    write_frame_event(frame);
}

// A pre-authentication frame a station sent over the wired side: the control daemon hands an
// EAPOL-Start to auth as event 45 and every other frame, as it came, as event 46.
void relay_preauth_frame(const Bytes &frame)
{
    if (frame.size() < 18)
        return;
    Mac src;
    std::copy(frame.begin() + 6, frame.begin() + 12, src.begin());
    logf("preauth %s %s", hex(src.data(), 6).c_str(), hex(frame.data(), frame.size()).c_str());
    if (frame[15] == 1) {
        write_event(mac_event(45, src));
        return;
    }
    Bytes r = {46, 0};
    put_be16(r, uint16_t(frame.size()));
    r.insert(r.end(), frame.begin(), frame.end());
    write_event(r);
}

void send_on_link(int fd, const uint8_t *frame, size_t length)
{
    sockaddr_ll self{};
    socklen_t sl = sizeof self;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&self), &sl) < 0)
        return;
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_ifindex = self.sll_ifindex;
    to.sll_halen = 6;
    memcpy(to.sll_addr, frame, 6);
    sendto(fd, frame, length, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
}

void read_capture(int fd, const std::string &ifname)
{
    uint8_t buf[2048];
    sockaddr_ll from{};
    socklen_t fl = sizeof from;
    ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fl);
    if (n < 14)
        return;
    uint16_t type = uint16_t(buf[12] << 8 | buf[13]);
    if (from.sll_pkttype == PACKET_OUTGOING)
        return;
    if (ifname == st.wired_if) {
        if (type == 0x88c7)
            relay_preauth_frame(Bytes(buf, buf + n));
        return;
    }
    const bool station_link =
        std::find(st.station_ifs.begin(), st.station_ifs.end(), ifname) != st.station_ifs.end();
    if (station_link) {
        if (type == 0x888e) {
            Mac src;
            std::copy(buf + 6, buf + 12, src.begin());
            st.station_links[src] = fd;
            relay_station_frame(Bytes(buf, buf + n));
        }
        return;
    }
    // What auth sends to a real station goes over the air to that station alone.
    Mac dst;
    std::copy(buf, buf + 6, dst.begin());
    auto link = st.station_links.find(dst);
    if (link != st.station_links.end() && (type == 0x888e || type == 0x88c7)) {
        send_on_link(link->second, buf, size_t(n));
    } else if (type == 0x888e && st.stations.count(dst)) {
        // An associated station not heard yet (a WPA station waits for message 1): the radio
        // reaches it over whichever link it is on.
        for (const auto &c : st.captures)
            if (std::find(st.station_ifs.begin(), st.station_ifs.end(), c.second) != st.station_ifs.end())
                send_on_link(c.first, buf, size_t(n));
    }
    if (type == 0x888e || type == 0x88c7)
        logf("frame %s %s", ifname.c_str(), hex(buf, size_t(n)).c_str());
}

bool interface_mac(const char *ifname, Mac &mac)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    strncpy(ifr.ifr_name, ifname, IFNAMSIZ - 1);
    bool ok = fd >= 0 && ioctl(fd, SIOCGIFHWADDR, &ifr) == 0;
    if (ok)
        memcpy(mac.data(), ifr.ifr_hwaddr.sa_data, 6);
    if (fd >= 0)
        close(fd);
    return ok;
}

// ---- commands ----------------------------------------------------------------------------

using Args = std::istringstream;

bool read_mac(Args &in, Mac &mac)
{
    std::string text;
    in >> text;
    if (parse_mac(text, mac))
        return true;
    logf("error bad address '%s'", text.c_str());
    return false;
}

bool read_hex(Args &in, Bytes &bytes, bool rest_of_line)
{
    std::string text;
    if (rest_of_line)
        std::getline(in, text);
    else
        in >> text;
    if (parse_hex(text, bytes))
        return true;
    logf("error bad bytes '%s'", text.c_str());
    return false;
}

// Event 41 carrying a whole Ethernet frame.
void write_frame_event(const Bytes &frame)
{
    Bytes r = {41, 0};
    put_be16(r, uint16_t(frame.size()));
    r.insert(r.end(), frame.begin(), frame.end());
    write_event(r);
}

// Events that carry only the station's address.
template <uint8_t Id>
void mac_only_event(Args &in)
{
    Mac mac;
    if (read_mac(in, mac))
        write_event(mac_event(Id, mac));
}

template <uint8_t Id>
void association(Args &in)
{
    Mac mac;
    Bytes ie;
    if (!read_mac(in, mac) || !read_hex(in, ie, false))
        return;
    st.stations[mac];
    Bytes r = mac_event(Id, mac);
    put_be16(r, uint16_t(ie.size()));
    r.insert(r.end(), ie.begin(), ie.end());
    write_event(r);
}

void disassociation(Args &in)
{
    Mac mac;
    uint32_t reason = 0;
    if (!read_mac(in, mac))
        return;
    in >> reason;
    Bytes r = mac_event(8, mac);
    for (uint32_t v : st.stations[mac].counters)
        put_be32(r, v);
    put_be32(r, reason);
    st.stations.erase(mac);
    write_event(r);
}

void cipher_notice(Args &in)
{
    unsigned id = 0, suite = 0;
    in >> id >> suite;
    write_event({uint8_t(id), 0, uint8_t(suite)});
}

// A frame from a station to auth's wireless interface: SRC TYPE [BODY].
template <uint16_t Ethertype>
void station_frame(Args &in)
{
    Mac mac;
    unsigned type = 0;
    Bytes body;
    if (!read_mac(in, mac))
        return;
    in >> type;
    if (!read_hex(in, body, false))
        return;
    Bytes f(st.ap_if_mac.begin(), st.ap_if_mac.end());
    f.insert(f.end(), mac.begin(), mac.end());
    put_be16(f, Ethertype);
    f.push_back(1);
    f.push_back(uint8_t(type));
    put_be16(f, uint16_t(body.size()));
    f.insert(f.end(), body.begin(), body.end());
    write_frame_event(f);
}

void raw_frame(Args &in)
{
    Bytes f;
    if (read_hex(in, f, false))
        write_frame_event(f);
}

void raw_event(Args &in)
{
    Bytes b;
    if (read_hex(in, b, true))
        write_event(b);
}

void raw_message(Args &in)
{
    Bytes b;
    if (read_hex(in, b, true))
        write_message(b);
}

void set_counters(Args &in)
{
    Mac mac;
    uint32_t v[4] = {};
    if (!read_mac(in, mac))
        return;
    in >> v[0] >> v[1] >> v[2] >> v[3];
    std::copy(v, v + 4, st.stations[mac].counters);
}

void set_group_counter(Args &in)
{
    Bytes b;
    if (read_hex(in, b, false) && b.size() == 8)
        memcpy(st.group_counter, b.data(), 8);
    else
        logf("error the counter has 8 bytes");
}

void set_ap(Args &in)
{
    Mac mac;
    unsigned valid = 1;
    if (!read_mac(in, mac))
        return;
    in >> valid;
    st.ap = mac;
    st.ap_valid = valid;
}

void set_ssid(Args &in)
{
    unsigned valid = 1;
    in >> st.ssid >> valid;
    st.ssid_valid = valid;
}

void fail_next(Args &in)
{
    int id = 0, err = EIO;
    in >> id >> err;
    st.fail_next[id] = err ? err : EIO;
}

void echo(Args &in)
{
    std::string rest;
    std::getline(in, rest);
    logf("echo%s", rest.c_str());
}

struct Command {
    const char *name;
    void (*run)(Args &);
};

constexpr Command commands[] = {
    {"assoc", association<3>},
    {"reassoc", association<34>},
    {"auth", mac_only_event<5>},
    {"reauth", mac_only_event<6>},
    {"deauth", mac_only_event<7>},
    {"disassoc", disassociation},
    {"mic-failure", mac_only_event<16>},
    {"eapol-start", mac_only_event<19>},
    {"preauth-start", mac_only_event<45>},
    {"cipher", cipher_notice},
    {"eapol", station_frame<0x888e>},
    {"preauth", station_frame<0x88c7>},
    {"frame", raw_frame},
    {"event", raw_event},
    {"raw", raw_message},
    {"counters", set_counters},
    {"gkc", set_group_counter},
    {"ap", set_ap},
    {"ssid", set_ssid},
    {"fail", fail_next},
    {"echo", echo},
};

// One command line; false to stop.
bool command(const std::string &line)
{
    Args in(line);
    std::string name;
    in >> name;
    if (name.empty() || name[0] == '#')
        return true;
    if (name == "quit")
        return false;
    for (const Command &c : commands)
        if (name == c.name) {
            c.run(in);
            return true;
        }
    logf("error unknown command '%s'", name.c_str());
    return true;
}

int listen_on(const std::string &path)
{
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof sa.sun_path)
        return -1;
    strcpy(sa.sun_path, path.c_str());
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) < 0 || listen(fd, 16) < 0)
        return -1;
    return fd;
}

// A packet socket on the interface, read in the main loop; false (and a message) when it fails.
bool add_capture(const char *ifname, bool listening)
{
    int fd = open_capture(ifname);
    if (fd < 0) {
        fprintf(stderr, "wlsim: cannot %s on %s: %s\n", listening ? "listen" : "capture", ifname, strerror(errno));
        return false;
    }
    st.captures.push_back({fd, ifname});
    return true;
}

[[noreturn]] void usage()
{
    fprintf(stderr, "usage: wlsim --socket PATH --fifo PATH [--log PATH] [--ap-if IF] [--capture IF]... [--station IF]... [--wired IF] [--clock]\n");
    exit(2);
}

}  // namespace

int main(int argc, char **argv)
{
    std::string socket_path;
    for (int i = 1; i < argc; i++) {
        std::string opt = argv[i];
        if (opt == "--clock") {
            st.clock = true;
            continue;
        }
        if (i + 1 >= argc)
            usage();
        const char *val = argv[++i];
        if (opt == "--socket") {
            socket_path = val;
        } else if (opt == "--fifo") {
            st.fifo_path = val;
        } else if (opt == "--log") {
            st.log = fopen(val, "a");
            if (!st.log) {
                perror(val);
                return 1;
            }
        } else if (opt == "--ap-if") {
            if (!interface_mac(val, st.ap_if_mac)) {
                fprintf(stderr, "wlsim: no interface %s\n", val);
                return 1;
            }
        } else if (opt == "--station" || opt == "--wired" || opt == "--capture") {
            if (!add_capture(val, opt != "--capture"))
                return 1;
            if (opt == "--station")
                st.station_ifs.push_back(val);
            else if (opt == "--wired")
                st.wired_if = val;
        } else {
            usage();
        }
    }
    if (socket_path.empty())
        usage();
    int listen_fd = listen_on(socket_path);
    st.listen_fd = listen_fd;
    if (listen_fd < 0) {
        fprintf(stderr, "wlsim: cannot listen on %s: %s\n", socket_path.c_str(), strerror(errno));
        return 1;
    }
    logf("ready");

    std::string pending;
    bool input_open = true;
    for (;;) {
        std::vector<pollfd> fds = {{listen_fd, POLLIN, 0}, {input_open ? 0 : -1, POLLIN, 0}};
        for (const auto &c : st.captures)
            fds.push_back({c.first, POLLIN, 0});
        // Look at the FIFO every 20 ms: auth waits for a writer when it has made a new one.
        int timeout = st.fifo_path.empty() ? -1 : 20;
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
            return 1;
        open_fifo();
        if (fds[0].revents & POLLIN)
            serve_request(listen_fd);
        for (size_t i = 2; i < fds.size(); i++)
            if (fds[i].revents & POLLIN)
                read_capture(fds[i].fd, st.captures[i - 2].second);
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char buf[4096];
            ssize_t n = read(0, buf, sizeof buf);
            if (n <= 0) {
                input_open = false;  // keep serving requests until killed
                continue;
            }
            pending.append(buf, size_t(n));
            size_t nl;
            while ((nl = pending.find('\n')) != std::string::npos) {
                std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                if (!command(line))
                    return 0;
            }
        }
    }
}
