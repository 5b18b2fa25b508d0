// Driver request records and the ioctls that carry them.
#include "auth/driver.h"

#include <cstring>
#include <linux/wireless.h>
#include <sys/ioctl.h>

#include "auth/bytes.h"
#include "auth/network.h"
#include "auth/secret.h"

namespace {

// Turns each driver operation into one byte record and passes it to the wireless driver by ioctl.
// A wrapper creates a Record with the request id, fills fields at fixed offsets with integers
// big-endian, and sends it through driver_request to issue, which wraps buffer and length in an
// iwreq. Queries read their answer from the same buffer once the send has succeeded. The station
// table uses the caller's buffer and its own ioctl number instead of a Record.
int issue(int ioctl_fd, unsigned long number, const char *ifname, uint8_t *buffer, uint16_t length)
{
    iwreq req;
    memset(&req, 0, sizeof req);
    // Copies at most 15 characters; the cleared request supplies the terminator, and a longer name
    // is cut.
    memcpy(req.ifr_name, ifname, strnlen(ifname, sizeof req.ifr_name - 1));
    req.u.data.pointer = buffer;
    req.u.data.length = length;
    return ioctl(ioctl_fd, number, &req) < 0 ? -1 : 0;
}

// A request record: id in byte 0, byte 1 zero unless set, the rest zero-filled. The buffer is
// larger than any length given to the driver, so the driver never reads past it.
struct Record {
    uint8_t bytes[160] = {};
    explicit Record(uint8_t id) { bytes[0] = id; }
    // Runs on each return path, failed sends included, because a record can hold a key. Answers
    // must be copied out before the record goes out of scope.
    ~Record() { wipe_secret(bytes, sizeof bytes); }
    int send(const Dot1xNetwork &net, uint16_t length)
    {
        return driver_request(net.ioctl_fd, net.driver_ifname, bytes, length);
    }
};

}  // namespace

int driver_request(int ioctl_fd, const char *ifname, uint8_t *record, uint16_t length)
{
    return issue(ioctl_fd, driver_request_ioctl, ifname, record, length);
}

int driver_read_station_table(int ioctl_fd, const char *ifname, uint8_t *table)
{
    memset(table, 0, station_table_size);
    // Set after the clearing, which would otherwise erase it.
    table[0] = 32;
    return issue(ioctl_fd, station_table_ioctl, ifname, table, station_table_size);
}

int driver_answer_association(const Dot1xNetwork &net, bool reassociation, const uint8_t mac[6], uint8_t status)
{
    Record r(reassociation ? request_reassociation_answer : request_association_answer);
    memcpy(r.bytes + 2, mac, 6);
    r.bytes[8] = status;
    // Nine bytes: the id, a zero byte, six of MAC and the status.
    return r.send(net, 9);
}

int driver_disconnect(const Dot1xNetwork &net, const uint8_t mac[6], uint16_t reason)
{
    Record r(request_disconnect);
    store_be16(r.bytes + 2, reason);
    memcpy(r.bytes + 4, mac, 6);
    return r.send(net, 10);
}

int driver_set_key(const Dot1xNetwork &net, uint32_t key_index, const uint8_t *key, uint32_t key_length,
                   KeyKind kind, uint8_t cipher, const uint8_t mac[6])
{
    constexpr uint32_t key_field = 64;  // bytes 28..91
    if (key_length > key_field)
        return -1;
    Record r(request_set_key);
    store_be32(r.bytes + 4, key_index);
    store_be32(r.bytes + 8, key_length);
    r.bytes[12] = kind;
    r.bytes[13] = cipher;
    memcpy(r.bytes + 14, mac, 6);
    memcpy(r.bytes + 28, key, key_length);
    // The length is 91 more than the key's, not the end of the key bytes: 16 gives 107, and the
    // maximum of 64 gives 155, still inside the 160-byte record.
    return r.send(net, uint16_t(key_length + 91));
}

int driver_set_port(const Dot1xNetwork &net, const uint8_t mac[6], bool authorised, int key_method)
{
    Record r(request_port_state);
    r.bytes[1] = authorised ? 1 : 0;
    r.bytes[2] = uint8_t(key_method);
    memcpy(r.bytes + 3, mac, 6);
    return r.send(net, 9);
}

int driver_discard_key_state(const Dot1xNetwork &net, const uint8_t mac[6])
{
    Record r(request_discard_key_state);
    memcpy(r.bytes + 2, mac, 6);
    r.bytes[8] = 1;
    return r.send(net, 9);
}

int driver_set_ie(const Dot1xNetwork &net, const uint8_t *ie, size_t length)
{
    if (length > own_ie_buffer_size)
        return -1;
    Record r(request_set_ie);
    store_be16(r.bytes + 2, 1);
    store_be16(r.bytes + 4, uint16_t(length));
    if (length)
        memcpy(r.bytes + 6, ie, length);
    // The full 6 + 128 bytes go out whatever the element's length; zeros follow a shorter one.
    return r.send(net, 134);
}

int driver_group_key_counter(const Dot1xNetwork &net, uint8_t counter[8])
{
    Record r(request_group_key_counter);
    if (r.send(net, 10) < 0)
        return -1;
    // The answer starts at byte 2 of the record; on failure counter keeps its old value.
    memcpy(counter, r.bytes + 2, 8);
    return 0;
}

int driver_mic_failure(const Dot1xNetwork &net, const uint8_t mac[6])
{
    Record r(request_mic_failure);
    memcpy(r.bytes + 2, mac, 6);
    return r.send(net, 2);
}

int driver_start_notice(const Dot1xNetwork &net)
{
    Record r(request_start_notice);
    return r.send(net, 2);
}

int driver_traffic_counters(const Dot1xNetwork &net, const uint8_t mac[6], TrafficCounters &out)
{
    Record r(request_traffic_counters);
    memcpy(r.bytes + 2, mac, 6);
    if (r.send(net, 28) < 0)
        return -1;
    // Five big-endian words fill bytes 8 to 27, hence the request length of 28. A return of 0
    // means only that the ioctl worked; valid is passed on for the caller to judge.
    out.valid = load_be32(r.bytes + 8);
    out.tx_packets = load_be32(r.bytes + 12);
    out.rx_packets = load_be32(r.bytes + 16);
    out.tx_bytes = load_be32(r.bytes + 20);
    out.rx_bytes = load_be32(r.bytes + 24);
    return 0;
}

int driver_client_ap(const Dot1xNetwork &net, uint32_t &valid, uint8_t ap_mac[6])
{
    Record r(request_client_ap);
    if (r.send(net, 16) < 0)
        return -1;
    valid = load_be32(r.bytes + 4);
    memcpy(ap_mac, r.bytes + 8, 6);
    return 0;
}

int driver_client_ssid(const Dot1xNetwork &net, uint32_t &valid, uint8_t ssid[32], uint32_t &ssid_length)
{
    Record r(request_client_ssid);
    if (r.send(net, 44) < 0)
        return -1;
    valid = load_be32(r.bytes + 4);
    // All 32 bytes are copied and no terminator is added, so the caller needs ssid_length to find
    // the end.
    memcpy(ssid, r.bytes + 8, 32);
    ssid_length = load_be32(r.bytes + 40);
    if (ssid_length > 32)
        ssid_length = 32;  // the driver's length never reaches past the SSID field
    return 0;
}
