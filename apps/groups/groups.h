// Agent groups as call control and the settings writer reach them. Control
// side, under ctrl_run_mutex.
#pragma once

#include "core/str.h"

// The end of an agent-group call's timing: the queue's next waiting call
// is offered to the agents still free.
void acd_timing_ended(int call_object);

// The listener of account_setting_listeners: an agent who turns dnd on
// leaves the availability of every agent group ("logout"), one who turns it
// off comes back ("login").
void acd_setting_changed(int account, const str& setting, const str& old_value, const str& value);
