// Key transmit: after an Accept with MPPE keys, the dynamic WEP keys go to a station that
// authenticated with 802.1X alone — the group key in an RC4-encrypted EAPOL-Key frame, the
// unicast key as the first bytes of the MPPE receive key, announced by a frame without key bytes.
#include <cstring>

#include "auth/bytes.h"
#include "auth/crypto/crypto.h"
#include "auth/driver.h"
#include "auth/machines/dot1x.h"
#include "auth/network.h"
#include "auth/random.h"
#include "auth/secret.h"

namespace {

// EAPOL-Key descriptor type of the RC4 (dynamic WEP) keys.
constexpr uint8_t rc4_descriptor = 1;
// Key index byte: the unicast bit over the index the unicast key is installed at.
constexpr uint8_t unicast_key_flag = 0x80;
constexpr uint32_t unicast_key_index = 3;
constexpr size_t key_iv_size = 16;

bool is_wep(int cipher) { return cipher == suite_wep40 || cipher == suite_wep104; }

bool machine_runs(const StationContext &s)
{
    return s.AuthKeyMethod == key_method_dynamic_wep && (s.pairwise_cipher || s.group_cipher);
}

uint16_t wep_key_length(const StationContext &s)
{
    if (s.pairwise_cipher == suite_wep40)
        return 5;
    if (s.pairwise_cipher == suite_wep104 || s.pairwise_cipher == suite_none)
        return 13;
    return 5;
}

// Fills an RC4 key descriptor after the EAPOL header and signs it; the frame's length.
size_t build_key_frame(Dot1xDaemon &d, StationContext &s, uint8_t index, const uint8_t *key, uint16_t key_length,
                       size_t key_bytes)
{
    namespace f = rc4_key_frame;
    uint8_t *buf = s.pae->send_buffer;
    const size_t body = f::body_without_key + key_bytes;
    memset(buf, 0, f::key + key_bytes);
    station_frame_header(d, s, buf, eapol_key, uint16_t(body));
    buf[f::descriptor_type] = rc4_descriptor;
    store_be16(buf + f::key_length, key_length);
    store_be32(buf + f::replay_counter, d.wep_replay_counter[0]);
    store_be32(buf + f::replay_counter + 4, d.wep_replay_counter[1]);
    increment64(d.wep_replay_counter);
    // A fresh IV for every frame: the RC4 key is IV || MPPE receive key.
    uint8_t *iv = buf + f::iv;
    random_fill(iv, key_iv_size);
    buf[f::index] = index;
    if (key_bytes) {
        uint8_t rc4_key[key_iv_size + 64];
        memcpy(rc4_key, iv, key_iv_size);
        memcpy(rc4_key + key_iv_size, s.mppe_recv_key, size_t(s.mppe_recv_key_len));
        rc4(rc4_key, key_iv_size + size_t(s.mppe_recv_key_len), 0, key, buf + f::key, key_bytes);
        wipe_secret(rc4_key, sizeof rc4_key);
    }
    uint8_t signature[16];
    hmac_md5(s.mppe_send_key, size_t(s.mppe_send_key_len), buf + ether_header_size, 4 + body, signature);
    memcpy(buf + f::signature, signature, sizeof signature);
    return f::key + key_bytes;
}

// Sends the dynamic WEP keys and opens the port.
void txKey(Dot1xDaemon &d, StationContext &s)
{
    AuthPae &p = *s.pae;
    if (!p.accept_keys)
        return;
    const Dot1xNetwork &net = *d.network;
    const uint16_t length = wep_key_length(s);
    const uint8_t group_cipher = d.settings.group_cipher;
    // Keys too short for the WEP key they must carry are not used.
    if (s.mppe_recv_key_len < length || s.mppe_send_key_len == 0) {
        p.accept_keys = 0;
        p.key.keyAvailable = 0;
        s.mppe_keys_received = 0;
        return;
    }
    if (is_wep(group_cipher)) {
        send_to_station(d, s, build_key_frame(d, s, 0, d.settings.wep_group_key, length, length));
        static constexpr uint8_t broadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
        driver_set_key(net, 0, d.settings.wep_group_key, length, key_group, group_cipher, broadcast);
    }
    if (is_wep(s.pairwise_cipher))
        send_to_station(d, s, build_key_frame(d, s, unicast_key_flag | unicast_key_index, nullptr, length, 0));
    driver_set_port(net, s.mac, true, s.AuthKeyMethod);
    if (is_wep(s.pairwise_cipher))
        driver_set_key(net, unicast_key_index, s.mppe_recv_key, length, key_pairwise, s.pairwise_cipher, s.mac);
    p.accept_keys = 0;
    p.key.keyAvailable = 0;
    s.mppe_keys_received = 0;
}

using State = KeyTransmitState;

// NO_KEY_TRANSMIT: until keys are there for an authorised station.
void in_no_key_transmit(Dot1xDaemon &d, StationContext &s)
{
    key_sm &k = s.pae->key;
    if (k.keyTxEnabled && k.keyAvailable && s.portStatus == Authorized) {
        k.state = State::KEY_TRANSMIT;
        txKey(d, s);
    }
}

// KEY_TRANSMIT: new keys go out as they come, while the port stays authorised.
void in_key_transmit(Dot1xDaemon &d, StationContext &s)
{
    key_sm &k = s.pae->key;
    if (k.keyAvailable)
        txKey(d, s);
    else if (!k.keyTxEnabled || s.portStatus != Authorized)
        k.state = State::NO_KEY_TRANSMIT;
}

}  // namespace

void key_transmit_init(key_sm &k)
{
    require_record(&k, "key_sm != ((void *)0)", "1x_kxsm", 34, "lib1x_kxsm_init");
    k = {};
    k.state = State::NO_KEY_TRANSMIT;
    k.keyTxEnabled = 1;
}

void key_transmit_step(Dot1xDaemon &d, StationContext &s)
{
    if (!machine_runs(s))
        return;
    if (s.portControl != Auto || s.initialize) {
        s.pae->key.state = State::NO_KEY_TRANSMIT;
        return;
    }
    if (s.pae->key.state == State::NO_KEY_TRANSMIT)
        in_no_key_transmit(d, s);
    else
        in_key_transmit(d, s);
}
