// Entry points of the per-station machines (802.1X, key management, information elements,
// RADIUS and accounting, client handshake) as the event loop and the start-up call them. The
// 802.1X machines, the RADIUS client and the accounting are in auth/machines/; the key
// management, the information elements and the client handshake are not built yet (their entry
// points do only what the loop itself owns).
#pragma once

#include <span>

#include "auth/daemon.h"
#include "auth/frames.h"
#include "auth/station.h"

// Driver event handling for a station of the table (association check, authentication start,
// pre-authentication, disassociation).
void handle_station_event(Dot1xDaemon &d, StationContext &s, const DriverEvent &event);
// A received EAPOL frame of a known station (in the wireless endpoint's buffer).
void eapol_receive(Dot1xDaemon &d, StationContext &s, const EapolFrame &frame);
// One step of the 802.1X machines in their fixed order.
void step_station(Dot1xDaemon &d, StationContext &s);
// Key management: a pending event, and running it.
bool akm_event_pending(const StationContext &s);
void akm_run(Dot1xDaemon &d, StationContext &s);
void akm_timer(Dot1xDaemon &d, StationContext &s);
// An EAPOL-Key frame of the station (the whole Ethernet frame), checked before it acts: 0, or
// the key_result code of the check it failed.
int process_eapol_key(Dot1xDaemon &d, StationContext &s, std::span<const uint8_t> frame);
// Results of the key handshakes' checks (the client's handshake uses them too) and their texts.
enum KeyResult : int {
    key_ok = 0,
    key_null_psk = -1,
    key_timeout = -2,
    key_mic_failure = -3,
    key_set_ptk_failed = -4,
    key_replay_not_equal = -5,
    key_replay_not_greater = -6,
    key_nonce_not_equal = -7,
    key_unwrap_failed = -8,
    key_replay_greater = -9,
    key_bad_group_key_length = -10,
    key_element_not_equal = -11,
    key_repeated_message_2 = -12,  // not a failure: message 3 goes out again
    key_frame_refused = -13,       // not a key frame this station's state takes
};
const char *key_result_text(int code);
// A new group key when one is due, and group message 1 to the stations that need it.
void group_key_update(Dot1xDaemon &d);
bool group_key_established(const Dot1xDaemon &d);
void group_rekey(Dot1xDaemon &d);
// RADIUS: a response for a station, or for the accounting pseudo-station.
void radius_receive(Dot1xDaemon &d, StationSlot &slot, std::span<const uint8_t> message);
void supervise_stations(Dot1xDaemon &d);
// Start-up: the accounting pseudo-station (and Accounting-On), the own information elements,
// the group key record, the client-mode state.
void setup_accounting(Dot1xDaemon &d);
void build_own_elements(Dot1xDaemon &d);
void setup_group_key(Dot1xDaemon &d);
void setup_client(Dot1xDaemon &d);
// Client mode.
void client_event(Dot1xDaemon &d, const DriverEvent &event);
void client_eapol(Dot1xDaemon &d, std::span<const uint8_t> frame);
void client_retransmit(Dot1xDaemon &d);
