#include "apps/timed_calls/timed_call_list.h"

std::multimap<int64_t, timed_call> timed_call_entries;

void add_timed_call(int64_t due, int account, const str& kind, const str& text1, const str& text2) {
    // A multimap inserts an equal key after those already there.
    timed_call_entries.emplace(due, timed_call{due, account, kind, text1, text2});
}

void remove_timed_calls(int account, const str& kind, int schedule_row) {
    str row(schedule_row, 0);
    for (auto it = timed_call_entries.begin(); it != timed_call_entries.end();) {
        const timed_call& t = it->second;
        if (t.account != account || !(t.kind == kind) || (schedule_row && !(t.text2 == row))) {
            ++it;
            continue;
        }
        it = timed_call_entries.erase(it);
        if (!schedule_row) return;
    }
}
