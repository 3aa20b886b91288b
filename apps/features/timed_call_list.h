// The time-ordered list of timed calls (wake-up calls and the like) as the
// settings writer reaches it. Called under ctrl_run_mutex. Until the feature
// codes are built the calls are only listed; nothing ever places one.
#pragma once

#include <cstdint>
#include <ctime>
#include <vector>

#include "core/str.h"
#include "db/time_zones.h"

struct timed_call {
    int64_t due;  // seconds since 1970
    int account;
    str kind;
    str first;
    str second;
};

inline std::vector<timed_call> timed_calls;  // ascending due time

inline void add_timed_call(int64_t due, int account, const str& kind, const str& first, const str& second) {
    auto it = timed_calls.begin();
    while (it != timed_calls.end() && it->due <= due) ++it;
    timed_calls.insert(it, timed_call{due, account, kind, first, second});
}

// The first timed call of that account and kind.
inline void remove_timed_calls(int account, const str& kind) {
    for (auto it = timed_calls.begin(); it != timed_calls.end(); ++it)
        if (it->account == account && it->kind == kind) {
            timed_calls.erase(it);
            return;
        }
}

// Now plus the minutes until the local time "h:mm" comes next in the zone
// (now itself when it is the current minute).
inline int64_t next_wakeup_time(const str& time, const str& zone, int64_t now) {
    int minute = time.field(0, ':').to_int() * 60 + time.field(1, ':').to_int();
    local_time local = to_local_time(now, zone);
    int diff = minute - (local.hour * 60 + local.minute);
    if (diff < 0) diff += 1440;
    return now + static_cast<int64_t>(diff) * 60;
}
inline int64_t next_wakeup_time(const str& time, const str& zone) {
    return next_wakeup_time(time, zone, static_cast<int64_t>(std::time(nullptr)));
}
