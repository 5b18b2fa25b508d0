// RADIUS client of the authenticator: the Access-Requests relaying a station's EAP responses or
// asking for its MAC address, and what the server's answers do to the station's machines.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <utility>

#include "auth/bytes.h"
#include "auth/driver.h"
#include "auth/machines.h"
#include "auth/machines/dot1x.h"
#include "auth/machines/radius_message.h"
#include "auth/network.h"
#include "auth/random.h"
#include "auth/secret.h"

namespace {

// Turns a station's EAP responses, or just its MAC address, into signed Access-Requests, and feeds
// the verified answers back into that station's state machines. Building and sending are separate:
// prepare_access_request or send_mac_auth_request fills the station's request buffer and marks it
// pending, then send_access_request transmits it and starts expecting an answer. radius_receive
// checks the answer against the authenticator kept from that request and gathers its attributes
// before a handler changes the station. A challenge's State is saved in BackendData for the next
// request to carry back.
constexpr uint8_t eap_type_identity = 1;
constexpr size_t eap_header_size = 4;
// A WPA station's PMK is the first 32 bytes of the MPPE receive key.
constexpr size_t pmk_size = 32;

using radius::mac_dashed;
using radius::mac_plain;

// The primary entry is whichever server is active, because ServerSwap exchanges the entries
// themselves.
const SharedSecret &auth_secret(const Dot1xDaemon &d) { return d.servers.primary.secret; }
// An unset secret gives a valid pointer here and a length of 0 from secret_length, so the two must
// be used as a pair.
const uint8_t *secret_bytes(const SharedSecret &s) { return s.bytes ? s.bytes : reinterpret_cast<const uint8_t *>(""); }
size_t secret_length(const SharedSecret &s) { return s.bytes ? size_t(s.length) : 0; }

// Starts a new request of the station: the next identifier of the shared counter and a fresh
// Request Authenticator.
void begin_request(Dot1xDaemon &d, StationContext &s, radius::Builder &b, uint8_t code)
{
    // The authenticator is kept with the station because radius_receive needs it to verify the
    // answer and to decrypt the MPPE keys. Starting a new request overwrites it, so a late answer
    // to the previous request no longer verifies.
    BackendData &data = s.pae->data;
    Dot1xNetwork &net = *d.network;
    // The counter is one byte and shared by the network's stations: after 255 comes 0.
    net.radius_identifier = uint8_t(net.radius_identifier + 1);
    data.radius_identifier = net.radius_identifier;
    random_fill(data.request_authenticator, sizeof data.request_authenticator);
    b.start(code, data.radius_identifier, data.request_authenticator);
}

void add_nas_ip(radius::Builder &b, const Dot1xDaemon &d)
{
    // Added as raw bytes, since add_u32 would convert the byte order a second time.
    in_addr_t addr = d.network->wired_addr;  // network order already
    b.add(radius::nas_ip_address, &addr, 4);
}

void add_eap_and_state(radius::Builder &b, const BackendData &data, std::span<const uint8_t> eap)
{
    // An EAP packet longer than 253 bytes is spread over several EAP-Message attributes. The State
    // saved by on_challenge is returned unchanged, which lets the server tie this response to its
    // challenge.
    b.add_split(radius::eap_message, eap.data(), eap.size());
    if (data.has_state)
        b.add(radius::state, data.state, data.state_length);
}

void finish_request(Dot1xDaemon &d, StationContext &s, radius::Builder &b)
{
    BackendData &data = s.pae->data;
    // The order matters: the Message-Authenticator has to be in place before finish() writes the
    // length, and sign() hashes both.
    b.add_message_authenticator();
    size_t n = b.finish();
    b.sign(secret_bytes(auth_secret(d)), secret_length(auth_secret(d)));
    data.request_length = uint16_t(n);
    // If an attribute did not fit, finish() returned 0, so the request is not pending and
    // send_access_request skips it.
    data.request_pending = n != 0;
}

}  // namespace

