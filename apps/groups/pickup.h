// Taking over or joining a call that is not one's own: the pickup of a
// ringing call of a named account or of one's pickup groups, and the
// intercept of a two-party call (barge, teach, listen). The pickups only
// choose the leg; call control moves it. Control side, under
// ctrl_run_mutex.
#pragma once

#include "core/str.h"

// Whether the user may take over or join calls of the target: its own, a
// target its `pickups` list names, or a target whose `dialog_subscribe`
// patterns name the user. An empty `dialog_subscribe` grants nobody.
bool pickup_permitted(int user, int target);
// The primary leg of the ringing call of the named account that the user
// may pick up; 0 when none (the log flag also logs an account of a type
// that cannot be picked up).
int directed_pickup(int user, int own_leg, const str& target, bool log_unsupported);
// The same over the user's `pickups` list, in order; without a list, over
// the ringing calls of the groups the user belongs to.
int group_pickup(int user, int own_leg);
// Joins the intercepting leg to the two-party call of the target leg:
// "barge" (all three talk), "teach" (the user talks to the target side
// only), anything else listen. Barge and listen tell both parties with a
// tone. False when the call has not exactly two legs.
bool intercept_call(int target_leg, int intercepting_leg, const str& mode);
