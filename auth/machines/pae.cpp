// The port access entity: decides when a station is asked for its identity, when it is
// authenticating, authorised, held off after a failure or aborted.
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "auth/driver.h"
#include "auth/machines/dot1x.h"

namespace {

// Seconds of the PAE's fixed timing.
constexpr int default_quiet_period = 60;
constexpr int default_reauth_max = 3;
constexpr int default_tx_period = 5;

using State = AuthPaeState;

void enter(Dot1xDaemon &d, StationContext &s, State next);

// The port leaves the authorised state: the driver closes it too, so a station that logged off
// or failed its reauthentication keeps no open port.
void close_port(Dot1xDaemon &d, StationContext &s)
{
    if (s.portStatus == Authorized && d.network)
        driver_set_port(*d.network, s.mac, false, s.AuthKeyMethod);
    s.portStatus = Unauthorized;
}

// Entered at start and whenever the global conditions force it.
void enter_initialize(Dot1xDaemon &, StationContext &s) { s.currentId = 0; }

// Entered from INITIALIZE, from AUTHENTICATED or ABORTING on a logoff.
void enter_disconnected(Dot1xDaemon &d, StationContext &s)
{
    AuthPae &p = *s.pae;
    close_port(d, s);
    p.extra_flag = 0;
    p.eapLogoff = 0;
    p.reAuthCount = 0;
    txCannedFail(d, s);
    increment_wrapping(s.currentId);
}

// Entered to ask the station for its identity (again), or to send the MAC-authentication
// request for a station authenticated by its address.
void enter_connecting(Dot1xDaemon &d, StationContext &s)
{
    AuthPae &p = *s.pae;
    p.eapStart = 0;
    s.reAuthenticate = 0;
    s.timers.txWhen = p.txPeriod;
    if (s.mac_auth_mode && !d.settings.enable1x) {
        p.rxRespId = 1;
        send_mac_auth_request(d, s);
    } else {
        p.rxRespId = 0;
        txReqId(d, s);
    }
    increment_wrapping(p.reAuthCount);
}

// Entered once the station answered the identity request: the backend takes over.
void enter_authenticating(Dot1xDaemon &, StationContext &s)
{
    s.authStart = 1;
    s.authSuccess = 0;
    s.authFail = 0;
    s.authTimeout = 0;
}

// Entered when the backend reports the server's success.
void enter_authenticated(Dot1xDaemon &, StationContext &s)
{
    s.portStatus = Authorized;
    s.pae->extra_flag = 0;
    s.pae->reAuthCount = 0;
    increment_wrapping(s.currentId);
}

// Entered when an authentication in progress is given up.
void enter_aborting(Dot1xDaemon &, StationContext &s)
{
    s.authAbort = 1;
    increment_wrapping(s.currentId);
}

// Entered after a failure: the station is held off for the quiet period before it may retry.
void enter_held(Dot1xDaemon &d, StationContext &s)
{
    close_port(d, s);
    s.timers.quietWhile = s.pae->quietPeriod;
}

// Entered when the port is forced open.
void enter_force_auth(Dot1xDaemon &d, StationContext &s)
{
    s.portStatus = Authorized;
    s.pae->portMode = ForceAuthorized;
    s.pae->eapStart = 0;
    txCannedSuccess(d, s);
    increment_wrapping(s.currentId);
}

// Entered when the port is forced shut.
void enter_force_unauth(Dot1xDaemon &d, StationContext &s)
{
    close_port(d, s);
    s.pae->portMode = ForceUnauthorized;
    s.pae->eapStart = 0;
    txCannedFail(d, s);
    if (d.settings.accounting_enabled) {
        accounting(d, s, acct_stop, terminate_cause(reason_previous_auth_invalid));
        raise_disconnect(d, s, reason_previous_auth_invalid);
    }
    increment_wrapping(s.currentId);
}

using Entry = void (*)(Dot1xDaemon &, StationContext &);
constexpr Entry entries[] = {
    enter_initialize, enter_disconnected, enter_connecting,  enter_authenticating, enter_authenticated,
    enter_aborting,   enter_held,         enter_force_auth, enter_force_unauth,
};
static_assert(std::size(entries) == size_t(State::FORCE_UNAUTH) + 1, "one entry action per PAE state");

void enter(Dot1xDaemon &d, StationContext &s, State next)
{
    s.pae->authPaeState = next;
    entries[int(next)](d, s);
}

// The conditions that override every state.
bool global_transition(Dot1xDaemon &d, StationContext &s)
{
    AuthPae &p = *s.pae;
    if ((s.portControl == Auto && p.portMode != Auto) || s.initialize || !s.portEnabled) {
        printf("%s: Check Global Condition - 1\n", "lib1x_trans_authsm");
        enter(d, s, State::INITIALIZE);
        return true;
    }
    if (s.portControl == ForceAuthorized && p.portMode != ForceAuthorized) {
        printf("%s: Check Global Condition - 2\n", "lib1x_trans_authsm");
        enter(d, s, State::FORCE_AUTH);
        return true;
    }
    if (s.portControl == ForceUnauthorized && p.portMode != ForceUnauthorized) {
        printf("%s: Check Global Condition - 3\n", "lib1x_trans_authsm");
        enter(d, s, State::FORCE_UNAUTH);
        return true;
    }
    return false;
}

// CONNECTING: waits for the identity, asks again every txPeriod, gives up after reAuthMax rounds.
void in_connecting(Dot1xDaemon &d, StationContext &s)
{
    AuthPae &p = *s.pae;
    if (p.rxRespId && p.reAuthCount <= p.reAuthMax) {
        enter(d, s, State::AUTHENTICATING);
        return;
    }
    if (p.reAuthCount > p.reAuthMax) {
        raise_disconnect(d, s, reason_previous_auth_invalid);
        return;
    }
    if (s.timers.txWhen == 0 || p.eapStart || s.reAuthenticate)
        enter(d, s, State::CONNECTING);
}

// AUTHENTICATING: the backend talks to the server until it reports success, failure or time-out.
void in_authenticating(Dot1xDaemon &d, StationContext &s)
{
    AuthPae &p = *s.pae;
    if (s.authSuccess) {
        enter(d, s, State::AUTHENTICATED);
        if (s.akm)
            s.akm->authentication_request = 1;
        return;
    }
    if (s.authFail) {
        enter(d, s, State::HELD);
        return;
    }
    if (s.reAuthenticate || p.eapStart || p.eapLogoff || s.authTimeout) {
        if (s.authTimeout && d.servers.secondary_configured)
            ServerSwap(d);
        enter(d, s, State::ABORTING);
    }
}

// AUTHENTICATED: the port is open until the station restarts, is reauthenticated or logs off.
void in_authenticated(Dot1xDaemon &d, StationContext &s)
{
    AuthPae &p = *s.pae;
    if (p.eapStart || s.reAuthenticate)
        enter(d, s, State::CONNECTING);
    else if (p.eapLogoff)
        enter(d, s, State::DISCONNECTED);
}

// ABORTING: once the backend has let go, start over (or stop on a logoff).
void in_aborting(Dot1xDaemon &d, StationContext &s)
{
    if (s.authAbort)
        return;
    enter(d, s, s.pae->eapLogoff ? State::DISCONNECTED : State::CONNECTING);
}

// HELD: the quiet period runs out before the station may try again.
void in_held(Dot1xDaemon &d, StationContext &s)
{
    if (s.timers.quietWhile == 0)
        enter(d, s, State::CONNECTING);
}

// FORCE_AUTH and FORCE_UNAUTH answer every EAPOL-Start with their canned frame again.
void in_forced(Dot1xDaemon &d, StationContext &s)
{
    if (s.pae->eapStart)
        enter(d, s, s.pae->authPaeState);
}

}  // namespace

