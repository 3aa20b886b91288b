// The attendant as call control reaches it: each entry builds the view of
// the call object for the event, hands the event to it and lets it write
// back. Entries given another type than "attendant" do nothing. Control
// side, under ctrl_run_mutex.
#pragma once

#include "callcontrol/call_apps.h"
#include "core/str.h"

struct dialog_response;

// A new call: to the extension (0: the auto-attendant account that owns
// the call object answers), or, with a destination, the call handed over
// by another application that rings the dialled alias anew.
void attendant_start_call(int call_object, const str& type, int extension, const str& destination);
void attendant_intercom_call(int call_object, const str& target);
void attendant_call_cell_phones(int call_object, const str& target);

void attendant_on_ringing(int call_object, const str& type, const dialog_response& response);
bool attendant_on_answered(int call_object, const str& type, const dialog_response& response);
void attendant_on_call_failed(int call_object, const str& type, const dialog_response& response);
void attendant_on_hangup(int call_object, const str& type, int leg, int primary);
void attendant_on_dtmf(int call_object, const str& type, int leg, bool on_primary, const str& key);
void attendant_on_eof(int call_object, const str& type, int leg, bool on_primary);
void attendant_on_timeout(int call_object, const str& type, int leg, const str& name, const str& argument);
bool attendant_is_connected(int call_object, const str& type);
// A bridged answer shows the parties' door cameras on each other's phone.
void attendant_show_door_video(int call_object);
// The application as the wiring registers it.
extern const call_app attendant_app;
