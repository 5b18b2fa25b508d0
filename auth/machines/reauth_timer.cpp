// Reauthentication timer: an authorised station is asked to authenticate again every
// reAuthPeriod seconds when reauthentication is enabled.
#include "auth/machines/dot1x.h"

namespace {

// The period when the configuration asks for none (reauthentication is then off).
constexpr int default_reauth_period = 3600;

using State = ReauthTimerState;

// Entered at start, after each reauthentication and whenever the port is not authorised.
void enter_initialize(StationContext &s)
{
    s.pae->reauth.state = State::INITIALIZE;
    s.timers.reAuthWhen = s.pae->reauth.reAuthPeriod;
}

// Entered when the period has run out.
void enter_reauthenticate(StationContext &s)
{
    s.pae->reauth.state = State::REAUTHENTICATE;
    s.reAuthenticate = 1;
}

}  // namespace

void reauth_timer_init(const Dot1xDaemon &d, StationContext &s)
{
    reauth_sm &r = s.pae->reauth;
    require_record(&r, "reauth_sm != ((void *)0)", "1x_reauth_sm", 29, "lib1x_reauthsm_init");
    r.state = State::INITIALIZE;
    r.reAuthEnabled = d.settings.rsReAuthTO != 0;
    r.reAuthPeriod = r.reAuthEnabled ? d.settings.rsReAuthTO : default_reauth_period;
}

void reauth_timer_step(StationContext &s)
{
    reauth_sm &r = s.pae->reauth;
    if (s.portControl != Auto || s.initialize || s.portStatus != Authorized || !r.reAuthEnabled) {
        enter_initialize(s);
        return;
    }
    if (r.state == State::REAUTHENTICATE)
        enter_initialize(s);
    else if (s.timers.reAuthWhen == 0)
        enter_reauthenticate(s);
}
