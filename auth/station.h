// Station slots and the per-station context. The 802.1X machines (auth/machines/), the key
// management and the accounting keep their state in the records hanging off the context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "auth/daemon.h"

// MAC address a freed slot carries, so that no station's address matches it.
constexpr uint8_t freed_slot_mac[6] = {0xee, 0xee, 0xee, 0xee, 0xee, 0xee};

// The longest user name kept from an EAP Response/Identity.
constexpr size_t user_name_max = 80;

// ---- Values of the 802.1X variables ----------------------------------------------------------

enum PortControl : int { ForceUnauthorized = 0, ForceAuthorized = 1, Auto = 2 };
enum PortStatus : int { Unauthorized = 0, Authorized = 1 };

// How a station's keys are agreed.
enum AuthKeyMethodValue : int {
    key_method_initial = 0,
    key_method_wpa_8021x = 1,
    key_method_wpa_psk = 2,
    key_method_dynamic_wep = 3,
    key_method_no_wpa_element = 255,  // associated without a WPA/RSN information element
};

// Bits of the MPPE keys received with an Access-Accept.
enum MppeKeyBits : int { mppe_send_key_bit = 1, mppe_recv_key_bit = 2, mppe_both_keys = 3 };

// ---- States of the machines, as the 802.1X machines name them ---------------------------------

enum class AuthPaeState : int {
    INITIALIZE, DISCONNECTED, CONNECTING, AUTHENTICATING, AUTHENTICATED, ABORTING, HELD, FORCE_AUTH, FORCE_UNAUTH,
};
enum class BackendState : int { REQUEST, RESPONSE, SUCCESS, FAIL, TIMEOUT, IDLE, INITIALIZE };
enum class ReauthTimerState : int { INITIALIZE, REAUTHENTICATE };
enum class KeyTransmitState : int { NO_KEY_TRANSMIT, KEY_TRANSMIT };
enum class KeyReceiveState : int { NO_KEY_RECEIVE, KEY_RECEIVE };
enum class ControlledDirectionsState : int { FORCE_BOTH, IN_OR_BOTH };

// The seven one-second countdowns; the authenticator uses the first four.
struct StationTimers {
    int aWhile;      // backend: supplicant or server time-out
    int quietWhile;  // PAE: hold-off after a failure
    int reAuthWhen;  // reauthentication timer
    int txWhen;      // PAE: next Request/Identity
    int spare[3];
};

// ---- Records of the machines -----------------------------------------------------------------

// Backend authentication: relays EAP between the station and the server.
struct bauth_sm {
    BackendState backendState;
    int reqCount;       // requests sent to the station for the current server message
    int rxResp;         // a response from the station waits
    int aSuccess;       // the server accepted
    int aFail;          // the server rejected
    int aReq;           // the server sent a request for the station
    int idFromServer;   // EAP identifier of the server's last packet, -1 none
    int suppTimeout;    // seconds to wait for the station
    int serverTimeout;  // seconds to wait for the server
    int maxReq;         // requests to the station before giving up
};

// Reauthentication timer.
struct reauth_sm {
    ReauthTimerState state;
    int reAuthPeriod;
    int reAuthEnabled;
};

// Key transmit (dynamic WEP keys after an Accept).
struct key_sm {
    KeyTransmitState state;
    int keyAvailable;
    int keyTxEnabled;
};

// Key receive (EAPOL-Key frames themselves go to the key management).
struct krc_sm {
    KeyReceiveState state;
    int rxKey;
};

// Controlled directions.
struct ctrl_sm {
    ControlledDirectionsState state;
    int adminControlledDirections;
    int operControlledDirections;
    int bridgeDetected;
};

// Accounting session of one station (or of the pseudo-station).
struct AcctSession {
    int stopped;  // 1 when no session runs
    uint32_t session_time;
    uint32_t session_id;
    int retransmit_interval;
    int retransmit_limit;
    int retransmit_count;
    int retransmit_countdown;
    int awaiting_response;
    uint8_t identifier;  // of the last accounting message (apart from the station's Access-Requests)
    // Traffic counters in driver order.
    uint32_t tx_packets;
    uint32_t rx_packets;
    uint32_t tx_bytes;
    uint32_t rx_bytes;
    // The last accounting message, resent until answered.
    uint8_t message[frame_buffer_size];
    size_t message_length;
};

// What the RADIUS client keeps for one station between a request and its answer.
struct BackendData {
    uint8_t request_authenticator[16];  // of the last request, to verify the answer
    uint8_t radius_identifier;          // identifier of the station's current request
    uint8_t last_response[frame_buffer_size];  // the station's last EAP response
    uint16_t last_response_length;
    uint8_t user_name[user_name_max];   // identity of the last EAP Response/Identity
    uint8_t user_name_length;
    char nas_identifier[51];
    char connect_info[24];
    uint8_t server_eap[frame_buffer_size];  // EAP-Message accumulated from the server's answer
    uint16_t server_eap_length;
    int has_state;                      // State of the last Access-Challenge, sent back
    uint8_t state[frame_buffer_size];
    uint16_t state_length;
    uint8_t request[frame_buffer_size];  // the prepared Access-Request
    uint16_t request_length;
    int request_pending;                 // the prepared Access-Request waits for RESPONSE
    int answer_expected;                 // a request went out and has not been answered
};

