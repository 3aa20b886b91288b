// The entry of an invited participant into a scheduled conference. The
// conference rooms are not built yet: the join ends the participant's
// call with a log line, so that nobody is left in silence. Control side,
// under ctrl_run_mutex.
#pragma once

#include "core/str.h"

// The call object's answered participant (called at the number on behalf
// of the conference's moderator account) joins the conference of the
// schedule row.
void conference_join_invited(int call_object, int account, const str& number, const str& schedule);