// Builds the request for one EAP response but does not send it. The user name is taken from an
// Identity response and kept, so requests for later EAP types of the same exchange still carry it.
void prepare_access_request(Dot1xDaemon &d, StationContext &s, const EapPacket &eap,
                            std::span<const uint8_t> eap_bytes)
{
    BackendData &data = s.pae->data;
    memcpy(data.last_response, eap_bytes.data(), eap_bytes.size());
    data.last_response_length = uint16_t(eap_bytes.size());
    const bool identity = eap.type == eap_type_identity;
    if (identity) {
        // The identity is what follows the type byte, cut to the field.
        size_t n = eap.length >= eap_header_size + 2 ? eap.length - eap_header_size - 1u : 0;
        // An EAP length of 10 gives 10 - 4 - 1 = 5 name bytes. The bytes actually present and the
        // field size cap that, so an overstated EAP length cannot read past the packet.
        n = std::min({n, eap.data.size(), user_name_max});
        memcpy(data.user_name, eap.data.data(), n);
        data.user_name_length = uint8_t(n);
    }

    radius::Builder b(data.request, sizeof data.request);
    begin_request(d, s, b, radius::access_request);
    const Dot1xNetwork &net = *d.network;
    char station[13], wired[13], dashed[18];
    // With no name the attribute is left out, as an attribute without a value byte is malformed.
    if (data.user_name_length)
        b.add(radius::user_name, data.user_name, data.user_name_length);
    // An Identity response in MAC authentication mode gets a shorter set of attributes, with the
    // station's address dashed and in upper case. Other responses get the full set with plain
    // lower-case addresses.
    if (s.mac_auth_mode && identity) {
        add_nas_ip(b, d);
        mac_dashed(s.mac, dashed, true);
        b.add_text(radius::calling_station_id, dashed);
        b.add_u32(radius::nas_port_type, radius::nas_port_type_wireless);
    } else {
        add_nas_ip(b, d);
        b.add_u32(radius::nas_port, 0);
        mac_plain(net.wired_mac, wired);
        b.add_text(radius::called_station_id, wired);
        mac_plain(s.mac, station);
        b.add_text(radius::calling_station_id, station);
        b.add_text(radius::nas_identifier, data.nas_identifier);
        // Framed-MTU goes only into the request that opens the exchange, not into those for later
        // responses.
        if (identity)
            b.add_u32(radius::framed_mtu, radius::framed_mtu_value);
        b.add_u32(radius::nas_port_type, radius::nas_port_type_wireless);
        b.add_u32(radius::service_type, radius::service_type_framed);
        b.add_text(radius::connect_info, data.connect_info);
    }
    add_eap_and_state(b, data, eap_bytes);
    finish_request(d, s, b);
}

// Builds the request that offers the station's MAC address as both user name and password. Like
// prepare_access_request it only leaves the request pending; send_access_request transmits it.
void send_mac_auth_request(Dot1xDaemon &d, StationContext &s)
{
    BackendData &data = s.pae->data;
    const Dot1xNetwork &net = *d.network;
    char name[13], dashed[18];
    mac_plain(s.mac, name);
    radius::Builder b(data.request, sizeof data.request);
    // Has to come before hide_password, which mixes in the authenticator drawn here.
    begin_request(d, s, b, radius::access_request);
    b.add_text(radius::user_name, name);
    uint8_t hidden[128];
    // The 12 hex digits are padded to one block, so n is 16.
    size_t n = radius::hide_password(reinterpret_cast<const uint8_t *>(name), strlen(name),
                                     secret_bytes(auth_secret(d)), secret_length(auth_secret(d)),
                                     data.request_authenticator, hidden);
    b.add(radius::user_password, hidden, n);
    mac_dashed(net.wired_mac, dashed, false);
    b.add_text(radius::called_station_id, dashed);
    // The buffer can be reused because add_text has already copied the first address into the
    // message.
    mac_dashed(s.mac, dashed, false);
    b.add_text(radius::calling_station_id, dashed);
    b.add_text(radius::nas_identifier, data.nas_identifier);
    b.add_u32(radius::nas_port, 0);
    b.add_u32(radius::nas_port_type, radius::nas_port_type_wireless);
    b.add_u32(radius::service_type, radius::service_type_framed);
    b.add_u32(radius::framed_mtu, radius::framed_mtu_value);
    b.add_text(radius::connect_info, data.connect_info);
    add_nas_ip(b, d);
    finish_request(d, s, b);
}

