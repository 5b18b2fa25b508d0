// What passes between a station and its machines: the frames sent to it, the frames and driver
// events received from it, and the fixed order in which its machines are stepped.
#include <cstdio>
#include <cstring>
#include <syslog.h>

#include "auth/bytes.h"
#include "auth/driver.h"
#include "auth/elements.h"
#include "auth/machines.h"
#include "auth/machines/dot1x.h"
#include "auth/network.h"

namespace {

// EAP types the PAE looks at.
constexpr uint8_t eap_type_identity = 1;
constexpr uint8_t eap_type_nak = 3;
// Canned frames carry a few zero bytes after the EAP packet.
constexpr size_t canned_frame_size = 23;
constexpr size_t request_identity_frame_size = 25;
constexpr size_t eap_header_size = 4;

// An EAP packet without data (Success, Failure) to the station.
void send_canned(Dot1xDaemon &d, StationContext &s, uint8_t code)
{
    uint8_t *buf = s.pae->send_buffer;
    memset(buf, 0, canned_frame_size);
    size_t n = station_frame_header(d, s, buf, eapol_eap_packet, eap_header_size);
    buf[n] = code;
    buf[n + 1] = uint8_t(s.currentId);
    store_be16(buf + n + 2, eap_header_size);
    send_to_station(d, s, canned_frame_size);
}

}  // namespace

size_t station_frame_header(const Dot1xDaemon &d, const StationContext &s, uint8_t *buf, uint8_t type,
                            uint16_t body_length)
{
    const Dot1xNetwork &net = *d.network;
    const bool wired = s.preauth;
    return write_eapol_header(buf, s.mac, wired ? net.wired_mac : net.wireless_mac,
                              wired ? ethertype_preauth : ethertype_eapol, type, body_length);
}

void send_to_station(Dot1xDaemon &d, StationContext &s, size_t length)
{
    const Dot1xNetwork &net = *d.network;
    const lib1x_nal_intfdesc *endpoint = s.preauth ? net.wired : net.wireless;
    if (endpoint && length <= frame_buffer_size)
        send_frame(*endpoint, s.pae->send_buffer, length);
}

void txCannedFail(Dot1xDaemon &d, StationContext &s)
{
    send_canned(d, s, eap_failure);
    syslog(LOG_AUTH | LOG_INFO, "%s: Authentication failled from radius server!\n", d.network->wlan_ifname);
}

void txCannedSuccess(Dot1xDaemon &d, StationContext &s) { send_canned(d, s, eap_success); }

void txReqId(Dot1xDaemon &d, StationContext &s)
{
    uint8_t *buf = s.pae->send_buffer;
    memset(buf, 0, request_identity_frame_size);
    size_t n = station_frame_header(d, s, buf, eapol_eap_packet, eap_header_size + 1);
    buf[n] = eap_request;
    buf[n + 1] = uint8_t(s.currentId);
    store_be16(buf + n + 2, eap_header_size + 1);
    buf[n + 4] = eap_type_identity;
    send_to_station(d, s, request_identity_frame_size);
}

void txReq(Dot1xDaemon &d, StationContext &s)
{
    AuthPae &p = *s.pae;
    if (!p.prepared || p.send_length == 0) {
        // The server's EAP packet, as it was accumulated, in a fresh frame.
        const BackendData &data = p.data;
        if (data.server_eap_length < eap_header_size ||
            data.server_eap_length + eapol_header_size > frame_buffer_size)
            return;
        size_t n = station_frame_header(d, s, p.send_buffer, eapol_eap_packet, data.server_eap_length);
        memcpy(p.send_buffer + n, data.server_eap, data.server_eap_length);
        p.send_length = n + data.server_eap_length;
    }
    send_to_station(d, s, p.send_length);
}

