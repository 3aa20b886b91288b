// What the hunt groups and the agent groups do alike with the legs that
// ring their members: the cell phones rung through a trunk, a failed
// trunk leg tried again on the next trunk, the prompt played to one
// member's leg, the recording codes a connected member keys in, and the
// music of a held call. Control side, under ctrl_run_mutex.
#pragma once

#include "core/str.h"

class db_table;

// Rings every cell phone of the member through a trunk on behalf of the
// group; each leg gets the member as its extension and, when given, the
// party. Returns the number of legs; their member's state is republished
// when there are any.
int ring_member_cell_phones(int call_object, int caller_leg, int group, int member, const str& party);
// A trunk leg that failed with the code is set up again from the group,
// after the dial-plan entry it used, when the trunk's failover rule
// allows it; the new leg keeps the member and the party. True when it was.
bool retry_trunk_leg(int call_object, int caller_leg, int group, int code, int failed_leg);
// Answers the member's leg and plays the prompts with end-of-playback
// report.
void play_to_member_leg(int member_leg, const str& prompts);
// A connected member's key, added to the keys so far: the domain's
// record_start or record_end switches the leg's recording and empties
// them; a run that no longer begins either code starts again from this key.
void recording_keys(str& digits, const str& key, int domain, const str& call_id);
// The music of the group's held call: its `moh` row of mohs when that row
// is the domain's or everybody's, else the domain's music.
str group_moh_file(int call_object, db_table& groups, int domain);
