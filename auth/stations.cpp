// The station table: 32 slots, allocated at first use and kept for the daemon's life.
#include "auth/station.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "auth/frames.h"

namespace {

bool same_mac(const uint8_t *a, const uint8_t *b) { return memcmp(a, b, 6) == 0; }

}  // namespace

int find_station_by_frame(const Dot1xDaemon &d, std::span<const uint8_t> frame)
{
    EapolFrame f;
    if (!parse_eapol_frame(frame, f))
        return -1;
    if (f.ethertype != ethertype_eapol && f.ethertype != ethertype_preauth)
        return -1;
    if (f.type != eapol_eap_packet && f.type != eapol_start && f.type != eapol_key)
        return -1;
    for (int i = 0; i < max_station_slots; i++) {
        const StationSlot *slot = d.slots[i];
        if (slot && slot->in_use && same_mac(slot->station->mac, f.src))
            return i;
    }
    return -1;
}

int find_station_by_radius(const Dot1xDaemon &d, std::span<const uint8_t> message)
{
    if (message.size() < 2)
        return -1;
    const uint8_t code = message[0], identifier = message[1];
    constexpr uint8_t accounting_response = 5;
    if (code == accounting_response && d.accounting_enabled && d.acct_station &&
        d.acct_station->station->radius_identifier == identifier)
        return accounting_station_index;
    for (int i = 0; i < max_station_slots; i++) {
        const StationSlot *slot = d.slots[i];
        if (slot && slot->in_use && slot->station->radius_identifier == identifier)
            return i;
    }
    return -1;
}

StationContext *create_station(Dot1xDaemon &d, int slot_index)
{
    auto *s = static_cast<StationContext *>(calloc(1, sizeof(StationContext)));
    if (!s)
        return nullptr;
    s->slot_index = slot_index;
    s->daemon = &d;
    s->network = d.network;
    memcpy(s->pmk, d.pmk, sizeof s->pmk);
    s->descriptor_type = d.descriptor_type;
    s->descriptor_version = d.group_cipher == suite_ccmp ? 2 : 1;
    s->pairwise_cipher = d.wpa_pairwise.entries[suite_ccmp].enabled ? suite_ccmp : suite_tkip;
    s->group_cipher = d.group_cipher;
    s->group_retry_limit = d.group_retry_limit;
    s->fourway_retry_limit = d.fourway_retry_limit;
    s->mac_auth_mode = d.mac_auth_active;
    s->receivedId = -1;
    s->acct.stopped = 1;
    return s;
}

// The station variables the table and the loop rely on; the machines add their own records'
// resets here.
void reset_station(StationContext &s)
{
    memset(&s.timers, 0, sizeof s.timers);
    s.authAbort = s.authFail = s.authStart = s.authTimeout = s.authSuccess = 0;
    s.currentId = 0;
    s.initialize = 0;
    s.portEnabled = 1;
    s.portStatus = 0;
    s.reAuthenticate = 0;
    s.receivedId = -1;
    s.pending_key_event = 0;
}

namespace {

// The slot's record and its station context, allocated the first time the slot is needed.
StationSlot *slot_at(Dot1xDaemon &d, int i)
{
    if (d.slots[i])
        return d.slots[i];
    auto *slot = static_cast<StationSlot *>(calloc(1, sizeof(StationSlot)));
    StationContext *s = slot ? create_station(d, i) : nullptr;
    if (!s) {
        free(slot);
        printf("Error, allocate memory failed for supplicant!\n");
        return nullptr;
    }
    slot->index = i;
    slot->station = s;
    d.slots[i] = slot;
    return slot;
}

int find_in_use(const Dot1xDaemon &d, const uint8_t mac[6])
{
    for (int i = 0; i < max_station_slots; i++) {
        const StationSlot *slot = d.slots[i];
        if (slot && slot->in_use && same_mac(slot->station->mac, mac))
            return i;
    }
    return -1;
}

int add_station(Dot1xDaemon &d, const uint8_t mac[6])
{
    for (int i = 0; i < max_station_slots; i++) {
        StationSlot *slot = slot_at(d, i);
        if (!slot)
            return -1;
        if (slot->in_use)
            continue;
        if (same_mac(slot->station->mac, mac))
            reset_station(*slot->station);
        slot->in_use = 1;
        memcpy(slot->station->mac, mac, 6);
        d.station_count++;
        return i;
    }
    return -1;
}

}  // namespace

int find_or_add_station(Dot1xDaemon &d, const DriverEvent &event)
{
    if (!event.has_mac)
        return -1;
    switch (event.id) {
    case event_eapolstart_preauth:
        printf("%s: got DOT11_EVENT_EAPOLSTART_PREAUTH\n", "lib1x_search_supp");
        [[fallthrough]];
    case event_association_ind:
    case event_reassociation_ind:
    case event_eapol_start: {
        int i = find_in_use(d, event.mac);
        return i >= 0 ? i : add_station(d, event.mac);
    }
    case event_authentication_ind:
    case event_deauthentication_ind:
    case event_disassociation_ind:
        return find_in_use(d, event.mac);
    default:
        return -1;
    }
}

int remove_station(Dot1xDaemon &d, const uint8_t mac[6])
{
    for (int i = 0; i < max_station_slots; i++) {
        StationSlot *slot = d.slots[i];
        if (!slot)
            continue;
        StationContext &s = *slot->station;
        if (!slot->in_use || same_mac(s.mac, freed_slot_mac) || !same_mac(s.mac, mac))
            continue;
        slot->in_use = 0;
        memcpy(s.mac, freed_slot_mac, 6);
        s.replay_counter[0] = s.replay_counter[1] = 0;
        d.station_count--;
        return i;
    }
    return -1;
}
