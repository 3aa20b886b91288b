// The web form actions and AJAX feeds as call control reaches them so far:
// the notification element of a leg for the web consoles. Control side,
// under ctrl_run_mutex.
#pragma once

#include "core/str.h"

// The `Leg` element of the leg for the extension's consoles; a given state
// replaces the leg's own. The consoles' feed does not exist yet, so the
// element is empty.
inline str make_leg_content(int extension, int call_object, int leg, bool inbound, const str& state) {
    (void)extension;
    (void)call_object;
    (void)leg;
    (void)inbound;
    (void)state;
    return str();
}
