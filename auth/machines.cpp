// Start-up pieces of the machines: the accounting pseudo-station, the group key record with the
// key counter. The key management is in auth/machines/key_management.cpp, the client mode in
// auth/machines/client_key.cpp, the elements and the PMK cache in auth/elements.cpp.
#include "auth/machines.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "auth/crypto/crypto.h"
#include "auth/machines/dot1x.h"
#include "auth/random.h"
#include "auth/secret.h"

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

