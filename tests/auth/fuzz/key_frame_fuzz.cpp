// libFuzzer target: EAPOL-Key frames from a WPA2-PSK station in every state of its key
// management. The first byte picks the state, the rest is the frame (valid Ethernet and EAPOL
// headers are put in front so the key handling is reached); the MIC of every fourth input is
// made right under the station's current key, so the checks after it are reached too.
#include <cstdlib>
#include <cstring>
#include <syslog.h>
#include <vector>

#include "auth/bytes.h"
#include "auth/crypto/crypto.h"
#include "auth/elements.h"
#include "auth/machines.h"
#include "auth/machines/dot1x.h"
#include "fuzz_daemon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static FuzzDaemon f;
    static bool ready = false;
    Dot1xDaemon &d = f.d;
    if (!ready) {
        d.settings.enable1x = 0;
        d.settings.accounting_enabled = 0;
        d.settings.wpa_family = d.settings.wpa2 = 1;
        d.settings.wpa2_pairwise.entries[suite_ccmp].enabled = 1;
        d.settings.group_ciphers.entries[suite_ccmp].enabled = 1;
        d.settings.group_cipher = suite_ccmp;
        d.settings.akm_suites.entries[akm_psk].enabled = 1;
        memset(d.settings.pmk, 0x42, 32);
        build_own_elements(d);
        setup_group_key(d);
        // Without a log daemon every message would try (and fail) to connect a socket.
        setlogmask(LOG_MASK(LOG_EMERG));
        ready = true;
    }
    if (size < 1 || size > frame_buffer_size - eapol_header_size)
        return 0;
    // A fresh association each time, its element accepted.
    static const uint8_t ie[] = {0x30, 0x14, 1, 0, 0, 0x0f, 0xac, 4, 1, 0, 0, 0x0f, 0xac, 4, 1, 0, 0, 0x0f, 0xac, 2, 0, 0};
    std::vector<uint8_t> record = {2, 3, 0};
    record.insert(record.end(), FuzzDaemon::station_mac, FuzzDaemon::station_mac + 6);
    record.push_back(0);
    record.push_back(sizeof ie);
    record.insert(record.end(), ie, ie + sizeof ie);
    std::vector<uint8_t> message = {0, 0, 0, 0};
    message.insert(message.end(), record.begin(), record.end());
    DriverEvent ev;
    if (parse_fifo_message(message, ev) != FifoParse::ok)
        abort();
    int i = find_or_add_station(d, ev);
    if (i < 0)
        return 0;
    StationContext &s = *d.slots[i]->station;
    handle_station_event(d, s, ev);
    akm_run(d, s);
    static const int states[] = {akm_ptkstart, akm_ptkinitnegotiating, akm_ptkinitdone, akm_wait_pmk};
    s.akm->state = states[data[0] & 3];
    std::vector<uint8_t> frame(eapol_header_size + size - 1);
    write_eapol_header(frame.data(), f.net.wireless_mac, FuzzDaemon::station_mac, ethertype_eapol, eapol_key,
                       uint16_t(size - 1));
    memcpy(frame.data() + eapol_header_size, data + 1, size - 1);
    KeyFrame kf;
    if ((data[0] & 0x0c) == 0 && parse_key_frame(frame, kf))
        eapol_key_mic(s.descriptor_version, s.ptk, frame.data(), key_frame::data + kf.key_data.size());
    process_eapol_key(d, s, frame);
    akm_run(d, s);
    for (int t = 0; t < 12; t++)
        akm_timer(d, s);
    akm_run(d, s);
    remove_station(d, FuzzDaemon::station_mac);
    f.drain();
    return 0;
}
