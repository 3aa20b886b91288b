// The time-ordered list of timed calls (wake-up calls and the like), which
// the settings writer fills through its hooks. Called under ctrl_run_mutex.
// Until the feature codes are built the calls are only listed; nothing ever
// places one.
#pragma once

#include <cstdint>
#include <vector>

#include "core/str.h"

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
