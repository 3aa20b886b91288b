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

// The listener of extension_command_listeners: a written `agent_login`
// logs the agent into all his groups ("true", in any case) or out of them.
void agent_login_command(int account, const str& setting, const str& stored, const str& value);
