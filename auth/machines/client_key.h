// Client-infra mode: the daemon is the supplicant of the WPA/WPA2-PSK 4-way and group-key
// handshakes with the access point its wireless interface is associated with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "auth/daemon.h"
#include "auth/machines.h"

struct Dot1xNetwork;

// The stored replay counter before message 3 of a handshake has been accepted.
constexpr uint64_t client_replay_unset = ~uint64_t(0);
constexpr int client_retry_limit = 3;
constexpr int client_retransmit_period = 10;  // ticks

// Where the handshake with the access point stands.
enum ClientKeyState : uint8_t {
    client_unset,            // no handshake: message 1 is awaited
    client_ptk_negotiating,  // message 2 sent: message 3 (or message 1 again) is awaited
    client_ptk_done,         // message 4 sent and the pairwise key installed: group messages
};

struct ClientKeyRecord {
    ClientKeyState state;
    uint64_t replay;           // message 3's counter and the group messages' since
    uint64_t message1_replay;  // counter of the message 1 last answered
    uint8_t anonce[32];
    uint8_t snonce[32];
    uint8_t pmk[32];
    uint8_t pmkid[16];
    uint8_t ptk[64];
    uint8_t gtk[4][32];
    uint8_t gtk_length[4];     // 0: the slot holds no key
    uint8_t gtk_index;
    uint8_t own_ie[own_ie_buffer_size];
    size_t own_ie_len;
    int retry_count;
    int retry_limit;
    bool resend_allowed;
    bool install_pairwise_pending;
    bool gtk_pending;
    bool message1_received;
    bool handshake_complete;
};

struct ClientState {
    Dot1xDaemon *daemon;
    Dot1xNetwork *network;
    uint8_t send_buffer[frame_buffer_size];
    size_t frame_len;               // the prepared answer
    uint8_t ap_mac[6];              // the associated access point, as the driver reports it
    uint8_t ap_ie[own_ie_buffer_size];  // its element from the association event
    size_t ap_ie_len;
    ClientKeyRecord key;
    uint8_t ssid[32];               // the SSID the PMK was computed for
    size_t ssid_len;
    int AuthKeyMethod;              // 2 with the PSK AKM, else 0
    uint8_t descriptor_type;        // 2 for WPA2, 254 for WPA
    int descriptor_version;         // 2 with a CCMP pairwise cipher, else 1
    int pairwise_cipher;
    int group_cipher;
    bool wpa2;
};

// Results of client_process_key: 0 an answer is prepared; anything else drops the frame. The
// checks it shares with the authenticator's key management carry their codes.
enum ClientKeyResult : int {
    client_ok = key_ok,
    client_bad_data = 1,
    client_bad_mic = key_mic_failure,
    client_old_counter = key_replay_not_greater,
    client_nonce_differs = key_nonce_not_equal,
    client_unwrap_failed = key_unwrap_failed,
    client_bad_group_key = key_bad_group_key_length,
    client_element_differs = key_element_not_equal,
    client_bad_frame = key_frame_refused,
    client_bad_pmkid = -14,
    client_second_rsn_element = -15,
};

// Resets the key record to unset (a new association, a disassociation, the retries run out).
void client_reset_key(ClientState &c);
// One received EAPOL-Key frame (the whole Ethernet frame, from the access point).
int client_process_key(Dot1xDaemon &d, std::span<const uint8_t> frame);
// Sends the prepared answer and installs the keys it completes.
void client_send_reply(Dot1xDaemon &d);
