// The attendant as call control reaches it: each entry builds the view of
// the call object for the event, hands the event to it and lets it write
// back (apps/common/view_entries.h); a bridged answer shows the parties'
// door cameras on each other's phone. Control side, under ctrl_run_mutex.
#pragma once

#include "callcontrol/call_apps.h"
#include "core/str.h"

void attendant_intercom_call(int call_object, const str& target);
void attendant_call_cell_phones(int call_object, const str& target);

// The application as the wiring registers it.
extern const call_app attendant_app;
