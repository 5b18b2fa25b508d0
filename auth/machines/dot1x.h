// The per-station 802.1X machines and what they share: the frames they send to the station, the
// RADIUS client they hand responses to, and the disconnection they may ask for. Each machine
// lives in its own file beside this one; step_station runs them in their fixed order.
#pragma once

#include <cstdint>
#include <span>

#include "auth/daemon.h"
#include "auth/frames.h"
#include "auth/station.h"

// Key-management event ids a station may have pending.
enum KeyEventId : uint8_t {
    akm_event_none = 0,
    akm_event_authentication_request = 3,
    akm_event_reauthentication_request = 4,
    akm_event_authentication_success = 5,
    akm_event_disconnect = 6,
    akm_event_deauthentication_request = 7,
    akm_event_init = 8,
    akm_event_disassociate = 9,
    akm_event_integrity_failure = 10,
    akm_event_eapol_key_received = 11,
    akm_event_timeout = 12,
};

// 802.11 reason codes the machines disconnect with.
enum DisconnectReason : uint16_t {
    reason_previous_auth_invalid = 2,
    reason_inactivity = 4,
    reason_group_timeout = 8,
    reason_mic_failure = 14,
    reason_fourway_timeout = 15,
    reason_ie_mismatch = 17,
    reason_session_timeout = 31,
    reason_logoff = 33,
};

// States of the key management (akm_sm.state).
enum AkmState : int {
    akm_disconnected = 2,
    akm_ptkstart = 6,             // message 1 sent
    akm_ptkinitnegotiating = 7,   // message 3 sent
    akm_ptkinitdone = 8,          // the pairwise key is in place
    akm_wait_pmk = 14,            // the state after a reset: the PMK is not known yet
};

// ---- The machines, one file each -------------------------------------------------------------

void pae_init(StationContext &s);
void pae_step(Dot1xDaemon &d, StationContext &s);
void reauth_timer_init(const Dot1xDaemon &d, StationContext &s);
void reauth_timer_step(StationContext &s);
void backend_init(const Dot1xDaemon &d, bauth_sm &b);
void backend_step(Dot1xDaemon &d, StationContext &s);
void key_transmit_init(key_sm &k);
void key_transmit_step(Dot1xDaemon &d, StationContext &s);
void key_receive_init(krc_sm &k);
void key_receive_step(StationContext &s);
void controlled_directions_init(ctrl_sm &c);
void controlled_directions_step(StationContext &s);

// Ends the daemon the way a failed assertion does when a machine's record is missing.
void require_record(const void *record, const char *text, const char *source, unsigned line, const char *function);

// Adds one to an 8-bit counter kept in an int (currentId, reAuthCount, reqCount).
inline void increment_wrapping(int &v) { v = (v + 1) & 0xff; }

// ---- Frames to the station -------------------------------------------------------------------

void txCannedFail(Dot1xDaemon &d, StationContext &s);
void txCannedSuccess(Dot1xDaemon &d, StationContext &s);
void txReqId(Dot1xDaemon &d, StationContext &s);
// The prepared frame when one waits, else an EAP Request built from the server's EAP packet.
void txReq(Dot1xDaemon &d, StationContext &s);
// Sends `length` bytes of the send buffer through the endpoint the station is reached by.
void send_to_station(Dot1xDaemon &d, StationContext &s, size_t length);
// Writes the EAPOL header for a frame to the station (EtherType by its pre-authentication flag).
size_t station_frame_header(const Dot1xDaemon &d, const StationContext &s, uint8_t *buf, uint8_t type,
                            uint16_t body_length);

// ---- RADIUS client ---------------------------------------------------------------------------

// Turns the station's EAP response (already stored) into the prepared Access-Request.
void prepare_access_request(Dot1xDaemon &d, StationContext &s, const EapPacket &eap,
                            std::span<const uint8_t> eap_bytes);
// Prepares the Access-Request that authenticates the station by its MAC address.
void send_mac_auth_request(Dot1xDaemon &d, StationContext &s);
// Sends the prepared Access-Request to the server in use.
void send_access_request(Dot1xDaemon &d, StationContext &s);
// Exchanges the primary and the secondary authentication server.
void ServerSwap(Dot1xDaemon &d);

// ---- Accounting ------------------------------------------------------------------------------

enum AccountingKind : int { acct_start = 1, acct_stop = 2, acct_on = 3, acct_interim = 4 };
void accounting(Dot1xDaemon &d, StationContext &s, AccountingKind kind, int cause);
void accounting_retransmit(Dot1xDaemon &d, StationContext &s);
void init_acct_session(const Dot1xDaemon &d, AcctSession &a);
// The station's traffic counters from the driver (request 32) into its accounting session.
void read_driver_counters(Dot1xDaemon &d, StationContext &s);
// Acct-Terminate-Cause for an 802.11 reason.
int terminate_cause(int reason);

// ---- Disconnection ---------------------------------------------------------------------------

// Asks for the station to be disconnected: the key management does it for WPA stations; for the
// others it is done at once (accounting stop, driver requests, slot freed).
void raise_disconnect(Dot1xDaemon &d, StationContext &s, uint16_t reason);
// The disconnection itself (the key management's Disconnect handler calls it too).
void disconnect_station(Dot1xDaemon &d, StationContext &s, uint16_t reason);

// ---- Key management --------------------------------------------------------------------------

// IntegrityFailure: the station's rekey acknowledgement is void and its next ANonce fresh.
void integrity_failure(Dot1xDaemon &d, StationContext &s);
// Sends every station's prepared EAPOL-Key frame.
void for_each_station_frame(Dot1xDaemon &d);
