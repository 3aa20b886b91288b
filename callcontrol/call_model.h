// The call model as every part of call control reads it: a call object is
// a `cobjs` row, each of its SIP dialogs a `legs` row tied to its call
// port by `id` and to its SIP dialog by `cid`. Every cell is text: flags
// "true"/"false", numbers and row references in decimal (empty or 0: none),
// wall-clock times in the ms_timestamp text form, durations in whole
// milliseconds. Control side, under ctrl_run_mutex.
#pragma once

#include "core/str.h"

// The timing segments of a call object (its `st`): waiting (prompts,
// attendant, queue), ringing a destination, talking.
inline const char* const c_segment_waiting = "dw";
inline const char* const c_segment_ringing = "dr";
inline const char* const c_segment_talking = "dt";

// The leg of the party the call's application serves; 0 when none.
int get_primary_leg(int call_object);

// "connected", "holding" and "onhold": the leg takes part in a call.
bool is_active_leg_state(const str& state);

// Both the leg's trunk and its extension are nonzero numbers; the loopback
// trunk "lo" counts as none.
bool leg_has_trunk_and_extension(int leg);

// The call objects of the two legs belong to the same domain.
bool legs_in_same_domain(int leg_a, int leg_b);

// The call object a leg belongs to (its `ref`); 0 when none.
int call_object_of_leg(int leg);