// The port access entity of one station, with the machines it drives.
struct AuthPae {
    AuthPaeState authPaeState;
    int eapLogoff;
    int eapStart;
    int portMode;
    int reAuthCount;
    int extra_flag;  // cleared on DISCONNECTED and AUTHENTICATED
    int rxRespId;    // a Response/Identity with the current identifier came
    int port_valid;

    int quietPeriod;
    int reAuthMax;
    int txPeriod;

    reauth_sm reauth;
    bauth_sm backend;
    ctrl_sm ctrl;
    krc_sm krc;
    key_sm key;
    AcctSession *acct;

    // The next frame to the station; `prepared` says it is complete and the next send uses it.
    uint8_t send_buffer[frame_buffer_size];
    size_t send_length;
    int prepared;
    int accept_keys;        // an Accept brought MPPE keys: key transmit sends them
    int eapol_key_pending;  // key management: an EAPOL-Key frame waits in the send buffer  // key management: an EAPOL-Key frame waits in the send buffer

    uint8_t supplicant_mac[6];
    // The station's last EAP response as received.
    uint8_t response[frame_buffer_size];
    size_t response_length;
    uint8_t response_id;
    uint8_t response_type;

    BackendData data;
};

// Key management of a WPA station, and the session supervision the RADIUS client drives.
struct akm_sm {
    int state;
    int authentication_request;    // request flags consumed by the event selection
    int deauthentication_request;
    int disconnect_request;
    uint16_t reason;               // 802.11 reason of the next disconnection

    // Session-Timeout, Idle-Timeout and interim accounting of the station.
    uint32_t session_timeout;
    uint32_t session_elapsed;
    int session_timeout_on;
    uint32_t idle_timeout;
    uint32_t idle_countdown;
    int idle_timeout_on;
    uint32_t interim_interval;
    int interim_counter;
    int interim_on;
    uint32_t idle_packets[2];      // the driver's counters when the station was last seen active

    // The handshakes.
    int group_done;                // the station holds the current group key
    int timeout_pending;           // the pending frame is due again
    int retry_count;
    int tick_countdown;
    int rekey_acknowledged;
    int waiting;                   // a frame went out and waits for its answer
    int mic_failures;              // frames dropped for a wrong MIC in this handshake
    int mic_failure_at;            // which message the last of them was (key management's own)
    uint8_t anonce[32];
    uint8_t snonce[32];
    uint8_t pmkid[16];
    uint64_t replay_counter;       // the next counter a frame to the station carries
    uint64_t sent_counter;         // the counter of the frame last sent
    uint64_t msg1_counter;         // of the last message 1
    uint64_t request_counter;      // the station's last accepted request
    int request_seen;
    uint8_t frame[frame_buffer_size];  // the prepared EAPOL-Key frame, resent on time-out
    size_t frame_len;
    int frame_pending;
    std::span<const uint8_t> received;  // the EAPOL-Key frame being handled

    // The element of the station's association, as long as it really is.
    uint8_t ie[own_ie_buffer_size];
    size_t ie_len;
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
    AuthPae *pae;
    Dot1xNetwork *network;
    akm_sm *akm;
    Dot1xDaemon *daemon;

    int AuthKeyMethod;
    uint8_t mac[6];

    // MPPE keys of the last Access-Accept.
    int mppe_keys_received;  // MppeKeyBits
    uint8_t mppe_send_key[64];
    int mppe_send_key_len;
    uint8_t mppe_recv_key[64];
    int mppe_recv_key_len;

    // Keys copied from the daemon at creation, and those of the key handshake.
    uint8_t pmk[40];
    uint8_t ptk[64];
    uint32_t replay_counter[2];

    uint8_t descriptor_type;
    uint8_t descriptor_version;
    uint8_t pairwise_cipher;
    uint8_t group_cipher;
    int group_retry_limit;
    int fourway_retry_limit;
    int mac_auth_mode;  // authenticated by MAC address; left when it falls back to 802.1X
    int preauth;        // pre-authenticating through the wired interface
    int wpa2;
    int pmk_from_cache;             // the PMK came from the cache entry below
    PmkCacheEntry *pmk_cache_entry;
    int wpa_element_present;
    int rsn_capabilities_seen;      // 1 the element carried capabilities, 2 it ended before them
    int preauth_capable;            // the station's pre-authentication capability bit

    uint8_t pending_key_event;  // key-management event id, 0 none
    uint16_t disconnect_reason;
    int eapol_start_holdoff;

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
// Accounting-Response, else the first in-use slot with that identifier that waits for an answer,
// or -1.
int find_station_by_radius(const Dot1xDaemon &d, std::span<const uint8_t> message);
// Driver events 3, 34, 45 and 19 find or add their station, 5, 7 and 8 only find it; -1 otherwise
// (and when the table is full).
int find_or_add_station(Dot1xDaemon &d, const DriverEvent &event);
// Frees the slot of this MAC; its index or -1.
int remove_station(Dot1xDaemon &d, const uint8_t mac[6]);

// A new station context with all its records, the daemon's defaults copied in; null when memory
// runs out.
StationContext *create_station(Dot1xDaemon &d, int slot_index);
// Re-initialises an existing station for a new association.
void reset_station(StationContext &s);
// Wipes the station's key material (MPPE keys, PMK, PTK).
void wipe_station_keys(StationContext &s);
