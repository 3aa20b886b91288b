// What the web pages show of an agent group's queue: the calls in it, its
// recorded calls and its statistics. Agent groups take no calls yet, so the
// queue holds only the call objects that call control gave the group.
// Control side, under ctrl_run_mutex.
#pragma once

#include <map>

#include "core/str.h"

// One highlighted row per call object of type "acd" whose owner (`iu`) is
// the group, in row order: the caller, the called party, the state text
// (connected for "connected", ringing for "ringing", other for anything
// else), the time since the call began as minutes and two-digit seconds,
// and an empty cell, or with delete_link a link to the page with
// "?delete_call=" and the call object. Parties and texts are escaped for
// the page. The domain is accepted and not used: the owner names it.
str acd_calls_table(int domain, int acd, const str& page, const str& connected, const str& ringing, const str& other,
                    bool delete_link);
// The group's recorded calls, newest first, at most max_rows. No call of a
// group is recorded yet: the empty text.
str acd_recordings_table(int acd, int max_rows);
// Writes the group's statistics into the variables. No statistics are
// kept yet: nothing is written and the empty text returned.
str acd_statistics_report(int acd, std::map<str, str>& variables, bool previous_half_hour, bool call_list);
