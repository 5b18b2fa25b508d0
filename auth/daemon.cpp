// The daemon context's defaults and the wiping of its secrets.
#include "auth/daemon.h"

#include <cstring>

#include "auth/machines/client_key.h"
#include "auth/secret.h"
#include "auth/station.h"

// Holds the daemon's names and addresses, gives a fresh context its defaults and clears its
// secrets. init_daemon zeroes the whole context, so it has to run before a pointer or key is
// stored there. wipe_daemon_secrets later follows those pointers and skips null ones.
char nas_identifier[51] = "Vantrel Access Point. 5530";
char wlan_ifname[ifname_buffer_size];
char eth_ifname[ifname_buffer_size];
char wired_ip_text[address_text_size];
uint8_t wired_mac[6];
uint8_t wireless_mac[6];

namespace {

void init_suite_table(CipherSuiteTable &t)
{
    t.count = 10;
    for (int i = 0; i < 10; i++)
        t.entries[i] = {i, i, 0};
}

void wipe_secret_buffer(SharedSecret &s)
{
    // Clears the full 64 bytes whatever length says; an unconfigured secret has no buffer.
    if (s.bytes)
        wipe_secret(s.bytes, secret_buffer_size);
    s.length = 0;
}

}  // namespace

void init_daemon(Dot1xDaemon &d)
{
    memset(&d, 0, sizeof d);
    init_suite_table(d.settings.wpa_pairwise);
    init_suite_table(d.settings.wpa2_pairwise);
    init_suite_table(d.settings.group_ciphers);
    init_suite_table(d.settings.akm_suites);
    // An empty ring is the head linked to itself, so a walk ends where it starts without a null
    // check.
    d.pmk_cache.next = d.pmk_cache.prev = reinterpret_cast<PmkCacheEntry *>(&d.pmk_cache);
}

void wipe_daemon_secrets(Dot1xDaemon &d)
{
    wipe_secret(d.settings.psk, sizeof d.settings.psk);
    wipe_secret(d.settings.pmk, sizeof d.settings.pmk);
    wipe_secret_buffer(d.servers.primary.secret);
    wipe_secret_buffer(d.servers.secondary.secret);
    wipe_secret_buffer(d.servers.accounting.secret);
    wipe_secret(d.settings.wep_group_key, sizeof d.settings.wep_group_key);
    if (d.group_key) {
        wipe_secret(d.group_key->gtk, sizeof d.group_key->gtk);
        wipe_secret(d.group_key->gmk, sizeof d.group_key->gmk);
    }
    if (d.client)
        wipe_secret(&d.client->key, sizeof d.client->key);
    // Slots can be null, and so can a slot's station.
    for (StationSlot *slot : d.slots)
        if (slot && slot->station) {
            StationContext &s = *slot->station;
            wipe_secret(s.pmk, sizeof s.pmk);
            wipe_station_keys(s);
        }
}