// A frame of a known station: EAP responses go to the backend (and on to the server), EAPOL-Key
// frames to the key management, a logoff to the PAE.
void eapol_receive(Dot1xDaemon &d, StationContext &s, const EapolFrame &frame)
{
    AuthPae &p = *s.pae;
    switch (frame.type) {
    case eapol_eap_packet: {
        if (s.AuthKeyMethod == key_method_no_wpa_element) {
            s.AuthKeyMethod = key_method_dynamic_wep;
            s.pairwise_cipher = uint8_t(d.settings.wep_key_kind);
        }
        EapPacket eap;
        if (!parse_eap_packet(frame.body, eap) || eap.code != eap_response)
            return;
        // The EAP packet as its own length says, never past what arrived.
        if (eap.length < eap_header_size + 1 || eap.length > frame.body.size())
            return;
        if (eap.type == eap_type_identity || eap.type == eap_type_nak) {
            if (eap.identifier != s.currentId)
                return;
            p.rxRespId = 1;
        }
        std::span<const uint8_t> bytes = frame.body.first(eap.length);
        memcpy(p.response, bytes.data(), bytes.size());
        p.response_length = bytes.size();
        p.response_id = eap.identifier;
        p.response_type = eap.type;
        p.backend.rxResp = 1;
        prepare_access_request(d, s, eap, bytes);
        return;
    }
    case eapol_logoff:
        p.eapLogoff = 1;
        if (d.settings.accounting_enabled) {
            accounting(d, s, acct_stop, terminate_cause(reason_logoff));
            raise_disconnect(d, s, reason_logoff);
        }
        return;
    case eapol_key:
        if (!s.akm)
            return;
        s.akm->received = std::span<const uint8_t>(frame.dst, eapol_header_size + frame.body_length);
        s.pending_key_event = akm_event_eapol_key_received;
        return;
    default:
        return;
    }
}

namespace {

// Event 19: the driver saw the station's EAPOL-Start.
void eapol_start_indication(Dot1xDaemon &d, StationContext &s)
{
    AuthPae &p = *s.pae;
    // A station held off after a failure waits out its quiet period.
    if (p.authPaeState == AuthPaeState::HELD)
        return;
    if (s.mac_auth_mode) {
        if (d.settings.enable1x) {
            if (!s.authSuccess)
                s.mac_auth_mode = 0;
            p.eapStart = 1;
        }
    } else if (s.eapol_start_holdoff == 0) {
        p.eapStart = 1;
    }
    p.port_valid = 1;
    if (s.AuthKeyMethod == key_method_initial || s.AuthKeyMethod == key_method_dynamic_wep ||
        s.AuthKeyMethod == key_method_no_wpa_element) {
        s.AuthKeyMethod = key_method_dynamic_wep;
        s.pairwise_cipher = uint8_t(d.settings.wep_key_kind);
        if (p.eapStart)
            reset_station(s);
    }
}

// Event 45: a station pre-authenticates through the wired interface.
void preauth_start_indication(Dot1xDaemon &, StationContext &s)
{
    AuthPae &p = *s.pae;
    p.eapStart = 1;
    p.port_valid = 1;
    s.preauth = 1;
    printf("global->AuthKeyMethod = %d\n", s.AuthKeyMethod);
    s.AuthKeyMethod = key_method_wpa_8021x;
    if (s.akm)
        s.akm->state = 0;
}

// Events 3 and 34 of a station without a WPA or RSN element: it is left to 802.1X.
void association_without_element(Dot1xDaemon &d, StationContext &s, const DriverEvent &event)
{
    s.AuthKeyMethod = key_method_no_wpa_element;
    if (d.settings.accounting_enabled)
        accounting(d, s, acct_stop, terminate_cause(reason_previous_auth_invalid));
    reset_station(s);
    driver_discard_key_state(*d.network, s.mac);
    driver_set_port(*d.network, s.mac, false, s.AuthKeyMethod);
    s.pae->eapStart = 1;
    if (s.akm)
        s.akm->authentication_request = 1;
    if (d.settings.akm_suites.entries[akm_psk].enabled) {
        driver_answer_association(*d.network, event.id == event_reassociation_ind, s.mac, 13);
        raise_disconnect(d, s, 13);
    } else {
        syslog(LOG_AUTH | LOG_INFO, "%s: RADIUS authentication in progress...\n", d.network->wlan_ifname);
    }
    s.eapol_start_holdoff = 3;
}

// Events 3 and 34 of a station with a WPA or RSN element: accepted with its suites, or refused
// with the 802.11 reason the check gave.
void association_with_element(Dot1xDaemon &d, StationContext &s, const DriverEvent &event, bool wpa2)
{
    const bool reassociation = event.id == event_reassociation_ind;
    akm_sm &k = *s.akm;
    memcpy(k.ie, event.ie.data(), event.ie.size());
    k.ie_len = event.ie.size();
    std::span<const uint8_t> ie(k.ie, k.ie_len);
    int r = wpa2 ? parse_rsn_element(d, s, ie) : parse_wpa_element(s, ie);
    if (r == element_ok)
        r = check_suites(d, s, wpa2);
    if (r != element_ok) {
        driver_answer_association(*d.network, reassociation, s.mac, uint8_t(-r));
        raise_disconnect(d, s, uint16_t(-r));
        s.eapol_start_holdoff = 3;
        return;
    }
    s.wpa2 = wpa2;
    s.descriptor_type = wpa2 ? 2 : d.settings.descriptor_type;
    s.descriptor_version = s.pairwise_cipher == suite_ccmp ? 2 : 1;
    driver_answer_association(*d.network, reassociation, s.mac, 0);
    if (s.pmk_from_cache && s.pmk_cache_entry) {
        // A PMK the station and the daemon already share: no 802.1X, the PAE starts out
        // authenticated and the 4-way handshake uses the cached key.
        memcpy(s.pmk, s.pmk_cache_entry->pmk, 32);
        reset_station(s);
    } else {
        s.pmk_from_cache = 0;
        s.pae->eapStart = 1;
    }
    k.authentication_request = 1;
    syslog(LOG_AUTH | LOG_INFO, "%s: %s-%s %s authentication in progress...\n", d.network->wlan_ifname,
           wpa2 ? "WPA2" : "WPA", cipher_name(s.pairwise_cipher), d.settings.enable1x ? "RADIUS" : "PSK");
    // The driver may have changed the interface's address since start-up.
    uint8_t mac[6];
    if (read_interface_address(d.network->wlan_ifname, mac))
        memcpy(d.network->wireless_mac, mac, 6);
    s.eapol_start_holdoff = 3;
}

}  // namespace

