// Key management, information elements and client mode: their call sites. What the loop owns
// (the accounting pseudo-station's slot, the group key record and the key counter) is done here;
// the key handshakes themselves are not built yet. The 802.1X machines, the RADIUS client and the
// accounting live in auth/machines/.
#include "auth/machines.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "auth/crypto/crypto.h"
#include "auth/machines/dot1x.h"
#include "auth/random.h"
#include "auth/secret.h"

bool akm_event_pending(const StationContext &s)
{
    return (s.AuthKeyMethod == 1 || s.AuthKeyMethod == 2) && s.pending_key_event != 0;
}

void akm_run(Dot1xDaemon &, StationContext &s) { s.pending_key_event = 0; }

void akm_timer(Dot1xDaemon &, StationContext &) {}

bool group_key_established(const Dot1xDaemon &d) { return d.group_key && d.group_key->gtk_distributed; }

void group_rekey(Dot1xDaemon &) {}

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
    if (d.settings.accounting_enabled)
        accounting(d, *s, acct_on, 0);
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
    g->rekey_period_ticks = uint32_t(d.settings.groupRekeyTime) * 10;
    random_fill(g->gmk, sizeof g->gmk);
    d.group_key = g;
}

void setup_client(Dot1xDaemon &) {}

void client_event(Dot1xDaemon &, const DriverEvent &) {}

void client_eapol(Dot1xDaemon &, std::span<const uint8_t>) {}

void client_retransmit(Dot1xDaemon &) {}
