// Backend authentication: carries the station's responses to the server and the server's
// requests to the station, and reports the outcome to the PAE.
#include <iterator>

#include "auth/machines/dot1x.h"

namespace {

using State = BackendState;

// Entered to send the server's request to the station (again, when it does not answer).
void enter_request(Dot1xDaemon &d, StationContext &s)
{
    bauth_sm &b = s.pae->backend;
    s.currentId = b.idFromServer & 0xff;
    txReq(d, s);
    s.timers.aWhile = b.suppTimeout;
    increment_wrapping(b.reqCount);
}

// Entered with a response of the station: it goes to the server.
void enter_response(Dot1xDaemon &d, StationContext &s)
{
    bauth_sm &b = s.pae->backend;
    b.aSuccess = b.aReq = b.aFail = b.rxResp = 0;
    s.authTimeout = 0;
    s.timers.aWhile = b.serverTimeout;
    b.reqCount = 0;
    send_access_request(d, s);
}

// Entered on the server's Accept.
void enter_success(Dot1xDaemon &d, StationContext &s)
{
    s.currentId = s.pae->backend.idFromServer & 0xff;
    txCannedSuccess(d, s);
    s.authSuccess = 1;
}

// Entered on the server's Reject.
void enter_fail(Dot1xDaemon &d, StationContext &s)
{
    s.currentId = s.pae->backend.idFromServer & 0xff;
    txCannedFail(d, s);
    s.authFail = 1;
}

// Entered when the station or the server stopped answering.
void enter_timeout(Dot1xDaemon &d, StationContext &s)
{
    if (s.portStatus == Unauthorized)
        txCannedFail(d, s);
    s.authTimeout = 1;
}

// Entered between authentications.
void enter_idle(Dot1xDaemon &, StationContext &s)
{
    s.authStart = 0;
    s.pae->backend.reqCount = 0;
}

// Entered when the PAE aborts or the port is not under automatic control.
void enter_initialize(Dot1xDaemon &, StationContext &s) { s.authAbort = 0; }

using Entry = void (*)(Dot1xDaemon &, StationContext &);
constexpr Entry entries[] = {enter_request, enter_response, enter_success, enter_fail,
                             enter_timeout, enter_idle,     enter_initialize};
static_assert(std::size(entries) == size_t(State::INITIALIZE) + 1, "one entry action per backend state");

void enter(Dot1xDaemon &d, StationContext &s, State next)
{
    s.pae->backend.backendState = next;
    entries[int(next)](d, s);
}

// REQUEST: waits for the station's answer, repeating the request up to maxReq times.
void in_request(Dot1xDaemon &d, StationContext &s)
{
    bauth_sm &b = s.pae->backend;
    if (b.rxResp)
        enter(d, s, State::RESPONSE);
    else if (s.timers.aWhile != 0)
        return;
    else if (b.reqCount != b.maxReq)
        enter(d, s, State::REQUEST);
    else
        enter(d, s, State::TIMEOUT);
}

// RESPONSE: waits for the server's answer.
void in_response(Dot1xDaemon &d, StationContext &s)
{
    bauth_sm &b = s.pae->backend;
    if (b.rxResp)
        enter(d, s, State::RESPONSE);
    else if (b.aReq)
        enter(d, s, State::REQUEST);
    else if (s.timers.aWhile == 0)
        enter(d, s, State::TIMEOUT);
    else if (b.aFail)
        enter(d, s, State::FAIL);
    else if (b.aSuccess)
        enter(d, s, State::SUCCESS);
}

// IDLE: waits for the PAE to start an authentication.
void in_idle(Dot1xDaemon &d, StationContext &s)
{
    if (s.authStart)
        enter(d, s, State::RESPONSE);
}

}  // namespace

void backend_init(const Dot1xDaemon &d, bauth_sm &b)
{
    require_record(&b, "bauth_sm != ((void *)0)", "1x_bauth_sm", 43, "lib1x_bauthsm_init");
    b = {};
    b.backendState = State::INITIALIZE;
    b.idFromServer = -1;
    b.suppTimeout = d.settings.rsAWhile;
    b.serverTimeout = d.settings.rsAWhile;
    b.maxReq = d.settings.rsMaxReq;
}

void backend_step(Dot1xDaemon &d, StationContext &s)
{
    if (s.portControl != Auto || s.initialize || s.authAbort) {
        enter(d, s, State::INITIALIZE);
        return;
    }
    switch (s.pae->backend.backendState) {
    case State::REQUEST: in_request(d, s); break;
    case State::RESPONSE: in_response(d, s); break;
    case State::IDLE: in_idle(d, s); break;
    case State::SUCCESS:
    case State::FAIL:
    case State::TIMEOUT:
    case State::INITIALIZE: enter(d, s, State::IDLE); break;
    }
}
