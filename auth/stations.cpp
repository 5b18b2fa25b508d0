// The station table: 32 slots, allocated at first use and kept for the daemon's life.
#include "auth/station.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "auth/frames.h"
#include "auth/machines/dot1x.h"
#include "auth/secret.h"

namespace {

// Maps addresses, driver events and RADIUS identifiers to slot indices, and sets up, resets and
// clears the station context behind a slot. A driver event goes through find_or_add_station, which
// looks for an in-use slot and, for the events that may admit a station, takes the lowest free one
// through add_station. The lookups walk d.slots, where a null entry is a slot not needed so far,
// and go by in_use as well as the address. remove_station keeps the context allocated, so
// add_station resets it before the slot counts as in use again.
bool same_mac(const uint8_t *a, const uint8_t *b) { return memcmp(a, b, 6) == 0; }

}  // namespace

int find_station_by_frame(const Dot1xDaemon &d, std::span<const uint8_t> frame)
{
    EapolFrame f;
    if (!parse_eapol_frame(frame, f))
        return -1;
    if (f.ethertype != ethertype_eapol && f.ethertype != ethertype_preauth)
        return -1;
    // A logoff reaches its station too: the port must not stay open after it.
    if (f.type != eapol_eap_packet && f.type != eapol_start && f.type != eapol_logoff && f.type != eapol_key)
        return -1;
    // Pre-authentication frames come from the wired side: they belong to a station only while it
    // pre-authenticates, and over-the-air frames only to one that does not.
    const bool wired = f.ethertype == ethertype_preauth;
    for (int i = 0; i < max_station_slots; i++) {
        const StationSlot *slot = d.slots[i];
        // The first in-use slot with the sender's address settles the search: if its preauth state
        // does not fit the frame's ethertype the result is -1, and later slots are not tried.
        if (slot && slot->in_use && same_mac(slot->station->mac, f.src))
            return (slot->station->preauth != 0) == wired ? i : -1;
    }
    return -1;
}

int find_station_by_radius(const Dot1xDaemon &d, std::span<const uint8_t> message)
{
    // Code and identifier are the first two bytes, so a shorter message cannot be matched to a
    // request.
    if (message.size() < 2)
        return -1;
    const uint8_t code = message[0], identifier = message[1];
    constexpr uint8_t accounting_response = 5;
    // The pseudo-station's session is tried before the table, so it gets the answer when a
    // station's accounting session happens to carry the same identifier.
    if (code == accounting_response && d.settings.accounting_enabled && d.acct_station &&
        d.acct_station->station->acct.identifier == identifier)
        return accounting_station_index;
    // Identifiers come round again after 256 requests: a station that got its answer long ago may
    // still carry the one now in use by another, so only a station waiting for an answer matches.
    for (int i = 0; i < max_station_slots; i++) {
        const StationSlot *slot = d.slots[i];
        if (!slot || !slot->in_use)
            continue;
        const StationContext &s = *slot->station;
        // Accounting and authentication have separate identifiers and waiting flags. Code 5 with
        // identifier 9 matches a station whose accounting session waits on 9; code 2 with
        // identifier 9 is compared with pae->data only.
        const bool match = code == accounting_response
                               ? s.acct.awaiting_response && s.acct.identifier == identifier
                               : s.pae->data.answer_expected && s.pae->data.radius_identifier == identifier;
        if (match)
            return i;
    }
    return -1;
}

