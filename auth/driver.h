// The wireless driver's private requests. Every request record goes through driver_request and
// the station table through driver_read_station_table: the one place that talks to the driver.
#pragma once

#include <cstddef>
#include <cstdint>

struct Dot1xNetwork;

// Device-private ioctl numbers of the driver.
constexpr unsigned long driver_request_ioctl = 0x89ff;  // SIOCDEVPRIVATE + 15
constexpr unsigned long station_table_ioctl = 0x8b30;
constexpr size_t station_table_size = 1584;
constexpr size_t station_table_entry_size = 48;

enum DriverRequestId : uint8_t {
    request_association_answer = 4,
    request_disconnect = 9,
    request_set_key = 11,
    request_port_state = 12,
    request_discard_key_state = 13,
    request_set_ie = 14,
    request_group_key_counter = 15,
    request_mic_failure = 16,
    request_start_notice = 18,
    request_traffic_counters = 32,
    request_reassociation_answer = 35,
    request_client_ap = 36,
    request_client_ssid = 37,
};

// Issues one request record of `length` bytes (the driver may write its answer into it);
// 0, or -1 when the ioctl fails. Requests are never retried.
int driver_request(int ioctl_fd, const char *ifname, uint8_t *record, uint16_t length);
// Reads the station table into `table` (station_table_size bytes, byte 0 set to 32 first).
int driver_read_station_table(int ioctl_fd, const char *ifname, uint8_t *table);

// One wrapper per request id; each returns 0 or -1.
int driver_answer_association(const Dot1xNetwork &net, bool reassociation, const uint8_t mac[6], uint8_t status);
int driver_disconnect(const Dot1xNetwork &net, const uint8_t mac[6], uint16_t reason);
enum KeyKind : uint8_t { key_group = 0, key_pairwise = 1 };
int driver_set_key(const Dot1xNetwork &net, uint32_t key_index, const uint8_t *key, uint32_t key_length,
                   KeyKind kind, uint8_t cipher, const uint8_t mac[6]);
int driver_set_port(const Dot1xNetwork &net, const uint8_t mac[6], bool authorised, int key_method);
int driver_discard_key_state(const Dot1xNetwork &net, const uint8_t mac[6]);
int driver_set_ie(const Dot1xNetwork &net, const uint8_t *ie, size_t length);
int driver_group_key_counter(const Dot1xNetwork &net, uint8_t counter[8]);
int driver_mic_failure(const Dot1xNetwork &net, const uint8_t mac[6]);
int driver_start_notice(const Dot1xNetwork &net);
struct TrafficCounters {
    uint32_t valid;
    uint32_t tx_packets, rx_packets, tx_bytes, rx_bytes;
};
int driver_traffic_counters(const Dot1xNetwork &net, const uint8_t mac[6], TrafficCounters &out);
int driver_client_ap(const Dot1xNetwork &net, uint32_t &valid, uint8_t ap_mac[6]);
int driver_client_ssid(const Dot1xNetwork &net, uint32_t &valid, uint8_t ssid[32], uint32_t &ssid_length);
