// Key receive: EAPOL-Key frames from the station go to the key management, so this machine only
// returns to its first state.
#include "auth/machines/dot1x.h"

void key_receive_init(krc_sm &k)
{
    require_record(&k, "krc_sm != ((void *)0)", "1x_krc_sm", 25, "lib1x_krcsm_init");
    k = {};
}

void key_receive_step(StationContext &s)
{
    krc_sm &k = s.pae->krc;
    if (s.initialize || !s.portEnabled || k.rxKey == 1)
        k.state = KeyReceiveState::NO_KEY_RECEIVE;
}