StationContext *create_station(Dot1xDaemon &d, int slot_index)
{
    auto *s = static_cast<StationContext *>(calloc(1, sizeof(StationContext)));
    auto *akm = static_cast<akm_sm *>(calloc(1, sizeof(akm_sm)));
    // One check covers both allocations, since free accepts the null pointer of the one that
    // failed.
    if (!s || !akm) {
        free(s);
        free(akm);
        return nullptr;
    }
    s->pae = static_cast<AuthPae *>(calloc(1, sizeof(AuthPae)));
    // Unlike the failure above, this one ends the process instead of returning null to slot_at.
    if (!s->pae) {
        printf("\nCould not allocate memory for send buffer.");
        exit(1);
    }
    s->akm = akm;
    s->slot_index = slot_index;
    s->daemon = &d;
    s->network = d.network;
    memcpy(s->pmk, d.settings.pmk, sizeof s->pmk);
    s->descriptor_type = d.settings.descriptor_type;
    s->descriptor_version = d.settings.group_cipher == suite_ccmp ? 2 : 1;
    // With both pairwise ciphers enabled the preset is CCMP; TKIP is taken whenever CCMP is off.
    s->pairwise_cipher = d.settings.wpa_pairwise.entries[suite_ccmp].enabled ? suite_ccmp : suite_tkip;
    s->group_cipher = d.settings.group_cipher;
    s->group_retry_limit = d.settings.group_retry_limit;
    s->fourway_retry_limit = d.settings.fourway_retry_limit;
    s->mac_auth_mode = d.servers.primary.mac_auth;

    s->portControl = Auto;
    s->portEnabled = 1;
    s->receivedId = -1;
    AuthPae &p = *s->pae;
    // Copies 50 bytes whatever the length of the text, so the source array must be at least that
    // long. The 51st byte stays zero from calloc and ends the string.
    memcpy(p.data.nas_identifier, nas_identifier, sizeof p.data.nas_identifier - 1);
    // The text and its terminator take 23 of the 24 bytes; a text two characters longer would
    // overrun the field.
    strcpy(p.data.connect_info, "CONNECT 11Mbps 802.11b");
    pae_init(*s);
    reauth_timer_init(d, *s);
    backend_init(d, p.backend);
    controlled_directions_init(p.ctrl);
    key_receive_init(p.krc);
    key_transmit_init(p.key);
    init_acct_session(d, s->acct);
    // The pointer leads back into this same context, so a context must stay where it was
    // allocated: a byte copy would still point at the original's session.
    p.acct = &s->acct;
    return s;
}

// This body does not assign mac, AuthKeyMethod or pairwise_cipher; add_station sets those itself
// when a slot changes hands.
void reset_station(StationContext &s)
{
    const Dot1xDaemon &d = *s.daemon;
    AuthPae &p = *s.pae;
    memset(&s.timers, 0, sizeof s.timers);
    reauth_timer_init(d, s);
    backend_init(d, p.backend);
    controlled_directions_init(p.ctrl);
    key_receive_init(p.krc);
    key_transmit_init(p.key);
    init_acct_session(d, s.acct);
    pae_init(s);
    // -1 lies outside the 0 to 255 of an EAP identifier, so it cannot equal currentId, which
    // restarts at 0. These assignments follow the init calls and therefore have the last word.
    s.receivedId = -1;
    s.authAbort = s.authFail = s.authStart = s.authTimeout = s.authSuccess = 0;
    s.reAuthenticate = 0;
    s.currentId = 0;
    s.initialize = 0;
    s.portControl = Auto;
    s.portEnabled = 1;
    s.portStatus = Unauthorized;
    p.prepared = p.accept_keys = p.eapol_key_pending = 0;
    p.send_length = 0;
    p.response_length = 0;
    BackendData &data = p.data;
    data.server_eap_length = 0;
    data.last_response_length = 0;
    data.has_state = 0;
    data.state_length = 0;
    data.request_pending = 0;
    // radius_identifier is not cleared here, but with this flag at 0 find_station_by_radius passes
    // the station over when a late answer to an earlier Access-Request arrives.
    data.answer_expected = 0;
    s.pending_key_event = 0;
    s.preauth = 0;
    if (s.akm) {
        akm_sm &k = *s.akm;
        // The association's element outlives the reset: the handshake compares it and sends it on.
        uint8_t ie[sizeof k.ie];
        const size_t ie_len = k.ie_len;
        memcpy(ie, k.ie, sizeof ie);
        // This also empties the `received` span, drops a prepared frame and sets the replay
        // counters to zero.
        k = {};
        memcpy(k.ie, ie, sizeof ie);
        k.ie_len = ie_len;
        k.state = 14;
        k.interim_counter = -1;
    }
}