void pae_init(StationContext &s)
{
    AuthPae &p = *s.pae;
    p.authPaeState = s.pmk_from_cache ? State::AUTHENTICATED : State::CONNECTING;
    p.eapLogoff = p.eapStart = 0;
    p.portMode = Auto;
    p.reAuthCount = 0;
    p.extra_flag = 0;
    p.rxRespId = 0;
    p.port_valid = 1;
    p.quietPeriod = default_quiet_period;
    p.reAuthMax = default_reauth_max;
    p.txPeriod = default_tx_period;
}

void pae_step(Dot1xDaemon &d, StationContext &s)
{
    if (!s.pae) {
        fprintf(stderr, " Fatal: Null argument received.\n");
        exit(1);
    }
    if (global_transition(d, s))
        return;
    switch (s.pae->authPaeState) {
    case State::INITIALIZE: enter(d, s, State::DISCONNECTED); break;
    case State::DISCONNECTED: enter(d, s, State::CONNECTING); break;
    case State::CONNECTING: in_connecting(d, s); break;
    case State::AUTHENTICATING: in_authenticating(d, s); break;
    case State::AUTHENTICATED: in_authenticated(d, s); break;
    case State::ABORTING: in_aborting(d, s); break;
    case State::HELD: in_held(d, s); break;
    case State::FORCE_AUTH:
    case State::FORCE_UNAUTH: in_forced(d, s); break;
    }
}
