// Key management of a WPA/WPA2 station: the 4-way handshake that derives the pairwise key, the
// group-key handshake, their retransmissions and the disconnection they end in on failure.
//
// A frame from the station acts only after its MIC and its replay counter were checked; a frame
// that fails either is dropped and the handshake goes on (a station that never gets it right is
// disconnected when the retries run out), so nobody without the PMK changes a station's state.
// Every frame sent, retransmissions included, carries a replay counter never used before.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <syslog.h>

#include "auth/bytes.h"
#include "auth/crypto/crypto.h"
#include "auth/driver.h"
#include "auth/elements.h"
#include "auth/machines.h"
#include "auth/machines/dot1x.h"
#include "auth/network.h"
#include "auth/random.h"
#include "auth/secret.h"

namespace {

constexpr uint8_t broadcast_mac[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
constexpr int ticks_per_retry = 10;
constexpr size_t key_body_without_data = key_frame::data - eapol_header_size;
// The KDE headers of the key data.
constexpr uint8_t pmkid_kde[6] = {0xdd, 0x14, 0x00, 0x0f, 0xac, 0x04};
constexpr uint8_t gtk_kde_oui[4] = {0x00, 0x0f, 0xac, 0x01};
// Key data never exceeds the element, a GTK KDE and the wrap's padding and block.
constexpr size_t key_data_max = own_ie_buffer_size + 8 + 32 + 8 + 8;

// The diagnostic line of each key-management event, by id.
constexpr int first_event_id = akm_event_authentication_request;
constexpr const char *event_texts[] = {
    "%s: EventId = akmsm_EVENT_AuthenticationRequest\n",
    "%s: EventId = akmsm_EVENT_ReAuthenticationRequest\n",
    "%s: EventId = akmsm_EVENT_AuthenticationSuccess\n",
    "%s: EventId = akmsm_EVENT_Disconnect\n",
    "%s: EventId = akmsm_EVENT_DeauthenticationRequest\n",
    "%s: EventId = akmsm_EVENT_Init\n",
    "%s: EventId = akmsm_EVENT_Disassociate\n",
    "%s: EventId = akmsm_EVENT_IntegrityFailure\n",
    "%s: EventId = akmsm_EVENT_EAPOLKeyRecvd\n",
    "%s: EventId = akmsm_EVENT_TimeOut\n",
};
static_assert(sizeof event_texts / sizeof *event_texts == akm_event_timeout - first_event_id + 1);

// The texts of the check results, from key_null_psk downwards.
constexpr const char *result_texts[] = {
    "NUUL Pairwise Share Key",
    "Time Out",
    "MIC Failure",
    "Fail to set Pairwise Transient Key",
    "Non Equal Replay ",
    "Equal/Smaller Replay ",
    "Non Equal Nonce received in 3rd Message",
    "AES_WRAP MIC Fail",
    "Larger Replay ",
    "Invalid Group key length received",
    "Non Equal RSN Information Element received",
};
static_assert(sizeof result_texts / sizeof *result_texts == -key_element_not_equal);

// Where the wrong MIC of a handshake came, and the notice that names it when the station's
// cached PMK is given up for it.
enum MicFailureAt : int {
    mic_nowhere = 0,
    mic_at_message_2,
    mic_at_repeated_message_2,
    mic_at_message_4,
    mic_at_group_message_2,
};

void print_event(int event)
{
    if (event >= first_event_id && event <= akm_event_timeout)
        printf(event_texts[event - first_event_id], "akm_run");
    else
        printf("%s: Unknown EventId = %d\n", "akm_run", event);
}

const uint8_t *kck(const StationContext &s) { return s.ptk; }
const uint8_t *kek(const StationContext &s) { return s.ptk + 16; }
size_t temporal_key_length(int cipher) { return cipher == suite_tkip ? 32 : 16; }

// The fields of one EAPOL-Key frame to the station.
struct KeyFields {
    uint16_t info;
    uint16_t key_length;
    uint64_t counter;
    const uint8_t *nonce;  // 32 bytes or null
    const uint8_t *iv;     // 16 bytes or null
    const uint8_t *rsc;    // 8 bytes or null
    const uint8_t *data;
    size_t data_len;
};

// Writes the frame into the station's key frame buffer, marks it pending and resets the retry
// bookkeeping. The MIC is computed when the frame goes out.
void prepare_frame(Dot1xDaemon &d, StationContext &s, const KeyFields &f)
{
    akm_sm &k = *s.akm;
    uint8_t *b = k.frame;
    memset(b, 0, key_frame::data + f.data_len);
    station_frame_header(d, s, b, eapol_key, uint16_t(key_body_without_data + f.data_len));
    b[key_frame::descriptor_type] = s.descriptor_type;
    store_be16(b + key_frame::key_info, f.info);
    store_be16(b + key_frame::key_length, f.key_length);
    store_be64(b + key_frame::replay_counter, f.counter);
    if (f.nonce)
        memcpy(b + key_frame::nonce, f.nonce, 32);
    if (f.iv)
        memcpy(b + key_frame::iv, f.iv, 16);
    if (f.rsc)
        memcpy(b + key_frame::rsc, f.rsc, 8);
    store_be16(b + key_frame::data_length, uint16_t(f.data_len));
    if (f.data_len)
        memcpy(b + key_frame::data, f.data, f.data_len);
    k.frame_len = key_frame::data + f.data_len;
    k.sent_counter = f.counter;
    k.frame_pending = 1;
    k.retry_count = 0;
    k.tick_countdown = ticks_per_retry;
}

uint64_t next_counter(akm_sm &k) { return k.replay_counter++; }

// Sends the pending frame, with its MIC when it carries the MIC bit.
void send_pending(Dot1xDaemon &d, StationContext &s)
{
    akm_sm &k = *s.akm;
    if (!k.frame_pending)
        return;
    k.frame_pending = 0;
    if (load_be16(k.frame + key_frame::key_info) & key_info_mic)
        eapol_key_mic(s.descriptor_version, kck(s), k.frame, k.frame_len);
    k.timeout_pending = 0;
    const lib1x_nal_intfdesc *endpoint = d.network->wireless;
    if (endpoint)
        send_frame(*endpoint, k.frame, k.frame_len);
    k.waiting = 1;
}

// Encrypts key data for the station: AES key wrap with descriptor version 2, RC4 keyed with the
// frame's IV and the KEK (the first 256 bytes of its stream dropped) with version 1.
size_t encrypt_key_data(const StationContext &s, uint8_t *data, size_t n, uint8_t iv[16], uint8_t *out)
{
    if (s.descriptor_version == 2) {
        aes_wrap(kek(s), 16, data, n, out);
        return n + 8;
    }
    random_fill(iv, 16);
    uint8_t key[32];
    memcpy(key, iv, 16);
    memcpy(key + 16, kek(s), 16);
    rc4(key, sizeof key, 256, data, out, n);
    wipe_secret(key, sizeof key);
    return n;
}

// The GTK KDE with the current group key, padded to whole 8-byte blocks.
size_t put_gtk_kde(const Dot1xDaemon &d, uint8_t *p)
{
    const GroupKeyState &g = *d.group_key;
    const size_t gtk_len = temporal_key_length(d.settings.group_cipher);
    p[0] = 0xdd;
    p[1] = uint8_t(6 + gtk_len);
    memcpy(p + 2, gtk_kde_oui, 4);
    p[6] = uint8_t(g.gn & 3);
    p[7] = 0;
    memcpy(p + 8, g.gtk[g.gn], gtk_len);
    return 8 + gtk_len;
}

size_t pad_key_data(uint8_t *data, size_t n)
{
    if (n % 8 == 0 && n >= 16)
        return n;
    data[n++] = 0xdd;
    while (n % 8 || n < 16)
        data[n++] = 0;
    return n;
}

uint16_t pairwise_info(const StationContext &s) { return uint16_t(s.descriptor_version | key_info_pairwise); }

// ---- Frames to the station --------------------------------------------------------------------

// Message 1: the ANonce, and for a WPA2 station whose PMK is known here the PMKID.
void send_message_1(Dot1xDaemon &d, StationContext &s)
{
    akm_sm &k = *s.akm;
    uint8_t data[sizeof pmkid_kde + 16];
    size_t n = 0;
    if (s.wpa2 && (s.AuthKeyMethod == key_method_wpa_psk || s.pmk_from_cache)) {
        memcpy(data, pmkid_kde, sizeof pmkid_kde);
        memcpy(data + sizeof pmkid_kde, k.pmkid, 16);
        n = sizeof data;
    }
    k.msg1_counter = k.replay_counter;
    KeyFields f{uint16_t(pairwise_info(s) | key_info_ack), uint16_t(temporal_key_length(s.pairwise_cipher)),
                next_counter(k), k.anonce, nullptr, nullptr, data, n};
    prepare_frame(d, s, f);
}

// Message 3: the daemon's element, and for WPA2 the group key, encrypted.
void send_message_3(Dot1xDaemon &d, StationContext &s)
{
    akm_sm &k = *s.akm;
    uint8_t plain[key_data_max], data[key_data_max];
    uint8_t iv[16] = {};
    uint16_t info = uint16_t(pairwise_info(s) | key_info_install | key_info_ack | key_info_mic);
    std::span<const uint8_t> own = own_element(d, s.wpa2 ? 0x30 : 0xdd);
    size_t n = own.size();
    if (n)
        memcpy(plain, own.data(), n);
    uint8_t rsc[8] = {};
    const uint8_t *out = plain;
    if (s.wpa2) {
        info |= key_info_secure | key_info_encrypted;
        d.group_key->handshake_needs_gtk = 1;
        group_key_update(d);
        n += put_gtk_kde(d, plain + n);
        if (s.descriptor_version == 2)
            n = pad_key_data(plain, n);
        n = encrypt_key_data(s, plain, n, iv, data);
        out = data;
        driver_group_key_counter(*d.network, rsc);
    }
    KeyFields f{info, uint16_t(temporal_key_length(s.pairwise_cipher)), next_counter(k), k.anonce,
                iv, rsc, out, n};
    prepare_frame(d, s, f);
    wipe_secret(plain, sizeof plain);
}

// Group message 1: the current group key, encrypted.
void send_group_message_1(Dot1xDaemon &d, StationContext &s)
{
    GroupKeyState &g = *d.group_key;
    akm_sm &k = *s.akm;
    uint8_t plain[key_data_max], data[key_data_max];
    uint8_t iv[16] = {};
    const size_t gtk_len = temporal_key_length(d.settings.group_cipher);
    size_t n;
    uint16_t info = uint16_t(s.descriptor_version | key_info_ack | key_info_mic | key_info_secure);
    if (s.wpa2) {
        info |= key_info_encrypted;
        n = put_gtk_kde(d, plain);
    } else {
        info |= uint16_t((g.gn & 3) << 4);
        memcpy(plain, g.gtk[g.gn], gtk_len);
        n = gtk_len;
    }
    if (s.descriptor_version == 2)
        n = pad_key_data(plain, n);
    n = encrypt_key_data(s, plain, n, iv, data);
    uint8_t rsc[8] = {};
    driver_group_key_counter(*d.network, rsc);
    KeyFields f{info, uint16_t(gtk_len), next_counter(k), g.gnonce, iv, rsc, data, n};
    prepare_frame(d, s, f);
    s.akm->group_done = 0;
    s.akm->mic_failures = 0;
    s.akm->mic_failure_at = mic_nowhere;
    wipe_secret(plain, sizeof plain);
}

// A retransmission: the same frame with a fresh replay counter (a station drops a frame whose
// counter it has seen).
void resend(StationContext &s)
{
    akm_sm &k = *s.akm;
    const bool first_message = (load_be16(k.frame + key_frame::key_info) & key_info_mic) == 0 &&
                               (load_be16(k.frame + key_frame::key_info) & key_info_pairwise);
    if (first_message)
        k.msg1_counter = k.replay_counter;
    k.sent_counter = next_counter(k);
    store_be64(k.frame + key_frame::replay_counter, k.sent_counter);
    k.frame_pending = 1;
}

// ---- Installation -------------------------------------------------------------------------

bool install_group_key(Dot1xDaemon &d)
{
    GroupKeyState &g = *d.group_key;
    const int cipher = d.settings.group_cipher;
    int r;
    if (cipher == suite_wep40 || cipher == suite_wep104)
        r = driver_set_key(*d.network, 0, d.settings.wep_group_key, cipher == suite_wep40 ? 5 : 13, key_group,
                           uint8_t(cipher), broadcast_mac);
    else
        r = driver_set_key(*d.network, uint32_t(g.gn), g.gtk[g.gn], uint32_t(temporal_key_length(cipher)), key_group,
                           uint8_t(cipher), broadcast_mac);
    if (r != 0)
        return false;
    g.gtk_distributed = 1;
    g.restart_rekey_timer = 1;
    return true;
}

// One station fewer to acknowledge the group key; the key goes to the driver after the last.
void group_key_acknowledged(Dot1xDaemon &d, const char *text)
{
    GroupKeyState &g = *d.group_key;
    if (g.stations_to_ack > 0)
        g.stations_to_ack--;
    if (g.stations_to_ack == 0 && !g.gtk_distributed && install_group_key(d) && text)
        printf("%s\n", text);
}

// ---- Checks of a frame from the station ---------------------------------------------------

// The frame's MIC under this KCK.
bool mic_ok(const StationContext &s, const uint8_t *key, std::span<const uint8_t> frame, const KeyFrame &kf)
{
    return eapol_key_mic_verify(s.descriptor_version, key, frame.data(), key_frame::data + kf.key_data.size());
}

void note_mic_failure(Dot1xDaemon &d, StationContext &s, MicFailureAt at)
{
    if (at == mic_at_message_4) {
        printf("4-4: RSN_MIC_failure\n");
        syslog(LOG_AUTH | LOG_INFO, "%s: Authentication failled! (4-4: RSN MIC error)\n", d.network->wlan_ifname);
    } else if (at != mic_at_group_message_2) {
        printf("4-2: ERROR_MIC_FAIL\n");
        syslog(LOG_AUTH | LOG_INFO, "%s: Authentication failled! (4-2: MIC error)\n", d.network->wlan_ifname);
    }
    s.akm->mic_failures++;
    s.akm->mic_failure_at = at;
}

// A handshake with a station whose PMK came from the cache failed: the entry goes, with the
// notice of what ended it.
void drop_cached_pmk(Dot1xDaemon &d, StationContext &s)
{
    if (!s.pmk_from_cache)
        return;
    switch (s.akm->mic_failures ? s.akm->mic_failure_at : mic_nowhere) {
    case mic_at_message_2:
        printf("\n%s:%d del_pmksa due to 4-2 ERROR_MIC_FAIL\n", "lib1x_akmsm_ProcessEAPOL_proc", 555);
        break;
    case mic_at_repeated_message_2:
        printf("\n%s:%d del_pmksa due to 4-2 ERROR_MIC_FAIL\n", "lib1x_akmsm_ProcessEAPOL_proc", 810);
        break;
    case mic_at_message_4:
        printf("\n%s:%d del_pmksa due to 4-4 RSN_MIC_failure\n", "lib1x_akmsm_ProcessEAPOL_proc", 1012);
        break;
    default:
        printf("\n%s:%d del_pmksa due to 4-1 or 4-3 timeout\n", "lib1x_akmsm_Timer_proc", 1321);
        break;
    }
    s.pmk_from_cache = 0;
    pmk_cache_delete_mac(d, s.mac);
}

// Message 2 (state PTKSTART, or a repeat in PTKINITNEGOTIATING): the PTK from its SNonce, the
// MIC under it, then its element against the association's.
int accept_message_2(Dot1xDaemon &d, StationContext &s, std::span<const uint8_t> frame, const KeyFrame &kf,
                     MicFailureAt at)
{
    akm_sm &k = *s.akm;
    if (kf.replay_counter != k.msg1_counter)
        return key_replay_not_equal;
    // No PMK (a passphrase that could not be used leaves it zero): a key everybody knows.
    static constexpr uint8_t no_pmk[32] = {};
    if (memcmp(s.pmk, no_pmk, sizeof no_pmk) == 0)
        return key_null_psk;
    uint8_t ptk[64];
    derive_ptk(s.pmk, d.network->wireless_mac, s.mac, k.anonce, kf.nonce, ptk);
    const bool good = mic_ok(s, ptk, frame, kf);
    if (!good) {
        wipe_secret(ptk, sizeof ptk);
        note_mic_failure(d, s, at);
        return key_mic_failure;
    }
    // A station whose message 2 names other suites than its association did is downgraded.
    if (kf.key_data.size() < 2 || size_t(kf.key_data[1]) + 2 != k.ie_len || k.ie_len > kf.key_data.size() ||
        memcmp(kf.key_data.data(), k.ie, k.ie_len) != 0) {
        wipe_secret(ptk, sizeof ptk);
        raise_disconnect(d, s, reason_ie_mismatch);
        return key_element_not_equal;
    }
    memcpy(s.ptk, ptk, sizeof ptk);
    memcpy(k.snonce, kf.nonce, 32);
    wipe_secret(ptk, sizeof ptk);
    return key_ok;
}

// ---- States -------------------------------------------------------------------------------

// PTKSTART: message 1 went out; message 2 is expected.
int ptkstart_receive(Dot1xDaemon &d, StationContext &s, std::span<const uint8_t> frame, const KeyFrame &kf)
{
    if ((kf.key_info & (key_info_pairwise | key_info_ack | key_info_mic | key_info_request)) !=
        (key_info_pairwise | key_info_mic))
        return key_frame_refused;
    if (int r = accept_message_2(d, s, frame, kf, mic_at_message_2))
        return r;
    s.akm->state = akm_ptkinitnegotiating;
    s.akm->waiting = 0;
    send_message_3(d, s);
    return key_ok;
}

// PTKINITNEGOTIATING: message 3 went out; message 4 is expected (or message 2 again).
int ptkinitnegotiating_receive(Dot1xDaemon &d, StationContext &s, std::span<const uint8_t> frame, const KeyFrame &kf)
{
    akm_sm &k = *s.akm;
    if ((kf.key_info & (key_info_pairwise | key_info_ack | key_info_mic | key_info_request)) !=
        (key_info_pairwise | key_info_mic))
        return key_frame_refused;
    if (kf.replay_counter == k.msg1_counter) {
        // Message 3 was lost and the station repeats message 2: message 3 again, rebuilt.
        if (int r = accept_message_2(d, s, frame, kf, mic_at_repeated_message_2))
            return r;
        send_message_3(d, s);
        return key_repeated_message_2;
    }
    if (kf.replay_counter != k.sent_counter)
        return key_replay_not_equal;
    if (!mic_ok(s, kck(s), frame, kf)) {
        note_mic_failure(d, s, mic_at_message_4);
        return key_mic_failure;
    }
    const Dot1xNetwork &net = *d.network;
    if (driver_set_key(net, 0, s.ptk + 32, uint32_t(temporal_key_length(s.pairwise_cipher)), key_pairwise,
                       s.pairwise_cipher, s.mac) != 0)
        printf("%s\n", key_result_text(key_set_ptk_failed));
    driver_set_port(net, s.mac, true, s.AuthKeyMethod);
    s.portStatus = Authorized;
    syslog(LOG_AUTH | LOG_INFO, "%s: Open and authenticated\n", net.wlan_ifname);
    k.state = akm_ptkinitdone;
    k.waiting = 0;
    k.frame_pending = 0;
    k.mic_failures = 0;
    k.mic_failure_at = mic_nowhere;
    k.rekey_acknowledged = 1;
    d.group_key->handshake_needs_gtk = 1;
    if (s.wpa2) {
        k.group_done = 1;
        group_key_acknowledged(d, nullptr);
        s.pmk_from_cache = 0;
        printf("WPA2: 4-way handshake done\n");
    } else {
        k.group_done = 0;
        group_key_update(d);
    }
    return key_ok;
}

// A frame with the request bit in PTKINITDONE: a Michael MIC failure report, or a request for
// a new handshake. Its counter must exceed every one the station used before.
int request_receive(Dot1xDaemon &d, StationContext &s, std::span<const uint8_t> frame, const KeyFrame &kf)
{
    akm_sm &k = *s.akm;
    if (!(kf.key_info & key_info_mic))
        return key_frame_refused;
    if (k.request_seen && kf.replay_counter <= k.request_counter)
        return key_replay_not_greater;
    if (!mic_ok(s, kck(s), frame, kf))
        return key_mic_failure;
    k.request_seen = 1;
    k.request_counter = kf.replay_counter;
    if (kf.key_info & key_info_error) {
        driver_mic_failure(*d.network, s.mac);
        integrity_failure(d, s);
        return key_ok;
    }
    if (!(kf.key_info & key_info_pairwise)) {
        printf("%s: Message_Request(global->EapolKeyMsgRecvd).\n", "lib1x_akmsm_ProcessEAPOL_proc");
        return key_ok;
    }
    random_fill(k.anonce, sizeof k.anonce);
    k.state = akm_ptkstart;
    send_message_1(d, s);
    return key_ok;
}

// PTKINITDONE: group message 2 answers the group key; other frames are requests.
int ptkinitdone_receive(Dot1xDaemon &d, StationContext &s, std::span<const uint8_t> frame, const KeyFrame &kf)
{
    akm_sm &k = *s.akm;
    if (kf.key_info & key_info_request)
        return request_receive(d, s, frame, kf);
    if ((kf.key_info & (key_info_pairwise | key_info_ack | key_info_mic)) != key_info_mic || k.group_done)
        return key_frame_refused;
    if (kf.replay_counter != k.sent_counter)
        return kf.replay_counter > k.sent_counter ? key_replay_greater : key_replay_not_equal;
    if (!mic_ok(s, kck(s), frame, kf)) {
        note_mic_failure(d, s, mic_at_group_message_2);
        return key_mic_failure;
    }
    k.waiting = 0;
    k.frame_pending = 0;
    k.group_done = 1;
    k.mic_failures = 0;
    k.mic_failure_at = mic_nowhere;
    group_key_acknowledged(d, "2-way Handshake is finished");
    return key_ok;
}

// ---- Events -------------------------------------------------------------------------------

// AuthenticationRequest / ReAuthenticationRequest: a new handshake from message 1 (or a wait
// for the PMK the 802.1X authentication brings).
void authentication_request(Dot1xDaemon &d, StationContext &s, bool first)
{
    akm_sm &k = *s.akm;
    if (first) {
        k.replay_counter = (d.auth_request_count++ & 1) ? 1 : 0;
        wipe_secret(s.ptk, sizeof s.ptk);
        driver_discard_key_state(*d.network, s.mac);
        driver_set_port(*d.network, s.mac, false, s.AuthKeyMethod);
        s.portStatus = Unauthorized;
    }
    k.request_seen = 0;
    k.group_done = 0;
    k.mic_failures = 0;
    k.mic_failure_at = mic_nowhere;
    random_fill(k.anonce, sizeof k.anonce);
    k.state = akm_wait_pmk;
    if (s.AuthKeyMethod == key_method_wpa_psk) {
        memcpy(s.pmk, d.settings.pmk, 32);
    } else if (s.preauth || !s.pmk_from_cache || !s.pmk_cache_entry) {
        s.eapol_start_holdoff = 3;
        return;
    }
    derive_pmkid(s.pmk, d.network->wireless_mac, s.mac, k.pmkid);
    k.state = akm_ptkstart;
    send_message_1(d, s);
    s.eapol_start_holdoff = 3;
}

// AuthenticationSuccess: the PMK from the server's MS-MPPE receive key, cached for the station.
void authentication_success(Dot1xDaemon &d, StationContext &s)
{
    akm_sm &k = *s.akm;
    if (!(s.mppe_keys_received & mppe_recv_key_bit) || s.mppe_recv_key_len < 32)
        return;
    memcpy(s.pmk, s.mppe_recv_key, 32);
    derive_pmkid(s.pmk, d.network->wireless_mac, s.mac, k.pmkid);
    PmkCacheEntry *e = get_pmksa_node();
    if (!e) {
        printf("%s:%d, pmksa_node == NULL\n", "lib1x_akmsm_AuthenticationSuccess", 1791);
        exit(1);
    }
    memcpy(e->pmkid, k.pmkid, 16);
    memcpy(e->pmk, s.pmk, 32);
    e->key_method = uint8_t(s.AuthKeyMethod);
    memcpy(e->mac, s.mac, 6);
    pmk_cache_add(d, e, monotonic_seconds());
    if (s.preauth) {
        remove_station(d, s.mac);
        return;
    }
    k.state = akm_ptkstart;
    send_message_1(d, s);
}

// Disconnect, DeauthenticationRequest, Init, Disassociate.
void disconnect_event(Dot1xDaemon &d, StationContext &s, int event)
{
    akm_sm &k = *s.akm;
    const bool had_group_key = k.state == akm_ptkinitdone;
    // A station that goes while the group key waits for its answer is waited for no longer.
    const bool owed_group_answer = had_group_key && !k.group_done;
    k.frame_pending = 0;
    k.waiting = 0;
    k.rekey_acknowledged = 0;
    if (event == akm_event_disconnect) {
        disconnect_station(d, s, k.reason);
    } else {
        const Dot1xNetwork &net = *d.network;
        if (event == akm_event_disassociate && d.settings.accounting_enabled && !s.acct.stopped)
            accounting(d, s, acct_stop, terminate_cause(s.disconnect_reason));
        wipe_secret(s.pmk, sizeof s.pmk);
        wipe_secret(s.ptk, sizeof s.ptk);
        if (event != akm_event_disassociate) {
            driver_discard_key_state(net, s.mac);
            driver_set_port(net, s.mac, false, s.AuthKeyMethod);
        }
        if (event != akm_event_init)
            remove_station(d, s.mac);
        k.state = akm_disconnected;
        k.session_elapsed = 0;
        k.idle_countdown = 0;
        k.interim_counter = -1;
    }
    s.pending_key_event = 0;
    if (owed_group_answer)
        group_key_acknowledged(d, event == akm_event_disconnect &&
                                          (k.reason == reason_group_timeout || k.reason == reason_mic_failure)
                                      ? "last node of group key unpdate expired!"
                                      : nullptr);
    // The station that left knew the group key: the others get a new one.
    GroupKeyState *g = d.group_key;
    if (had_group_key && g && g->gtk_distributed && d.station_count > 0) {
        g->rekey_request = 1;
        group_key_update(d);
        for_each_station_frame(d);
    }
}

// TimeOut: the pending frame again, or the end after too many tries.
void timeout_event(Dot1xDaemon &, StationContext &s) { resend(s); }

// An 802.1X station whose PMK comes with the server's Accept (a pre-authenticating one has
// no key management of its own running).
bool waits_for_pmk(const StationContext &s)
{
    return s.AuthKeyMethod == key_method_wpa_8021x && (s.akm->state == akm_wait_pmk || (s.preauth && s.akm->state == 0));
}

// Which event the station's machine takes next; the flags that chose it are consumed.
int select_event(StationContext &s)
{
    akm_sm &k = *s.akm;
    if (s.pending_key_event)
        return s.pending_key_event;
    int event = akm_event_none;
    if ((k.state == akm_ptkstart || k.state == akm_ptkinitnegotiating) && k.timeout_pending)
        event = akm_event_timeout;
    else if (waits_for_pmk(s) && s.authSuccess && s.pae->rxRespId)
        event = akm_event_authentication_success;
    if (k.state == akm_ptkinitdone && !k.group_done && k.timeout_pending)
        event = akm_event_timeout;
    if (k.authentication_request) {
        k.authentication_request = 0;
        event = k.state == akm_wait_pmk || k.state == 0 || k.state == akm_disconnected
                    ? akm_event_authentication_request
                    : akm_event_reauthentication_request;
    }
    if (k.deauthentication_request) {
        k.deauthentication_request = 0;
        event = akm_event_deauthentication_request;
    } else if (k.disconnect_request) {
        k.disconnect_request = 0;
        event = akm_event_disconnect;
    }
    return event;
}

}  // namespace

void integrity_failure(Dot1xDaemon &d, StationContext &s)
{
    GroupKeyState *g = d.group_key;
    s.akm->rekey_acknowledged = 0;
    if (g && g->rekey_on_integrity_failure) {
        g->rekey_request = 1;
        g->rekey_on_integrity_failure = 0;
    }
    random_fill(s.akm->anonce, sizeof s.akm->anonce);
}

void for_each_station_frame(Dot1xDaemon &d)
{
    for (StationSlot *slot : d.slots)
        if (slot && slot->in_use && slot->station->akm)
            send_pending(d, *slot->station);
}

bool akm_event_pending(const StationContext &s)
{
    if ((s.AuthKeyMethod != key_method_wpa_8021x && s.AuthKeyMethod != key_method_wpa_psk) || !s.akm)
        return false;
    const akm_sm &k = *s.akm;
    return s.pending_key_event || k.authentication_request || k.deauthentication_request || k.disconnect_request ||
           k.timeout_pending || (waits_for_pmk(s) && s.authSuccess) || k.frame_pending;
}

void akm_run(Dot1xDaemon &d, StationContext &s)
{
    if (!s.akm || !d.group_key)
        return;
    akm_sm &k = *s.akm;
    const int event = select_event(s);
    s.pending_key_event = 0;
    if (event != akm_event_none)
        print_event(event);
    switch (event) {
    case akm_event_authentication_request:
    case akm_event_reauthentication_request:
        authentication_request(d, s, event == akm_event_authentication_request);
        break;
    case akm_event_authentication_success:
        authentication_success(d, s);
        break;
    case akm_event_disconnect:
    case akm_event_deauthentication_request:
    case akm_event_init:
    case akm_event_disassociate:
        disconnect_event(d, s, event);
        return;
    case akm_event_integrity_failure:
        integrity_failure(d, s);
        break;
    case akm_event_eapol_key_received:
    {
        const int r = process_eapol_key(d, s, k.received);
        k.received = {};
        if (r < 0 && r != key_repeated_message_2 && r != key_frame_refused)
            printf("%s\n", key_result_text(r));
        break;
    }
    case akm_event_timeout:
        timeout_event(d, s);
        break;
    default:
        break;
    }
    // A handler may have asked for the station's end.
    if (k.disconnect_request || k.deauthentication_request) {
        const int end = select_event(s);
        print_event(end);
        disconnect_event(d, s, end);
        return;
    }
    send_pending(d, s);
}

const char *key_result_text(int code)
{
    if (code <= key_null_psk && code >= key_element_not_equal)
        return result_texts[key_null_psk - code];
    return "Uknown Failure";
}

int process_eapol_key(Dot1xDaemon &d, StationContext &s, std::span<const uint8_t> frame)
{
    KeyFrame kf;
    if (!s.akm || !parse_key_frame(frame, kf))
        return key_frame_refused;
    // The descriptor and its version must be those the station's cipher uses.
    if (kf.descriptor_type != s.descriptor_type || (kf.key_info & key_info_version_mask) != s.descriptor_version)
        return key_frame_refused;
    switch (s.akm->state) {
    case akm_ptkstart:
        return ptkstart_receive(d, s, frame, kf);
    case akm_ptkinitnegotiating:
        return ptkinitnegotiating_receive(d, s, frame, kf);
    case akm_ptkinitdone:
        return ptkinitdone_receive(d, s, frame, kf);
    default:
        printf("%s: akm_sm->state = Unknown.\n", "lib1x_akmsm_ProcessEAPOL_proc");
        return key_frame_refused;
    }
}

void akm_timer(Dot1xDaemon &d, StationContext &s)
{
    if (!s.akm || (s.AuthKeyMethod != key_method_wpa_8021x && s.AuthKeyMethod != key_method_wpa_psk))
        return;
    akm_sm &k = *s.akm;
    const bool fourway = k.state == akm_ptkstart || k.state == akm_ptkinitnegotiating;
    const bool group = k.state == akm_ptkinitdone && !k.group_done;
    if (!fourway && !group)
        return;
    if (--k.tick_countdown > 0)
        return;
    k.tick_countdown = ticks_per_retry;
    k.retry_count++;
    if (fourway) {
        if (k.retry_count > s.fourway_retry_limit) {
            k.retry_count = 0;
            // A station that kept answering with a wrong MIC has the wrong key.
            k.reason = k.mic_failures ? reason_mic_failure : reason_fourway_timeout;
            k.disconnect_request = 1;
            printf("%s\n", key_result_text(key_timeout));
            drop_cached_pmk(d, s);
        } else {
            k.timeout_pending = 1;
        }
        return;
    }
    if (k.retry_count > s.group_retry_limit) {
        k.retry_count = 0;
        // The disconnection stops the wait for this station's answer.
        k.reason = k.mic_failures ? reason_mic_failure : reason_group_timeout;
        k.disconnect_request = 1;
        printf("%s\n", key_result_text(key_timeout));
    } else {
        k.timeout_pending = 1;
    }
}

void group_key_update(Dot1xDaemon &d)
{
    GroupKeyState *g = d.group_key;
    if (!g || !g->enabled)
        return;
    if (g->rekey_request || (g->handshake_needs_gtk && !g->gtk_initialised)) {
        g->rekey_request = 0;
        if (!g->gtk_initialised) {
            wipe_secret(g->gtk, sizeof g->gtk);
            g->gn = 1;
            g->gm = 2;
        } else {
            // The new key takes the other index, so the one in use stays valid until replaced.
            const int in_use = g->gn;
            g->gn = g->gm;
            g->gm = in_use;
        }
        g->gtk_initialised = 1;
        random_fill(g->gnonce, sizeof g->gnonce);
        derive_gtk(g->gmk, d.network->wireless_mac, g->gnonce, g->gtk[g->gn]);
        g->new_gtk = 1;
        g->gtk_distributed = 0;
        g->stations_to_ack = 0;
        for (StationSlot *slot : d.slots)
            if (slot && slot->in_use && slot->station->akm && slot->station->akm->state == akm_ptkinitdone)
                g->stations_to_ack++;
    }
    for (StationSlot *slot : d.slots) {
        if (!slot || !slot->in_use || !slot->station->akm)
            continue;
        StationContext &s = *slot->station;
        akm_sm &k = *s.akm;
        if (k.state != akm_ptkinitdone || (!g->new_gtk && k.group_done))
            continue;
        k.rekey_acknowledged = 0;
        send_group_message_1(d, s);
    }
    g->new_gtk = 0;
}

bool group_key_established(const Dot1xDaemon &d) { return d.group_key && d.group_key->gtk_distributed; }

void group_rekey(Dot1xDaemon &d)
{
    if (!d.group_key)
        return;
    d.group_key->rekey_request = 1;
    group_key_update(d);
    for_each_station_frame(d);
}
