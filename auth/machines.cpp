// Call sites of the per-station machines. What the loop owns (the disassociation counters, the
// accounting pseudo-station's slot, the group key record and the key counter) is done here; the
// machines' own behaviour is not built yet.
#include "auth/machines.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/random.h>

#include "auth/crypto/crypto.h"
#include "auth/secret.h"

namespace {

// Key-management event ids.
constexpr uint8_t akm_event_disassociate = 9;

void random_fill(uint8_t *p, size_t n)
{
    while (n) {
        ssize_t got = getrandom(p, n, 0);
        if (got <= 0)
            continue;
        p += got;
        n -= size_t(got);
    }
}

}  // namespace

void handle_station_event(Dot1xDaemon &, StationContext &s, const DriverEvent &event)
{
    if (event.id == event_disassociation_ind) {
        s.acct.tx_packets = event.counters[0];
        s.acct.rx_packets = event.counters[1];
        s.acct.tx_bytes = event.counters[2];
        s.acct.rx_bytes = event.counters[3];
        s.disconnect_reason = event.reason;
        s.pending_key_event = akm_event_disassociate;
    }
}

void eapol_receive(Dot1xDaemon &, StationContext &, const EapolFrame &) {}

void step_station(Dot1xDaemon &, StationContext &) {}

bool akm_event_pending(const StationContext &s)
{
    return (s.AuthKeyMethod == 1 || s.AuthKeyMethod == 2) && s.pending_key_event != 0;
}

void akm_run(Dot1xDaemon &, StationContext &s) { s.pending_key_event = 0; }

void akm_timer(Dot1xDaemon &, StationContext &) {}

bool group_key_established(const Dot1xDaemon &d) { return d.group_key && d.group_key->gtk_distributed; }

void group_rekey(Dot1xDaemon &) {}

void radius_receive(Dot1xDaemon &, StationSlot &, std::span<const uint8_t>) {}

void supervise_stations(Dot1xDaemon &) {}

void setup_accounting(Dot1xDaemon &d)
{
    auto *slot = static_cast<StationSlot *>(calloc(1, sizeof(StationSlot)));
    StationContext *s = slot ? create_station(d, accounting_station_index) : nullptr;
    if (!s) {
        free(slot);
        return;
    }
    slot->index = accounting_station_index;
    slot->station = s;
    d.acct_station = slot;
}

void build_own_elements(Dot1xDaemon &d)
{
    if (!d.own_ie)
        d.own_ie = static_cast<uint8_t *>(calloc(1, own_ie_buffer_size));
    d.own_ie_len = 0;
}

void setup_group_key(Dot1xDaemon &d)
{
    uint8_t rest[252];
    random_fill(rest, sizeof rest);
    derive_initial_counter(uint32_t(time(nullptr)), rest, d.key_counter);
    wipe_secret(rest, sizeof rest);

    auto *g = static_cast<GroupKeyState *>(calloc(1, sizeof(GroupKeyState)));
    if (!g)
        return;
    g->enabled = 1;
    g->gn = 1;
    g->gm = 2;
    g->rekey_period_ticks = uint32_t(d.groupRekeyTime) * 10;
    random_fill(g->gmk, sizeof g->gmk);
    d.group_key = g;
}

void setup_client(Dot1xDaemon &) {}

void client_event(Dot1xDaemon &, const DriverEvent &) {}

void client_eapol(Dot1xDaemon &, std::span<const uint8_t>) {}

void client_retransmit(Dot1xDaemon &) {}
