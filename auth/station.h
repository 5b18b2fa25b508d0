// Station slots and the per-station context. The 802.1X machines, the key management and the
// accounting keep their state in the records hanging off the context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "auth/daemon.h"

// MAC address a freed slot carries, so that no station's address matches it.
constexpr uint8_t freed_slot_mac[6] = {0xee, 0xee, 0xee, 0xee, 0xee, 0xee};

// The seven one-second countdowns; the authenticator uses the first four.
struct StationTimers {
    int aWhile;
    int quietWhile;
    int reAuthWhen;
    int txWhen;
    int spare[3];
};

// Accounting session of one station (or of the pseudo-station).
struct AcctSession {
    int stopped;
    uint32_t session_time;
    uint32_t session_id;
    int retransmit_interval;
    int retransmit_limit;
    int retransmit_count;
    int retransmit_countdown;
    int awaiting_response;
    // Traffic counters in driver order.
    uint32_t tx_packets;
    uint32_t rx_packets;
    uint32_t tx_bytes;
    uint32_t rx_bytes;
};

struct StationContext {
    // 802.1X variables.
    int authAbort, authFail, authStart, authTimeout, authSuccess;
    int currentId;
    int initialize;
    int portControl;
    int portEnabled;
    int portStatus;
    int reAuthenticate;
    int receivedId;

    StationTimers timers;
    int slot_index;
    Dot1xNetwork *network;
    Dot1xDaemon *daemon;

    int AuthKeyMethod;
    uint8_t mac[6];

    // Keys copied from the daemon at creation, and those of the key handshake.
    uint8_t pmk[40];
    uint8_t ptk[64];
    uint32_t replay_counter[2];
    uint8_t mppe_send_key[64];
    int mppe_send_key_len;
    uint8_t mppe_recv_key[64];
    int mppe_recv_key_len;

    uint8_t descriptor_type;
    uint8_t descriptor_version;
    uint8_t pairwise_cipher;
    uint8_t group_cipher;
    int group_retry_limit;
    int fourway_retry_limit;
    int mac_auth_mode;

    uint8_t pending_key_event;  // key-management event id, 0 none
    uint16_t disconnect_reason;
    int eapol_start_holdoff;
    uint8_t radius_identifier;  // identifier of the station's current RADIUS request

    AcctSession acct;
};

struct StationSlot {
    int index;
    int in_use;
    StationContext *station;
};

struct DriverEvent;

// The first in-use slot whose station sent this EAPOL or pre-authentication frame (packet types
// 0, 1 and 3 only), or -1.
int find_station_by_frame(const Dot1xDaemon &d, std::span<const uint8_t> frame);
// The slot a RADIUS response belongs to: accounting_station_index for the pseudo-station's
// Accounting-Response, else the first in-use slot with that identifier, or -1.
int find_station_by_radius(const Dot1xDaemon &d, std::span<const uint8_t> message);
// Driver events 3, 34, 45 and 19 find or add their station, 5, 7 and 8 only find it; -1 otherwise
// (and when the table is full).
int find_or_add_station(Dot1xDaemon &d, const DriverEvent &event);
// Frees the slot of this MAC; its index or -1.
int remove_station(Dot1xDaemon &d, const uint8_t mac[6]);

// A new station context with the daemon's defaults copied in; null when memory runs out.
StationContext *create_station(Dot1xDaemon &d, int slot_index);
// Re-initialises an existing station for a new association.
void reset_station(StationContext &s);
