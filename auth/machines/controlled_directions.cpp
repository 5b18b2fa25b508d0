// Controlled directions: both directions of the port are controlled; with the fixed values of
// this authenticator the machine stays in IN_OR_BOTH.
#include "auth/machines/dot1x.h"

#include <cstdio>
#include <cstdlib>

void controlled_directions_init(ctrl_sm &c)
{
    require_record(&c, "ctrl_sm != ((void *)0)", "1x_cdsm", 33, "lib1x_cdsm_init");
    c = {};
    c.state = ControlledDirectionsState::IN_OR_BOTH;
}

void controlled_directions_step(StationContext &s)
{
    ctrl_sm &c = s.pae->ctrl;
    switch (c.state) {
    // FORCE_BOTH: until the port is enabled and no bridge is seen.
    case ControlledDirectionsState::FORCE_BOTH:
        if (s.portEnabled && !c.bridgeDetected) {
            c.state = ControlledDirectionsState::IN_OR_BOTH;
            c.operControlledDirections = c.adminControlledDirections;
        }
        break;
    // IN_OR_BOTH: follows the administrative setting while the port stays enabled.
    case ControlledDirectionsState::IN_OR_BOTH:
        if (!s.portEnabled || c.bridgeDetected) {
            c.state = ControlledDirectionsState::FORCE_BOTH;
            c.operControlledDirections = 0;
        } else if (c.operControlledDirections != c.adminControlledDirections) {
            c.operControlledDirections = c.adminControlledDirections;
        }
        break;
    }
}

void require_record(const void *record, const char *text, const char *source, unsigned line, const char *function)
{
    if (record)
        return;
    fflush(stdout);
    fprintf(stderr, "auth: %s:%u: %s: Assertion `%s' failed.\n", source, line, function, text);
    abort();
}
