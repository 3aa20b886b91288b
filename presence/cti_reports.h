// Presence, buttons and CTI as call control reaches them so far: the state
// of a leg for the CSTA monitors of its extension and for the TAPI line
// that placed it. Control side, under ctrl_run_mutex.
#pragma once

#include "core/str.h"

// The CSTA events of the leg's state change (the state given, else the
// leg's own) with the calling party and the cause. No monitor exists yet.
inline void csta_leg_state_changed(int leg, const str& calling, const str& state, const str& cause) {
    (void)leg;
    (void)calling;
    (void)state;
    (void)cause;
}

// The TAPI call state of the leg to the line's subscriptions; a leg whose
// row is gone reads as disconnected. No TAPI client exists yet.
inline void tapi_send_call_state(int leg, const str& line) {
    (void)leg;
    (void)line;
}
