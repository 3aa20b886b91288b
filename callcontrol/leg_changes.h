// What call control tells of a leg whose state changed: the listeners the
// wiring adds (CSTA, the web consoles, the TAPI line) are called in turn,
// under ctrl_run_mutex, each taking the legs and moments it reports.
#pragma once

#include "core/listeners.h"
#include "core/str.h"

// A state change is told once, with the row written. A removal is told
// twice: `ending` while the row still holds the leg, `removed` once the row
// is gone (a reader of the row then finds the leg disconnected).
enum class leg_moment { changed, ending, removed };

// The leg as it was when told; the fields are read before the row goes.
struct leg_change {
    leg_moment moment = leg_moment::changed;
    int leg = 0;
    int extension = 0;    // the leg's `ext`; 0 when no extension takes part
    int call_object = 0;  // the call object of the leg
    bool inbound = false;
    str calling;  // the leg's `from`
    str state;    // the new state; "terminated" for a removal
    str cause;    // "normal", or "redirected" for a removal of a redirected leg
    str line;     // the TAPI line that placed the leg; empty when none
};

using leg_listener_list = listener_list<const leg_change&>;
extern leg_listener_list leg_listeners;
