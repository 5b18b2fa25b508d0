// libFuzzer target: RADIUS answers for a station waiting for its server. The first byte chooses
// whether the rest is sent as it is (the checks) or as code and attributes of an answer the
// harness signs with the shared secret (the attribute walk, EAP accumulation, MPPE decryption).
#include <cstdlib>
#include <vector>

#include "auth/bytes.h"
#include "auth/crypto/crypto.h"
#include "auth/machines.h"
#include "auth/machines/dot1x.h"
#include "auth/machines/radius_message.h"
#include "fuzz_daemon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static FuzzDaemon *f = new FuzzDaemon;
    Dot1xDaemon &d = f->d;
    if (size < 2 || size > 4000)
        return 0;
    DriverEvent ev{};
    ev.id = event_association_ind;
    ev.has_mac = true;
    memcpy(ev.mac, FuzzDaemon::station_mac, 6);
    int index = find_or_add_station(d, ev);
    if (index < 0)
        return 0;
    StationSlot &slot = *d.slots[index];
    StationContext &s = *slot.station;
    reset_station(s);
    s.AuthKeyMethod = data[0] & 1 ? key_method_dynamic_wep : key_method_wpa_8021x;
    s.pairwise_cipher = suite_wep104;
    s.portStatus = Authorized;
    BackendData &data_record = s.pae->data;
    data_record.answer_expected = 1;
    memset(data_record.request_authenticator, 0x42, 16);
    s.pae->backend.backendState = BackendState::RESPONSE;
    s.timers.aWhile = 2;
    s.acct.awaiting_response = 1;
    s.acct.message_length = 20;
    memset(s.acct.message + 4, 0x42, 16);

    std::vector<uint8_t> m;
    if (data[0] & 2) {
        m.assign(data + 1, data + size);
    } else {
        // Code, then attributes, then a valid Message-Authenticator and Response Authenticator.
        m.assign(20, 0);
        m[0] = data[1];
        m[1] = data_record.radius_identifier;
        m.insert(m.end(), data + 2, data + size);
        const size_t ma = m.size() + 2;
        m.insert(m.end(), {80, 18});
        m.resize(m.size() + 16, 0);
        if (m.size() > radius::max_message)
            return 0;
        store_be16(m.data() + 2, uint16_t(m.size()));
        memcpy(m.data() + 4, data_record.request_authenticator, 16);
        hmac_md5(f->secret, 7, m.data(), m.size(), m.data() + ma);
        Md5Context c;
        md5_init(c);
        md5_update(c, m.data(), m.size());
        md5_update(c, f->secret, 7);
        md5_final(c, m.data() + 4);
    }
    radius_receive(d, slot, m);
    if (s.mppe_send_key_len > 64 || s.mppe_recv_key_len > 64 || s.pae->data.server_eap_length > frame_buffer_size)
        abort();
    for (int i = 0; i < 3; i++)
        step_station(d, s);
    f->drain();
    return 0;
}
