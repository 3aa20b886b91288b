// The entry of an invited participant into a scheduled conference, handed
// to the conference application. Control side, under ctrl_run_mutex.
#pragma once

#include "core/str.h"

// The call object's answered participant (called at the number on behalf
// of the conference's moderator account) joins the conference of the
// schedule row; without conference rooms the call ends with 480.
void join_invited_conference(int call_object, int account, const str& number, const str& schedule);