void wipe_station_keys(StationContext &s)
{
    wipe_secret(s.mppe_send_key, sizeof s.mppe_send_key);
    wipe_secret(s.mppe_recv_key, sizeof s.mppe_recv_key);
    // The lengths and key bits go together with the bytes, so that the zeroed buffers do not pass
    // for received keys.
    s.mppe_send_key_len = s.mppe_recv_key_len = 0;
    s.mppe_keys_received = 0;
    wipe_secret(s.ptk, sizeof s.ptk);
}

namespace {

// The slot's record and its station context, allocated the first time the slot is needed.
StationSlot *slot_at(Dot1xDaemon &d, int i)
{
    if (d.slots[i])
        return d.slots[i];
    auto *slot = static_cast<StationSlot *>(calloc(1, sizeof(StationSlot)));
    StationContext *s = slot ? create_station(d, i) : nullptr;
    // Reached for either failure, as s is null when the slot record is. d.slots[i] stays null, so
    // a later call tries the allocation again.
    if (!s) {
        free(slot);
        printf("Error, allocate memory failed for supplicant!\n");
        return nullptr;
    }
    slot->index = i;
    slot->station = s;
    // Entered only once the station is in place: the lookups follow slot->station without a null
    // check.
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

// The caller must first have found no in-use slot for this address, because nothing here looks for
// a duplicate. With slots 0 and 2 in use, the station gets slot 1. A failed allocation gives -1,
// just like a full table.
int add_station(Dot1xDaemon &d, const uint8_t mac[6])
{
    for (int i = 0; i < max_station_slots; i++) {
        StationSlot *slot = slot_at(d, i);
        if (!slot)
            return -1;
        if (slot->in_use)
            continue;
        // A slot taken by another station starts from nothing the previous one left.
        StationContext &s = *slot->station;
        // A slot freed by remove_station carries freed_slot_mac and a fresh one carries zeros, so
        // an ordinary address differs from both and these fields go back to their defaults.
        if (!same_mac(s.mac, mac)) {
            s.AuthKeyMethod = key_method_initial;
            s.mac_auth_mode = d.servers.primary.mac_auth;
            s.pairwise_cipher = d.settings.wpa_pairwise.entries[suite_ccmp].enabled ? suite_ccmp : suite_tkip;
            s.pmk_from_cache = 0;
            s.eapol_start_holdoff = 0;
        }
        // This clears preauth too. Until the flag is set for a station added by a
        // pre-authentication start, find_station_by_frame returns -1 for its wired frames.
        reset_station(s);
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
    case event_eapolstart_preauth: {
        printf("%s: got DOT11_EVENT_EAPOLSTART_PREAUTH\n", "lib1x_search_supp");
        // Served only when advertised, and never for a station associated here: anyone on the
        // wired side could otherwise restart its authentication.
        if (!d.settings.enablePreAuth)
            return -1;
        int i = find_in_use(d, event.mac);
        if (i >= 0)
            return d.slots[i]->station->preauth ? i : -1;
        return add_station(d, event.mac);
    }
    case event_association_ind:
    case event_reassociation_ind:
    case event_eapol_start: {
        int i = find_in_use(d, event.mac);
        // A station already in the table is returned as it stands; no reset happens on this path.
        return i >= 0 ? i : add_station(d, event.mac);
    }
    case event_authentication_ind:
    case event_deauthentication_ind:
    case event_disassociation_ind:
        // These events never take a slot, so one from an unknown address leaves the table
        // unchanged.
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
        // The test against freed_slot_mac means that a request to remove that very address finds
        // nothing.
        if (!slot->in_use || same_mac(s.mac, freed_slot_mac) || !same_mac(s.mac, mac))
            continue;
        slot->in_use = 0;
        // If the caller passed the station's own mac field, its argument changes here too and no
        // longer names the station.
        memcpy(s.mac, freed_slot_mac, 6);
        s.replay_counter[0] = s.replay_counter[1] = 0;
        wipe_station_keys(s);
        // Balances the increment in add_station. Since only an in-use slot gets here, removing the
        // same address twice counts down once.
        d.station_count--;
        return i;
    }
    return -1;
}
