// Admission of new SIP stream connections by the address they come from:
// one address may hold only so many accepted connections open at once and
// may have only so many accepted within any second, so that one peer can
// neither take every connection slot nor keep the accepting busy while
// connections from everyone else wait. Server side, under srv_run_mutex.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "core/str.h"

// The most connections accepted from one address within any second. Well
// above what an office of devices behind one address opens when they all
// start at once, well below what a flood of connects amounts to.
constexpr int stream_accepts_per_address_per_second = 50;

enum class stream_admission { accept, too_many_open, too_fast };

// The decision from the counts: `open` accepted connections from the
// address now, `recent` accepted from it within the last second. A limit
// of 0 or less sets no bound.
stream_admission stream_admission_for(int open, int open_limit, int recent, int rate_limit);

// The accept times of the last second by address (the address bytes, four
// or sixteen), in ms of a steady clock, oldest first.
struct stream_accept_times {
    std::map<str, std::vector<int64_t>> by_address;
    int64_t last_sweep_ms = 0;
};

// Decides on a connection from the address at now_ms and counts it in the
// times when it is accepted; a refused one does not count. At most once a
// second the addresses without an accept in the last second are dropped,
// so the table holds no more than the last second's addresses, and no
// address more than rate_limit times.
stream_admission admit_stream_connection(stream_accept_times& times, const str& address, int open, int open_limit,
                                         int rate_limit, int64_t now_ms);
