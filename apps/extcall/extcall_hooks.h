// The external call as call control reaches it: each entry builds the view
// of the call object for the event, hands the event to it and lets it
// write back (apps/common/view_entries.h). Control side, under
// ctrl_run_mutex.
#pragma once

#include "callcontrol/call_apps.h"
#include "core/str.h"

// The cell-phone menu's outbound call: the PIN dialogue or the number.
void extcall_outbound_call(int call_object, bool ask_pin);

// The application as the wiring registers it.
extern const call_app extcall_app;
