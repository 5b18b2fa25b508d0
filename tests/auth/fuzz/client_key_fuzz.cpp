// libFuzzer target: EAPOL-Key frames from the access point to the client-infra handshake, in each
// of its states. The first byte picks the state (no handshake, message 2 sent, message 4 sent)
// and whether the client's retransmission timer runs after the frame; the rest is the frame body
// (valid Ethernet and EAPOL headers are put in front). Every fourth input gets a MIC made right
// under the client's current PTK, so the checks after the MIC are reached too.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "auth/bytes.h"
#include "auth/crypto/crypto.h"
#include "auth/elements.h"
#include "auth/machines.h"
#include "auth/machines/client_key.h"
#include "fuzz_daemon.h"

namespace {

constexpr uint8_t ap_mac[6] = {0x02, 0xcc, 0x00, 0x00, 0x00, 0x01};
const uint8_t rsn_ie[] = {0x30, 0x14, 1, 0, 0, 0x0f, 0xac, 4, 1, 0, 0, 0x0f, 0xac, 4, 1, 0, 0, 0x0f, 0xac, 2, 0, 0};

std::vector<uint8_t> ap_frame(const FuzzDaemon &f, const uint8_t *body, size_t n)
{
    std::vector<uint8_t> frame(eapol_header_size + n);
    write_eapol_header(frame.data(), f.net.wireless_mac, ap_mac, ethertype_eapol, eapol_key, uint16_t(n));
    memcpy(frame.data() + eapol_header_size, body, n);
    return frame;
}

// A well-formed key frame body: descriptor 2, this key information and counter, the ANonce.
std::vector<uint8_t> key_body(uint16_t info, uint64_t counter, const uint8_t *data, size_t n)
{
    std::vector<uint8_t> b(key_frame::data - eapol_header_size + n);
    b[0] = 2;
    store_be16(&b[1], info);
    store_be16(&b[3], 16);
    store_be64(&b[5], counter);
    memset(&b[13], 0xa1, 32);
    store_be16(&b[key_frame::data_length - eapol_header_size], uint16_t(n));
    if (n)
        memcpy(&b[key_frame::data - eapol_header_size], data, n);
    return b;
}

void process(Dot1xDaemon &d, std::vector<uint8_t> &frame, bool with_mic)
{
    KeyFrame kf;
    if (with_mic && parse_key_frame(frame, kf))
        eapol_key_mic(2, d.client->key.ptk, frame.data(), key_frame::data + kf.key_data.size());
    if (client_process_key(d, frame) == client_ok)
        client_send_reply(d);
}

// Message 1, and for the last state message 3 with the element and a GTK.
void drive_to(FuzzDaemon &f, int state)
{
    Dot1xDaemon &d = f.d;
    client_reset_key(*d.client);
    if (state == 0)
        return;
    std::vector<uint8_t> m1 = key_body(0x008a, 1, nullptr, 0);
    std::vector<uint8_t> frame = ap_frame(f, m1.data(), m1.size());
    process(d, frame, false);
    if (state == 1)
        return;
    uint8_t plain[48] = {};
    memcpy(plain, rsn_ie, sizeof rsn_ie);
    const uint8_t kde[8] = {0xdd, 22, 0x00, 0x0f, 0xac, 0x01, 1, 0};
    memcpy(plain + sizeof rsn_ie, kde, sizeof kde);
    memset(plain + sizeof rsn_ie + sizeof kde, 0x6b, 16);
    plain[sizeof rsn_ie + sizeof kde + 16] = 0xdd;
    uint8_t wrapped[56];
    aes_wrap(d.client->key.ptk + 16, 16, plain, sizeof plain, wrapped);
    std::vector<uint8_t> m3 = key_body(0x13ca, 2, wrapped, sizeof wrapped);
    frame = ap_frame(f, m3.data(), m3.size());
    process(d, frame, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static FuzzDaemon f;
    static bool ready = false;
    Dot1xDaemon &d = f.d;
    if (!ready) {
        d.settings.enable1x = 0;
        d.settings.accounting_enabled = 0;
        d.settings.mode = mode_client_infra;
        d.settings.wpa_family = d.settings.wpa2 = 1;
        d.settings.wpa2_pairwise.entries[suite_ccmp].enabled = 1;
        d.settings.group_ciphers.entries[suite_ccmp].enabled = 1;
        d.settings.group_cipher = suite_ccmp;
        d.settings.akm_suites.entries[akm_psk].enabled = 1;
        memset(d.settings.pmk, 0x42, 32);
        build_own_elements(d);
        setup_client(d);
        if (!d.client)
            abort();
        std::vector<uint8_t> message = {0, 0, 0, 0, 2, 3, 0};
        message.insert(message.end(), ap_mac, ap_mac + 6);
        message.push_back(0);
        message.push_back(sizeof rsn_ie);
        message.insert(message.end(), rsn_ie, rsn_ie + sizeof rsn_ie);
        DriverEvent ev;
        if (parse_fifo_message(message, ev) != FifoParse::ok)
            abort();
        client_event(d, ev);
        ready = true;
    }
    if (size < 1 || size > frame_buffer_size - eapol_header_size)
        return 0;
    drive_to(f, data[0] % 3);
    std::vector<uint8_t> frame = ap_frame(f, data + 1, size - 1);
    process(d, frame, (data[0] & 0x0c) == 0);
    if (data[0] & 0x10)
        for (int period = 0; period < 6; period++)
            client_retransmit(d);
    f.drain();
    return 0;
}