void send_access_request(Dot1xDaemon &d, StationContext &s)
{
    BackendData &data = s.pae->data;
    const lib1x_nal_intfdesc *server = d.network->radius;
    // Without a server the request stays pending and can still go out on a later call.
    if (!data.request_pending || !server)
        return;
    // Cleared so that a repeated call does not transmit the same request twice; answer_expected
    // then lets radius_receive accept an answer.
    data.request_pending = 0;
    data.answer_expected = 1;
    [[maybe_unused]] ssize_t n = send(server->auth_fd, data.request, data.request_length, 0);
}

// Exchanges secret, socket, address and port together, so that requests are signed with the secret
// of the server they go to. A request built before the swap was signed with the former primary's
// secret. A second call restores the first arrangement.
void ServerSwap(Dot1xDaemon &d)
{
    Dot1xNetwork &net = *d.network;
    std::swap(d.servers.primary, d.servers.secondary);
    std::swap(net.radius, net.radius2);
    std::swap(net.server_addr, net.server2_addr);
    std::swap(net.server_port, net.server2_port);
    std::swap(net.server_sockaddr, net.server2_sockaddr);
    net.active_server = net.active_server ? 0 : 1;
}

namespace {

// What an answer carries, gathered before anything of the station changes.
struct Answer {
    uint8_t eap[frame_buffer_size];
    size_t eap_length = 0;
    // Set when the joined EAP-Message values exceed the buffer; radius_receive then drops the
    // whole answer.
    bool eap_overflow = false;
    // Points into the received message rather than at a copy, so it is valid only while that
    // message is.
    const uint8_t *state = nullptr;
    size_t state_length = 0;
    uint8_t send_key[radius::max_mppe_key], recv_key[radius::max_mppe_key];
    size_t send_key_length = 0, recv_key_length = 0;
    int keys = 0;  // MppeKeyBits
    // The flags tell an attribute that is absent from one sent with the value 0.
    bool has_session_timeout = false, has_idle_timeout = false, has_interim = false;
    uint32_t session_timeout = 0, idle_timeout = 0, interim = 0;
    // Clears the decrypted keys on whichever path radius_receive returns.
    ~Answer()
    {
        wipe_secret(send_key, sizeof send_key);
        wipe_secret(recv_key, sizeof recv_key);
    }
};

// Reads the MPPE keys out of one Vendor-Specific value: a four-byte vendor number, then
// sub-attributes of type, length and value. Other vendors' values are ignored.
void read_microsoft(Answer &a, std::span<const uint8_t> vsa, const Dot1xDaemon &d, const BackendData &data)
{
    ByteReader r(vsa);
    uint32_t vendor;
    if (!r.be32(vendor) || vendor != radius::vendor_microsoft)
        return;
    while (r.remaining() >= 2) {
        uint8_t type = 0, length = 0;
        r.u8(type);
        r.u8(length);
        std::span<const uint8_t> value;
        // The length counts its own two header bytes. One that is below 2 or runs past the end
        // stops the walk, but keys already read are kept.
        if (length < 2 || !r.view(length - 2u, value))
            return;
        if (type == radius::ms_mppe_send_key || type == radius::ms_mppe_recv_key) {
            // Fewer than two value bytes cannot even hold the salt, so the walk goes on to the
            // next sub-attribute.
            if (length < 4)
                continue;
            const bool send = type == radius::ms_mppe_send_key;
            uint8_t *key = send ? a.send_key : a.recv_key;
            size_t &key_length = send ? a.send_key_length : a.recv_key_length;
            const SharedSecret &secret = d.servers.primary.secret;
            // The key's bit is set only after a successful decryption, so take_keys never copies a
            // key that was not filled in.
            if (radius::decrypt_mppe_key(value, secret_bytes(secret), secret_length(secret),
                                         data.request_authenticator, key, key_length))
                a.keys |= send ? mppe_send_key_bit : mppe_recv_key_bit;
        }
    }
}

// Collects what the handlers need without touching the station. Each return inside the lambda ends
// only the current attribute, and the walk continues with the next.
void gather(Answer &a, std::span<const uint8_t> attributes, const Dot1xDaemon &d, const BackendData &data)
{
    radius::for_each_attribute(attributes, [&](uint8_t type, std::span<const uint8_t> value) {
        switch (type) {
        case radius::eap_message:
            // Fragments are joined in message order. One that does not fit is left out whole and
            // flagged, never cut.
            if (a.eap_length + value.size() > sizeof a.eap) {
                a.eap_overflow = true;
                return;
            }
            memcpy(a.eap + a.eap_length, value.data(), value.size());
            a.eap_length += value.size();
            return;
        case radius::state:
            a.state = value.data();
            a.state_length = value.size();
            return;
        case radius::vendor_specific:
            read_microsoft(a, value, d, data);
            return;
        case radius::session_timeout:
        case radius::idle_timeout:
        case radius::acct_interim_interval: {
            if (value.size() != 4)
                return;
            uint32_t v = load_be32(value.data());
            if (type == radius::session_timeout) { a.has_session_timeout = true; a.session_timeout = v; }
            else if (type == radius::idle_timeout) { a.has_idle_timeout = true; a.idle_timeout = v; }
            else { a.has_interim = true; a.interim = v; }
            return;
        }
        default:
            return;
        }
    });
}

bool wpa_station(const StationContext &s)
{
    return s.AuthKeyMethod == key_method_wpa_8021x || s.AuthKeyMethod == key_method_wpa_psk;
}

void take_keys(StationContext &s, const Answer &a)
{
    // The old keys go first, so an accept without keys does not leave those of an earlier session
    // in use.
    wipe_station_keys(s);
    s.mppe_keys_received = 0;
    if (a.keys & mppe_send_key_bit) {
        memcpy(s.mppe_send_key, a.send_key, a.send_key_length);
        s.mppe_send_key_len = int(a.send_key_length);
        s.mppe_keys_received |= mppe_send_key_bit;
    }
    // The receive key is a WPA station's PMK: one too short for it is refused.
    if ((a.keys & mppe_recv_key_bit) && !(wpa_station(s) && a.recv_key_length < pmk_size)) {
        memcpy(s.mppe_recv_key, a.recv_key, a.recv_key_length);
        s.mppe_recv_key_len = int(a.recv_key_length);
        s.mppe_keys_received |= mppe_recv_key_bit;
    }
    // Dynamic WEP needs both keys; one alone does not make the key machine's key available.
    if (s.mppe_keys_received == mppe_both_keys && s.AuthKeyMethod == key_method_dynamic_wep)
        s.pae->key.keyAvailable = 1;
}

// Starts the timers the server asked for, counting from this accept. An attribute that is absent
// leaves its timer as it was.
void take_supervision(StationContext &s, const Answer &a)
{
    akm_sm *k = s.akm;
    if (!k)
        return;
    if (a.has_session_timeout) {
        k->session_timeout = a.session_timeout;
        k->session_elapsed = 0;
        k->session_timeout_on = 1;
    }
    if (a.has_idle_timeout) {
        k->idle_timeout = k->idle_countdown = a.idle_timeout;
        k->idle_timeout_on = 1;
    }
    if (a.has_interim) {
        k->interim_interval = a.interim;
        k->interim_counter = 0;
        k->interim_on = 1;
    }
}

bool is_wep(int cipher) { return cipher == suite_wep40 || cipher == suite_wep104; }

void on_accept(Dot1xDaemon &d, StationContext &s, const Answer &a)
{
    AuthPae &p = *s.pae;
    p.backend.aSuccess = 1;
    p.data.server_eap_length = 0;
    take_keys(s, a);
    take_supervision(s, a);
    // Read after take_keys, which resets the field and may refuse a key that is too short.
    const bool keys = s.mppe_keys_received != 0;
    // The port is switched on here when no keys are to be set up first: MAC authentication, no
    // pairwise cipher, or WEP for which the server sent no keys. In other cases this function
    // leaves the port alone.
    if (s.mac_auth_mode || s.pairwise_cipher == suite_none || (is_wep(s.pairwise_cipher) && !keys))
        driver_set_port(*d.network, s.mac, true, s.AuthKeyMethod);
    if (keys)
        p.accept_keys = 1;
    if (d.settings.accounting_enabled)
        accounting(d, s, acct_start, 0);
}

void on_reject(Dot1xDaemon &d, StationContext &s)
{
    AuthPae &p = *s.pae;
    p.backend.aFail = 1;
    if (s.mac_auth_mode) {
        // With 802.1X enabled, a refused MAC address is not final: the failure is taken back and
        // the station starts over in 802.1X mode. Otherwise aFail stands. Neither case raises a
        // disconnect.
        if (d.settings.enable1x) {
            p.backend.aFail = 0;
            s.reAuthenticate = 1;
            s.mac_auth_mode = 0;
        }
        return;
    }
    // A station without key management stays held off for the quiet period instead.
    if (wpa_station(s))
        raise_disconnect(d, s, reason_previous_auth_invalid);
}

// False when the challenge carries no EAP packet the station could be given.
bool on_challenge(Dot1xDaemon &d, StationContext &s, const Answer &a)
{
    AuthPae &p = *s.pae;
    BackendData &data = p.data;
    // The packet needs its four header bytes and must fit a frame behind the EAPOL header. This is
    // checked before anything changes, so a refused challenge leaves the station as it was.
    if (a.eap_length < eap_header_size || a.eap_length + eapol_header_size > frame_buffer_size)
        return false;
    memcpy(data.server_eap, a.eap, a.eap_length);
    data.server_eap_length = uint16_t(a.eap_length);
    // A challenge without State leaves the one saved earlier in place.
    if (a.state) {
        memcpy(data.state, a.state, a.state_length);
        data.state_length = uint16_t(a.state_length);
        data.has_state = 1;
    }
    // Returns the size of the headers it wrote, which is where the EAP packet starts.
    size_t n = station_frame_header(d, s, p.send_buffer, eapol_eap_packet, uint16_t(a.eap_length));
    memcpy(p.send_buffer + n, a.eap, a.eap_length);
    p.send_length = n + a.eap_length;
    p.prepared = 1;
    p.backend.aReq = 1;
    // Byte 1 of an EAP packet is its identifier.
    p.backend.idFromServer = a.eap[1];
    return true;
}

}  // namespace

