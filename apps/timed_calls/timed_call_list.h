// The time-ordered list of timed calls: wake-up calls, callbacks and the
// calls that bring participants into a scheduled conference. It lives in
// memory only; after a restart only the wake-up calls come back, rebuilt
// from the extensions' settings. Control side, under ctrl_run_mutex.
#pragma once

#include <cstdint>
#include <map>

#include "core/constant_strings.h"
#include "core/str.h"

struct timed_call {
    int64_t due = 0;  // milliseconds since 1970
    int account = 0;  // the extension; for a conference join its moderator
    str kind;         // c_purpose_wakeup, c_purpose_callback or c_conferece_join
    str text1;        // callback and conference join: the number to call
    str text2;        // callback: the outside call's owner id; conference join: the schedule row
};

// Ascending due time; entries with equal due times in the order added.
extern std::multimap<int64_t, timed_call> timed_call_entries;

void add_timed_call(int64_t due, int account, const str& kind, const str& text1, const str& text2);
// With schedule row 0 the earliest entry of the account and kind goes;
// with a row every entry of the account and kind whose text2 names it.
void remove_timed_calls(int account, const str& kind, int schedule_row);
