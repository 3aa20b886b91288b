// Presence, buttons and CTI as call control reaches them: the state of a
// leg for the CSTA monitors of its extension and for the TAPI line that
// placed it, each a listener of leg_listeners. Control side, under
// ctrl_run_mutex.
#pragma once

#include "callcontrol/leg_changes.h"
#include "core/str.h"

// The listeners: CSTA takes the legs of an extension while their row holds
// them; TAPI takes the legs placed by a line, a removed one once its row is
// gone (it then reads as disconnected).
void csta_leg_changed(const leg_change& change);
void tapi_leg_changed(const leg_change& change);