// Takes one datagram for the station. Whatever is malformed, not awaited or fails verification is
// dropped before it changes any state.
void radius_receive(Dot1xDaemon &d, StationSlot &slot, std::span<const uint8_t> message)
{
    StationContext &s = *slot.station;
    radius::Header h;
    if (!radius::parse_header(message, h))
        return;
    // Accounting answers are handled apart because they have their own secret and are checked
    // against the stored accounting request, whose authenticator is bytes 4 to 19. The length test
    // ensures those bytes exist.
    if (h.code == radius::accounting_response) {
        AcctSession &acct = s.acct;
        const SharedSecret &secret = d.servers.accounting.secret;
        if (!acct.awaiting_response || acct.message_length < radius::header_size ||
            !radius::verify_response(message, acct.message + 4, secret_bytes(secret), secret_length(secret)))
            return;
        acct.awaiting_response = 0;
        return;
    }
    BackendData &data = s.pae->data;
    // The flag is cleared once an answer is used, so a duplicate of it is ignored.
    if (!data.answer_expected ||
        !radius::verify_response(message, data.request_authenticator, secret_bytes(auth_secret(d)),
                                 secret_length(auth_secret(d))))
        return;
    Answer a;
    gather(a, h.attributes, d, data);
    if (a.eap_overflow)
        return;
    switch (h.code) {
    case radius::access_accept:
        data.answer_expected = 0;
        on_accept(d, s, a);
        break;
    case radius::access_reject:
        data.answer_expected = 0;
        on_reject(d, s);
        break;
    case radius::access_challenge:
        // An unusable challenge leaves the flag set, so another answer to the same request can
        // still be accepted.
        if (on_challenge(d, s, a))
            data.answer_expected = 0;
        break;
    default:
        break;
    }
}
