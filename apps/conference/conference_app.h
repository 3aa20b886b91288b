// The conference application as call control knows it: the events of a
// call object of type "conference", and the ways other applications hand
// a call to a conference. Control side, under ctrl_run_mutex.
#pragma once

#include "callcontrol/call_apps.h"
#include "core/str.h"

extern const call_app conference_app;

// The answered invitee of a scheduled conference (its call object's
// account and type already set) joins the moderator account's conference.
void conference_join_invited(int call_object, int account, const str& number, const str& schedule);
// The call joins the dialling account's own conference.
void conference_join_by_star_code(int call_object, int account);
