// Agent groups as call control and the settings writer reach them so far. Control side, under ctrl_run_mutex.
#pragma once

#include "core/str.h"

// The end of an agent-group call's timing: the agent selection of its queue
// runs again unless the call is connected. No queue runs yet.
inline void acd_timing_ended(int call_object) { (void)call_object; }

// The listener of account_setting_listeners: an agent who turns dnd on
// leaves the availability of every agent group ("logout"), one who turns it
// off comes back ("login"). No queue runs yet.
inline void acd_setting_changed(int account, const str& setting, const str& old_value, const str& value) {
    (void)account, (void)setting, (void)old_value, (void)value;
}
