// Disconnecting a station: for WPA stations the key management does it when it takes the event;
// stations without key management are disconnected at once.
#include "auth/driver.h"
#include "auth/machines/dot1x.h"
#include "auth/secret.h"

// Ends a station's session in two ways. With WPA key management only the reason and a request flag
// are stored, and akm_run later passes them to disconnect_station. Other stations go there
// directly, within the call.
void raise_disconnect(Dot1xDaemon &d, StationContext &s, uint16_t reason)
{
    if (s.AuthKeyMethod == key_method_wpa_8021x || s.AuthKeyMethod == key_method_wpa_psk) {
        if (s.akm) {
            s.akm->reason = reason;
            s.akm->disconnect_request = 1;
        }
        return;
    }
    disconnect_station(d, s, reason);
}

void disconnect_station(Dot1xDaemon &d, StationContext &s, uint16_t reason)
{
    const Dot1xNetwork &net = *d.network;
    // Counters are read first so the Stop carries final traffic figures; a session already stopped
    // gets no second one.
    if (d.settings.accounting_enabled && !s.acct.stopped) {
        read_driver_counters(d, s);
        accounting(d, s, acct_stop, terminate_cause(reason));
    }
    driver_disconnect(net, s.mac, reason);
    wipe_secret(s.pmk, sizeof s.pmk);
    driver_discard_key_state(net, s.mac);
    if (s.AuthKeyMethod >= key_method_wpa_8021x && s.AuthKeyMethod <= key_method_dynamic_wep)
        driver_set_port(net, s.mac, false, s.AuthKeyMethod);
    // Same resets as disconnect_event makes for its other events; 2 is akm_disconnected.
    if (s.akm) {
        s.akm->state = 2;
        s.akm->disconnect_request = 0;
        s.akm->session_elapsed = 0;
        s.akm->idle_countdown = 0;
        s.akm->interim_counter = -1;
    }
    s.pending_key_event = 0;
    // Last, because the steps above still use the station's record.
    remove_station(d, s.mac);
}
