// The per-address bounds on new SIP stream connections.
#include "sip/stream_admission.h"

namespace {

constexpr int64_t window_ms = 1000;

// Drops the times that lie a second or more before now.
void drop_old(std::vector<int64_t>& times, int64_t now_ms) {
    size_t old = 0;
    while (old < times.size() && now_ms - times[old] >= window_ms) old++;
    times.erase(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(old));
}

void sweep(stream_accept_times& times, int64_t now_ms) {
    if (times.last_sweep_ms != 0 && now_ms - times.last_sweep_ms < window_ms) return;
    times.last_sweep_ms = now_ms;
    for (auto i = times.by_address.begin(); i != times.by_address.end();) {
        if (i->second.empty() || now_ms - i->second.back() >= window_ms)
            i = times.by_address.erase(i);
        else
            ++i;
    }
}

}  // namespace

stream_admission stream_admission_for(int open, int open_limit, int recent, int rate_limit) {
    if (open_limit > 0 && open >= open_limit) return stream_admission::too_many_open;
    if (rate_limit > 0 && recent >= rate_limit) return stream_admission::too_fast;
    return stream_admission::accept;
}

stream_admission admit_stream_connection(stream_accept_times& times, const str& address, int open, int open_limit,
                                         int rate_limit, int64_t now_ms) {
    sweep(times, now_ms);
    auto found = times.by_address.find(address);
    int recent = 0;
    if (found != times.by_address.end()) {
        drop_old(found->second, now_ms);
        recent = static_cast<int>(found->second.size());
    }
    stream_admission verdict = stream_admission_for(open, open_limit, recent, rate_limit);
    if (verdict != stream_admission::accept) return verdict;
    // Without a rate bound nothing needs remembering.
    if (rate_limit > 0) times.by_address[address].push_back(now_ms);
    return verdict;
}
