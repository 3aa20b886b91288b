// What the web pages show of an agent group's queue: the calls in it, its
// recorded calls and its statistics.
// Control side, under ctrl_run_mutex.
#pragma once

#include <cstdint>
#include <map>

#include "core/clock.h"
#include "core/str.h"

// One highlighted row per call object of type "acd" whose owner (`iu`) is
// the group, in row order: the caller, the called party with the agent's
// name added (`ia`) when its address has no name of its own, as the pages
// show parties in the owner's domain, the state text
// (connected for "connected", ringing for "ringing", other for anything
// else), the time since the call began as minutes and two-digit seconds,
// and an empty cell, or with delete_link a link to the page with
// "?delete_call=" and the call object. Parties and texts are escaped for
// the page. The domain is accepted and not used: the owner names it.
str acd_calls_table(int domain, int acd, const str& page, const str& connected, const str& ringing, const str& other,
                    bool delete_link);
// The group's last max_rows calls from the call records, oldest first:
// when each began, the parties, the agent, the times in the queue,
// ringing, talking and on hold, and a link to the call's recording when
// a message row holds one. Times in the page's language.
str acd_recordings_table(int acd, int max_rows, const str& language = str());
// Writes the group's statistics of the day into the variables: the day
// that holds now, or half an hour ago with previous_half_hour, in the
// group's domain's time zone; a call counts on the day it began. With
// call_list the call rows too ("calls"). The date ("date") is written in
// the language's form. Returns the empty text.
str acd_statistics_report(int acd, std::map<str, str>& variables, bool previous_half_hour, bool call_list,
                          const str& language = str());
// Seconds as the reports show them: "mm:ss" below an hour, "h:mm:ss" from
// one hour on, empty for 0.
str acd_format_duration(int64_t seconds);
// The agent's logged-in intervals in the group on the day that begins at
// day_start ("08:00-12:00 13:00-" with the total and the span), each
// period counted for its part within the day; empty when none.
str acd_agent_login_summary(int agent, int group, const ms_timestamp& day_start, const ms_timestamp& now);
// The group's calls as a phone XML directory for the viewer: ringing
// calls first, then the waiting ones, then the connected ones (caller and
// agent); the connect code and the caller's leg as the number to dial,
// for the group's logged-in agents only. Empty when the group has no calls.
str acd_calls_directory(int domain, int acd, int viewer);
