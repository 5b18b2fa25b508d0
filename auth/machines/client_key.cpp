// Client-infra mode: the supplicant side of the WPA/WPA2-PSK 4-way and group-key handshakes with
// the access point the wireless interface is associated with.
//
// A frame acts only after every check passed: it comes from the associated access point, its
// replay counter is newer than every one accepted before, its MIC holds under the PTK, and the
// element message 3 names is the access point's own as the driver reported it at association
// (anything else is a downgrade). A key is given to the driver once: a message 3 or group
// message 1 sent again is answered, nothing is installed again.
#include "auth/machines/client_key.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <syslog.h>

#include "auth/bytes.h"
#include "auth/crypto/crypto.h"
#include "auth/driver.h"
#include "auth/elements.h"
#include "auth/frames.h"
#include "auth/machines.h"
#include "auth/network.h"
#include "auth/random.h"
#include "auth/secret.h"

namespace {

constexpr uint8_t broadcast_mac[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
constexpr uint8_t pmkid_kde[6] = {0xdd, 0x14, 0x00, 0x0f, 0xac, 0x04};
constexpr uint8_t gtk_kde_oui[4] = {0x00, 0x0f, 0xac, 0x01};
constexpr uint8_t wpa_element_oui[4] = {0x00, 0x50, 0xf2, 0x01};
constexpr uint8_t element_id_rsn = 0x30;
constexpr uint8_t element_id_vendor = 0xdd;
constexpr size_t key_body_without_data = key_frame::data - eapol_header_size;
// The group suite type inside the own element copy.
constexpr size_t rsn_group_suite_type = 7;
constexpr size_t wpa_group_suite_type = 11;
// Decrypted key data never exceeds the frame it came in.
constexpr size_t plain_buffer_size = frame_buffer_size;
static_assert(max_station_ie <= own_ie_buffer_size, "the access point's element fits its copy");

const uint8_t *kck(const ClientKeyRecord &k) { return k.ptk; }
const uint8_t *kek(const ClientKeyRecord &k) { return k.ptk + 16; }
size_t temporal_key_length(int cipher) { return cipher == suite_tkip ? 32 : 16; }

void auth_log(const Dot1xDaemon &d, const char *text) { syslog(LOG_AUTH | LOG_INFO, text, d.network->wlan_ifname); }

// The element with this id in a list of elements (for the vendor id: the WPA element), or empty.
std::span<const uint8_t> find_element(std::span<const uint8_t> list, uint8_t id)
{
    ByteReader r(list);
    uint8_t eid, len;
    std::span<const uint8_t> body;
    while (r.u8(eid) && r.u8(len) && r.view(len, body)) {
        if (eid != id)
            continue;
        if (id == element_id_vendor && (body.size() < 4 || memcmp(body.data(), wpa_element_oui, 4) != 0))
            continue;
        return list.subspan(r.position() - 2 - len, size_t(len) + 2);
    }
    return {};
}

bool same_bytes(std::span<const uint8_t> a, std::span<const uint8_t> b)
{
    return a.size() == b.size() && (a.empty() || memcmp(a.data(), b.data(), a.size()) == 0);
}

// The access point's element of the family in use, as the driver reported it.
std::span<const uint8_t> ap_element(const ClientState &c)
{
    return find_element(std::span<const uint8_t>(c.ap_ie, c.ap_ie_len), c.wpa2 ? element_id_rsn : element_id_vendor);
}

// Key data encrypted with the KEK: AES key unwrap with descriptor version 2, RC4 keyed with the
// frame's IV and the KEK (the first 256 bytes of its stream dropped) with version 1. The length
// of the plain data, or -1.
int decrypt_key_data(const ClientState &c, std::span<const uint8_t> frame, const KeyFrame &kf, uint8_t *out)
{
    const std::span<const uint8_t> data = kf.key_data;
    if (c.descriptor_version == 2) {
        if (data.size() < 24 || data.size() % 8 || data.size() - 8 > plain_buffer_size ||
            !aes_unwrap(kek(c.key), 16, data.data(), data.size(), out))
            return -1;
        return int(data.size() - 8);
    }
    if (data.size() > plain_buffer_size)
        return -1;
    uint8_t key[32];
    memcpy(key, frame.data() + key_frame::iv, 16);
    memcpy(key + 16, kek(c.key), 16);
    rc4(key, sizeof key, 256, data.data(), out, data.size());
    wipe_secret(key, sizeof key);
    return int(data.size());
}

// A GTK found in key data, bounded to its slot.
struct GroupKey {
    int index;
    std::span<const uint8_t> key;
};

// The GTK KDE's key, when its length fits a slot and holds a whole key of the group cipher.
bool gtk_from_kde(const ClientState &c, std::span<const uint8_t> kde, GroupKey &out)
{
    // dd, length, OUI and type (4), key id byte, reserved byte, GTK.
    if (kde.size() < 8)
        return false;
    const size_t gtk_len = kde.size() - 8;
    if (gtk_len < temporal_key_length(c.group_cipher) || gtk_len > sizeof c.key.gtk[0])
        return false;
    out.index = kde[6] & 3;
    out.key = kde.subspan(8);
    return true;
}

bool is_gtk_kde(std::span<const uint8_t> element)
{
    return element.size() >= 6 && element[0] == element_id_vendor && memcmp(element.data() + 2, gtk_kde_oui, 4) == 0;
}

// The fields of an answer to the access point; the headers and the MIC come when it is sent.
struct Answer {
    uint16_t info;
    uint16_t key_length;
    uint64_t counter;
    const uint8_t *nonce;  // 32 bytes or null
    const uint8_t *data;
    size_t data_len;
};

void prepare_answer(ClientState &c, const Answer &a)
{
    uint8_t *b = c.send_buffer;
    memset(b, 0, key_frame::data + a.data_len);
    b[key_frame::descriptor_type] = c.descriptor_type;
    store_be16(b + key_frame::key_info, a.info);
    store_be16(b + key_frame::key_length, a.key_length);
    store_be64(b + key_frame::replay_counter, a.counter);
    if (a.nonce)
        memcpy(b + key_frame::nonce, a.nonce, 32);
    store_be16(b + key_frame::data_length, uint16_t(a.data_len));
    if (a.data_len)
        memcpy(b + key_frame::data, a.data, a.data_len);
    c.frame_len = key_frame::data + a.data_len;
}

// Secure, error and request copied from the access point's frame.
uint16_t copied_bits(const KeyFrame &kf) { return kf.key_info & (key_info_secure | key_info_error | key_info_request); }
uint16_t version_and_pairwise(const KeyFrame &kf)
{
    return kf.key_info & (key_info_version_mask | key_info_pairwise);
}

bool mic_holds(const ClientState &c, std::span<const uint8_t> frame, const KeyFrame &kf)
{
    return eapol_key_mic_verify(c.descriptor_version, kck(c.key), frame.data(), key_frame::data + kf.key_data.size());
}

// ---- Frames from the access point ---------------------------------------------------------

// Message 1: the ANonce; message 2 answers it with the SNonce and the own element.
int answer_message_1(Dot1xDaemon &d, ClientState &c, std::span<const uint8_t> frame, const KeyFrame &kf)
{
    ClientKeyRecord &k = c.key;
    printf("4-1 received\n");
    if (c.wpa2 && kf.descriptor_type == 2 && !kf.key_data.empty()) {
        const std::span<const uint8_t> data = kf.key_data;
        if (data.size() != sizeof pmkid_kde + 16 || memcmp(data.data(), pmkid_kde, sizeof pmkid_kde) != 0) {
            printf("%s:%d ERROR!\n", "lib1x_skmsm_EAPOLKeyRecvd", 645);
            return client_bad_data;
        }
        if (c.AuthKeyMethod == key_method_wpa_8021x &&
            !pmk_cache_find(d, data.data() + sizeof pmkid_kde, c.ap_mac, monotonic_seconds())) {
            auth_log(d, "%s: Authentication failled! (4-1: ERROR_PMKID)\n");
            printf("Message 4-1 ERROR_PMKID (TLS)\n");
            return client_bad_pmkid;
        }
    }
    // The same message 1 sent again keeps its SNonce; a new one gets a fresh SNonce.
    const bool repeat = k.state == client_ptk_negotiating && memcmp(k.anonce, kf.nonce, 32) == 0;
    if (!repeat)
        random_fill(k.snonce, sizeof k.snonce);
    k.message1_received = true;
    k.resend_allowed = false;
    memcpy(k.anonce, kf.nonce, 32);
    k.message1_replay = kf.replay_counter;
    // AA is the frame's source, SPA its destination (the wireless MAC, checked before).
    derive_ptk(k.pmk, frame.data() + 6, frame.data(), k.anonce, k.snonce, k.ptk);
    printf("4-2 sent\n");
    uint16_t info = uint16_t(version_and_pairwise(kf) | key_info_mic | copied_bits(kf));
    if (kf.key_info & key_info_index_mask)
        info |= key_info_install;
    prepare_answer(c, {info, kf.key_length, kf.replay_counter, k.snonce, k.own_ie, k.own_ie_len});
    k.state = client_ptk_negotiating;
    return client_ok;
}

// Message 3's counter, ANonce and MIC. A counter not newer than message 1's (or, once a
// message 3 was taken, than that one's) is a replay.
int check_message_3(Dot1xDaemon &d, ClientState &c, std::span<const uint8_t> frame, const KeyFrame &kf)
{
    const ClientKeyRecord &k = c.key;
    if (kf.replay_counter <= k.message1_replay || (k.replay != client_replay_unset && kf.replay_counter <= k.replay))
        return client_old_counter;
    if (memcmp(kf.nonce, k.anonce, 32) != 0) {
        auth_log(d, "%s: Authentication failled! (4-3: ERROR_NONEQUAL_NONCE)\n");
        return client_nonce_differs;
    }
    if (!mic_holds(c, frame, kf)) {
        auth_log(d, "%s: Authentication failled! (4-3: MIC error)\n");
        return client_bad_mic;
    }
    return client_ok;
}

// Message 3's key data: the access point's element (it must be the one the driver reported),
// and for WPA2 the group key.
int read_message_3_data(Dot1xDaemon &d, ClientState &c, std::span<const uint8_t> frame, const KeyFrame &kf,
                        uint8_t *plain, GroupKey &gtk)
{
    std::span<const uint8_t> data = kf.key_data;
    if (c.wpa2 && kf.descriptor_type == 2) {
        const int n = decrypt_key_data(c, frame, kf, plain);
        if (n < 0) {
            printf("Message 4-3:ERROR_AESKEYWRAP_MIC_FAIL %d\n", 792);
            auth_log(d, "%s: Authentication failled! (4-3: ERROR_AESKEYWRAP_MIC_FAIL)\n");
            return client_unwrap_failed;
        }
        data = std::span<const uint8_t>(plain, size_t(n));
    }
    ByteReader r(data);
    uint8_t id, len;
    std::span<const uint8_t> body;
    if (!r.u8(id) || !r.u8(len) || !r.view(len, body) ||
        !same_bytes(data.first(size_t(len) + 2), ap_element(c))) {
        printf("%s\n", "Non Equal RSN Information Element received");
        return client_element_differs;
    }
    if (!c.wpa2)
        return client_ok;
    while (r.u8(id) && r.u8(len) && r.view(len, body)) {
        const std::span<const uint8_t> element = data.subspan(r.position() - 2 - len, size_t(len) + 2);
        if (id == element_id_rsn) {
            printf("The second optional RSNIE is present! Cannot handle it yet!\n");
            return client_second_rsn_element;
        }
        if (id == element_id_vendor && len >= 4 && memcmp(body.data(), wpa_element_oui, 4) == 0)
            continue;
        if (is_gtk_kde(element)) {
            if (!gtk_from_kde(c, element, gtk))
                return client_bad_group_key;
            break;
        }
    }
    return client_ok;
}

// Message 3: the PTK confirmed; message 4 answers it. Sent again by the access point (its
// message 4 was lost), it is answered again and installs nothing.
int answer_message_3(Dot1xDaemon &d, ClientState &c, std::span<const uint8_t> frame, const KeyFrame &kf)
{
    ClientKeyRecord &k = c.key;
    printf("4-3 received\n");
    int r = check_message_3(d, c, frame, kf);
    if (r != client_ok)
        return r;
    uint8_t plain[plain_buffer_size];
    GroupKey gtk{-1, {}};
    r = read_message_3_data(d, c, frame, kf, plain, gtk);
    if (r != client_ok) {
        wipe_secret(plain, sizeof plain);
        return r;
    }
    const bool first = k.state == client_ptk_negotiating;
    k.replay = kf.replay_counter;
    if (first && gtk.index >= 0) {
        memcpy(k.gtk[gtk.index], gtk.key.data(), gtk.key.size());
        k.gtk_length[gtk.index] = uint8_t(gtk.key.size());
        k.gtk_index = uint8_t(gtk.index);
        k.gtk_pending = true;
    }
    wipe_secret(plain, sizeof plain);
    printf("4-4 sent\n");
    const bool rsn = c.wpa2 && kf.descriptor_type == 2;
    const uint16_t info = uint16_t(version_and_pairwise(kf) | key_info_mic | copied_bits(kf));
    prepare_answer(c, {info, kf.key_length, kf.replay_counter, rsn ? nullptr : k.snonce, nullptr, 0});
    if (!first)
        return client_ok;
    k.install_pairwise_pending = true;
    k.state = client_ptk_done;
    printf("4-Way Message 4-4 done\n");
    auth_log(d, "%s: Open and authenticated\n");
    return client_ok;
}

// Group message 1: a group key, installed at once; group message 2 answers it.
int answer_group_message_1(Dot1xDaemon &d, ClientState &c, std::span<const uint8_t> frame, const KeyFrame &kf)
{
    ClientKeyRecord &k = c.key;
    if (k.replay == client_replay_unset || kf.replay_counter <= k.replay)
        return client_old_counter;
    if (!mic_holds(c, frame, kf))
        return client_bad_mic;
    uint8_t plain[plain_buffer_size];
    const int n = decrypt_key_data(c, frame, kf, plain);
    GroupKey gtk{(kf.key_info & key_info_index_mask) >> 4, {}};
    bool found = false;
    if (n >= 0 && kf.descriptor_type == 2) {
        const std::span<const uint8_t> data(plain, size_t(n));
        ByteReader r(data);
        uint8_t id, len;
        std::span<const uint8_t> body;
        while (!found && r.u8(id) && r.u8(len) && r.view(len, body)) {
            const std::span<const uint8_t> element = data.subspan(r.position() - 2 - len, size_t(len) + 2);
            found = is_gtk_kde(element) && gtk_from_kde(c, element, gtk);
        }
    } else if (n >= 0 && size_t(n) >= temporal_key_length(c.group_cipher)) {
        gtk.key = std::span<const uint8_t>(plain, temporal_key_length(c.group_cipher));
        found = true;
    }
    if (!found) {
        wipe_secret(plain, sizeof plain);
        return n < 0 ? client_unwrap_failed : client_bad_group_key;
    }
    const size_t install_len = temporal_key_length(c.group_cipher);
    const bool same_key = k.gtk_length[gtk.index] == gtk.key.size() &&
                          memcmp(k.gtk[gtk.index], gtk.key.data(), gtk.key.size()) == 0;
    if (!same_key) {
        memcpy(k.gtk[gtk.index], gtk.key.data(), gtk.key.size());
        k.gtk_length[gtk.index] = uint8_t(gtk.key.size());
        k.gtk_index = uint8_t(gtk.index);
        driver_set_key(*d.network, uint32_t(gtk.index), k.gtk[gtk.index], uint32_t(install_len), key_group,
                       uint8_t(c.group_cipher), broadcast_mac);
    }
    wipe_secret(plain, sizeof plain);
    k.replay = kf.replay_counter;
    const uint16_t info = uint16_t(version_and_pairwise(kf) | key_info_mic | key_info_secure);
    prepare_answer(c, {info, kf.key_length, kf.replay_counter, nullptr, nullptr, 0});
    k.handshake_complete = true;
    printf("Group Message 2-2 done\n");
    return client_ok;
}

// ---- States -------------------------------------------------------------------------------

enum class FrameKind { message_1, message_3, group_message_1 };

FrameKind kind_of(const KeyFrame &kf)
{
    if (!(kf.key_info & key_info_pairwise))
        return FrameKind::group_message_1;
    return kf.key_info & key_info_mic ? FrameKind::message_3 : FrameKind::message_1;
}

// UNSET: no handshake with the access point; only message 1 starts one. A message 3 has no
// ANonce to match, a group message no counter to exceed.
int unset_receive(Dot1xDaemon &d, ClientState &c, std::span<const uint8_t> frame, const KeyFrame &kf)
{
    switch (kind_of(kf)) {
    case FrameKind::message_1:
        return answer_message_1(d, c, frame, kf);
    case FrameKind::message_3:
        printf("4-3 received\n");
        auth_log(d, "%s: Authentication failled! (4-3: ERROR_NONEQUAL_NONCE)\n");
        return client_nonce_differs;
    default:
        return client_old_counter;
    }
}

// PTK_NEGOTIATING: message 2 went out; message 3 is awaited, or message 1 sent again.
int ptk_negotiating_receive(Dot1xDaemon &d, ClientState &c, std::span<const uint8_t> frame, const KeyFrame &kf)
{
    switch (kind_of(kf)) {
    case FrameKind::message_1:
        return answer_message_1(d, c, frame, kf);
    case FrameKind::message_3:
        return answer_message_3(d, c, frame, kf);
    default:
        return client_old_counter;
    }
}

// PTK_DONE: the pairwise key is installed; group messages, message 3 sent again, or message 1 of
// a new handshake once this one is complete.
int ptk_done_receive(Dot1xDaemon &d, ClientState &c, std::span<const uint8_t> frame, const KeyFrame &kf)
{
    ClientKeyRecord &k = c.key;
    switch (kind_of(kf)) {
    case FrameKind::message_1:
        if (!k.handshake_complete || kf.replay_counter <= k.replay) {
            printf("4-1 received\n");
            return client_old_counter;
        }
        client_reset_key(c);
        return answer_message_1(d, c, frame, kf);
    case FrameKind::message_3:
        return answer_message_3(d, c, frame, kf);
    default:
        return answer_group_message_1(d, c, frame, kf);
    }
}

void send_prepared(const Dot1xDaemon &d, const ClientState &c)
{
    if (d.network->wireless)
        send_frame(*d.network->wireless, c.send_buffer, c.frame_len);
}

void install_group_slot(const Dot1xDaemon &d, const ClientState &c, int slot, int index)
{
    driver_set_key(*d.network, uint32_t(index), c.key.gtk[slot], uint32_t(temporal_key_length(c.group_cipher)),
                   key_group, uint8_t(c.group_cipher), broadcast_mac);
}

// ---- Events -------------------------------------------------------------------------------

// Associated with an access point: a new key record, the PMK for the SSID in use, the PMKID.
void associated(Dot1xDaemon &d, ClientState &c, const DriverEvent &event)
{
    Dot1xNetwork &net = *d.network;
    client_reset_key(c);
    memcpy(c.ap_mac, event.mac, 6);
    c.ap_ie_len = event.ie.size();
    if (c.ap_ie_len)
        memcpy(c.ap_ie, event.ie.data(), c.ap_ie_len);
    if (d.settings.usePassphrase) {
        uint32_t valid = 0, ssid_len = 0;
        uint8_t ssid[32];
        if (driver_client_ssid(net, valid, ssid, ssid_len) == 0 && valid &&
            !same_bytes({ssid, ssid_len}, {c.ssid, c.ssid_len}) &&
            pbkdf2_sha1(d.settings.psk, ssid, ssid_len, c.key.pmk)) {
            memcpy(c.ssid, ssid, ssid_len);
            c.ssid_len = ssid_len;
        }
    }
    uint8_t mac[6];
    if (probe_wireless_interface(net.wlan_ifname, mac) == Probe::ok)
        memcpy(net.wireless_mac, mac, 6);
    if (c.wpa2)
        derive_pmkid(c.key.pmk, c.ap_mac, net.wireless_mac, c.key.pmkid);
    syslog(LOG_AUTH | LOG_INFO, "%s: %s-%s PSK authentication in progress...\n", net.wlan_ifname,
           c.wpa2 ? "WPA2" : "WPA", cipher_name(c.pairwise_cipher));
}

// Events 47 and 48: the access point's group cipher, into the own element copy.
void group_cipher_notice(ClientState &c, const DriverEvent &event, uint8_t element_id, size_t offset)
{
    ClientKeyRecord &k = c.key;
    if (k.own_ie_len <= offset || k.own_ie[0] != element_id)
        return;
    c.group_cipher = event.cipher;
    k.own_ie[offset] = event.cipher;
}

int pairwise_of(const CipherSuiteTable &t)
{
    if (t.entries[suite_tkip].enabled)
        return suite_tkip;
    return t.entries[suite_ccmp].enabled ? suite_ccmp : suite_none;
}

}  // namespace

void client_reset_key(ClientState &c)
{
    ClientKeyRecord &k = c.key;
    k.state = client_unset;
    k.replay = client_replay_unset;
    k.message1_replay = 0;
    wipe_secret(k.anonce, sizeof k.anonce);
    wipe_secret(k.snonce, sizeof k.snonce);
    wipe_secret(k.ptk, sizeof k.ptk);
    wipe_secret(k.gtk, sizeof k.gtk);
    memset(k.gtk_length, 0, sizeof k.gtk_length);
    k.gtk_index = 0;
    k.retry_count = 0;
    k.retry_limit = client_retry_limit;
    k.resend_allowed = true;
    k.install_pairwise_pending = false;
    k.gtk_pending = false;
    k.message1_received = false;
    k.handshake_complete = false;
}

void setup_client(Dot1xDaemon &d)
{
    auto *c = static_cast<ClientState *>(calloc(1, sizeof(ClientState)));
    if (!c)
        return;
    const DaemonSettings &s = d.settings;
    c->daemon = &d;
    c->network = d.network;
    c->wpa2 = s.wpa2 != 0;
    c->AuthKeyMethod = s.akm_suites.entries[akm_psk].enabled ? key_method_wpa_psk : 0;
    c->descriptor_type = c->wpa2 ? 2 : s.descriptor_type;
    c->pairwise_cipher = pairwise_of(c->wpa2 ? s.wpa2_pairwise : s.wpa_pairwise);
    c->descriptor_version = c->pairwise_cipher == suite_ccmp ? 2 : 1;
    c->group_cipher = s.group_cipher;
    memcpy(c->key.pmk, s.pmk, sizeof c->key.pmk);
    c->ssid_len = strnlen(s.ssid, sizeof c->ssid);
    memcpy(c->ssid, s.ssid, c->ssid_len);
    const std::span<const uint8_t> own = own_element(d, c->wpa2 ? element_id_rsn : element_id_vendor);
    c->key.own_ie_len = own.size();
    if (!own.empty())
        memcpy(c->key.own_ie, own.data(), own.size());
    client_reset_key(*c);
    d.client = c;
}

void client_event(Dot1xDaemon &d, const DriverEvent &event)
{
    ClientState *c = d.client;
    if (!c || !d.network)
        return;
    switch (event.id) {
    case event_association_ind:
        associated(d, *c, event);
        break;
    case event_disassociation_ind:
        client_reset_key(*c);
        break;
    case event_client_cipher_wpa2:
        if (d.settings.wpa2)
            group_cipher_notice(*c, event, element_id_rsn, rsn_group_suite_type);
        break;
    case event_client_cipher_wpa:
        if (d.settings.wpa)
            group_cipher_notice(*c, event, element_id_vendor, wpa_group_suite_type);
        break;
    default:
        break;
    }
}

void client_eapol(Dot1xDaemon &d, std::span<const uint8_t> frame)
{
    ClientState *c = d.client;
    if (!c || !d.network)
        return;
    const Dot1xNetwork &net = *d.network;
    if (frame.size() < eapol_header_size + 1 || load_be16(frame.data() + 12) != ethertype_eapol ||
        frame[15] != eapol_key || memcmp(frame.data(), net.wireless_mac, 6) != 0)
        return;
    // Only the access point the driver says we are associated with, and whose element we hold.
    uint32_t valid = 0;
    uint8_t ap[6];
    if (driver_client_ap(net, valid, ap) < 0 || !valid || memcmp(ap, c->ap_mac, 6) != 0 ||
        memcmp(frame.data() + 6, ap, 6) != 0)
        return;
    if (client_process_key(d, frame) == client_ok)
        client_send_reply(d);
}

int client_process_key(Dot1xDaemon &d, std::span<const uint8_t> frame)
{
    ClientState *c = d.client;
    KeyFrame kf;
    if (!c || !parse_key_frame(frame, kf))
        return client_bad_frame;
    // What the access point sends carries the ack bit and our descriptor and version.
    if (kf.descriptor_type != c->descriptor_type || (kf.key_info & key_info_version_mask) != c->descriptor_version ||
        !(kf.key_info & key_info_ack) || (kf.key_info & key_info_request))
        return client_bad_frame;
    switch (c->key.state) {
    case client_unset:
        return unset_receive(d, *c, frame, kf);
    case client_ptk_negotiating:
        return ptk_negotiating_receive(d, *c, frame, kf);
    case client_ptk_done:
        return ptk_done_receive(d, *c, frame, kf);
    }
    return client_bad_frame;
}

void client_send_reply(Dot1xDaemon &d)
{
    ClientState &c = *d.client;
    ClientKeyRecord &k = c.key;
    const Dot1xNetwork &net = *d.network;
    write_eapol_header(c.send_buffer, c.ap_mac, net.wireless_mac, ethertype_eapol, eapol_key,
                       uint16_t(c.frame_len - eapol_header_size));
    eapol_key_mic(c.descriptor_version, kck(k), c.send_buffer, c.frame_len);
    send_prepared(d, c);
    k.retry_count = 0;
    // Only message 2 is sent again by the timer: message 3 and group message 1 sent again by the
    // access point are answered as they come.
    k.resend_allowed = k.state == client_ptk_negotiating;
    if (k.install_pairwise_pending) {
        driver_set_key(net, 0, k.ptk + 32, uint32_t(temporal_key_length(c.pairwise_cipher)), key_pairwise,
                       uint8_t(c.pairwise_cipher), c.ap_mac);
        driver_set_port(net, c.ap_mac, true, c.AuthKeyMethod);
        k.install_pairwise_pending = false;
    }
    if (k.gtk_pending) {
        const int slot = k.gtk_index;
        install_group_slot(d, c, slot, slot);
        install_group_slot(d, c, slot, slot == 1 ? 2 : 1);
        k.gtk_pending = false;
        k.handshake_complete = true;
    }
}

void client_retransmit(Dot1xDaemon &d)
{
    ClientState *c = d.client;
    if (!c || !d.network)
        return;
    ClientKeyRecord &k = c->key;
    if (!k.resend_allowed || !k.message1_received)
        return;
    if (k.retry_count > k.retry_limit) {
        client_reset_key(*c);
        return;
    }
    if (k.retry_count != 0)
        send_prepared(d, *c);
    k.retry_count++;
}
