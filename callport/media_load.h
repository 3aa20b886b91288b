// The media load the RTP thread measures and the preemption of a call when
// the processor stays overloaded. The load values are atomics, so other
// threads read them without a lock; the accounting itself runs on the RTP
// thread under srv_run_mutex.
#pragma once

#include "core/clock.h"

// Accounts one pass, from the previous wait end to this one: busy for the
// processor time the thread spent on media in it (work_ns), idle for the
// rest; drops a call when the load stays above the limit. A pass with more
// than 50 ms of work is not counted. Caller holds srv_run_mutex.
void performance_statistics(const rtimestamp& previous_end, const rtimestamp& wait_end, int64_t work_ns);

// Whether the port's call is to (or from) an emergency number.
bool is_emergency_port(int port);
// The port a preemption ends: of the ports whose media started, the one
// started last that is not an emergency call; -1 when none.
int preemption_candidate();

struct media_load_value {
    int load;   // percent
    int calls;  // call-port count at the last preemption
};
media_load_value media_load();
// The load over the times accumulated since the previous call (0 when
// nothing was), then starts a new accumulation.
int take_media_load();
// Forgets every accumulated time and the last preemption (tests).
void reset_media_load();