void handle_station_event(Dot1xDaemon &d, StationContext &s, const DriverEvent &event)
{
    switch (event.id) {
    case event_association_ind:
    case event_reassociation_ind:
    {
        s.preauth = 0;  // here over the air now, whatever it began on the wired side
        const std::span<const uint8_t> ie = event.ie;
        const bool wpa2 = ie.size() >= 4 && ie[0] == 0x30 && ie[2] == 1 && ie[3] == 0;
        const bool wpa = ie.size() >= 6 && ie[2] == 0x00 && ie[3] == 0x50 && ie[4] == 0xf2 && ie[5] == 0x01;
        if ((!wpa2 && !wpa) || !s.akm)
            association_without_element(d, s, event);
        else
            association_with_element(d, s, event, wpa2);
        break;
    }
    case event_eapol_start:
        eapol_start_indication(d, s);
        break;
    case event_eapolstart_preauth:
        preauth_start_indication(d, s);
        break;
    case event_disassociation_ind:
        s.acct.tx_packets = event.counters[0];
        s.acct.rx_packets = event.counters[1];
        s.acct.tx_bytes = event.counters[2];
        s.acct.rx_bytes = event.counters[3];
        s.disconnect_reason = event.reason;
        if (s.AuthKeyMethod == key_method_wpa_8021x || s.AuthKeyMethod == key_method_wpa_psk) {
            s.pending_key_event = akm_event_disassociate;
        } else {
            if (d.settings.accounting_enabled)
                accounting(d, s, acct_stop, terminate_cause(event.reason));
            remove_station(d, s.mac);
        }
        break;
    default:
        break;
    }
}

namespace {

// Where the machines stand: a step that changes nothing of it has nothing more to do.
struct MachineStates {
    AuthPaeState pae;
    BackendState backend;
    ReauthTimerState reauth;
    KeyTransmitState key;
    ControlledDirectionsState ctrl;
    KeyReceiveState krc;
    int port;
    bool operator==(const MachineStates &) const = default;
};

MachineStates states_of(const StationContext &s)
{
    const AuthPae &p = *s.pae;
    return {p.authPaeState, p.backend.backendState, p.reauth.state, p.key.state, p.ctrl.state, p.krc.state, s.portStatus};
}

// A transition enables the next one at once (the backend's success lets the PAE authorise the
// port, which lets the keys go out): the machines run again while any of them moved, up to a
// bound that a state re-entering itself cannot exceed.
constexpr int max_passes = 8;

}  // namespace

void step_station(Dot1xDaemon &d, StationContext &s)
{
    for (int pass = 0; pass < max_passes; pass++) {
        const MachineStates before = states_of(s);
        pae_step(d, s);
        reauth_timer_step(s);
        backend_step(d, s);
        key_transmit_step(d, s);
        controlled_directions_step(s);
        key_receive_step(s);
        if (states_of(s) == before)
            return;
    }
}
