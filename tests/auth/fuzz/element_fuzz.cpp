// libFuzzer target: one station element through the WPA and RSN parsers and the suite check,
// over a buffer of exactly the element's size, with a PMK cache whose PMKIDs the input can name.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "auth/elements.h"
#include "auth/station.h"

// Feeds the same input bytes to the WPA parser and then to the RSN parser on one station record,
// and aborts when a result breaks a rule the daemon relies on. Whatever a parser accepts goes on
// to the suite check, so the asserts cover both steps. The daemon and its PMK cache are set up
// once and shared by all runs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Dot1xDaemon d;
    static bool ready = false;
    static constexpr uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    if (!ready) {
        init_daemon(d);
        d.settings.wpa_family = d.settings.wpa = d.settings.wpa2 = 1;
        d.settings.wpa2_pairwise.entries[suite_ccmp].enabled = 1;
        d.settings.wpa_pairwise.entries[suite_tkip].enabled = 1;
        d.settings.group_ciphers.entries[suite_tkip].enabled = 1;
        d.settings.akm_suites.entries[akm_psk].enabled = 1;
        for (uint8_t i = 0; i < 4; i++) {
            PmkCacheEntry *e = get_pmksa_node();
            memset(e->pmkid, i, 16);
            memcpy(e->mac, mac, 6);
            // PMKIDs 0 and 2 belong to the station, 1 and 3 to address ...:56, so a cache hit on
            // another station's entry shows up below.
            e->mac[5] = uint8_t(mac[5] + (i & 1));
            pmk_cache_add(d, e, monotonic_seconds());
        }
        ready = true;
    }
    // An element's length byte allows at most 255, plus id and length: 257.
    if (size > 257)
        return 0;
    std::vector<uint8_t> ie(data, data + size);
    StationContext s{};
    memcpy(s.mac, mac, 6);
    for (bool wpa2 : {false, true}) {
        int r = wpa2 ? parse_rsn_element(d, s, ie) : parse_wpa_element(s, ie);
        if (r == element_ok) {
            r = check_suites(d, s, wpa2);
            if (s.pairwise_cipher > suite_wep104 || s.group_cipher > suite_wep104)
                abort();
            if (s.AuthKeyMethod != akm_8021x && s.AuthKeyMethod != akm_psk)
                abort();
        } else if (s.wpa_element_present) {
            abort();
        }
        if (s.pmk_from_cache && (!s.pmk_cache_entry || memcmp(s.pmk_cache_entry->mac, mac, 6) != 0))
            abort();
        element_result_text(r);
    }
    return 0;
}
