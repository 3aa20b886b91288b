// The RTP thread's media loop and the media load it measures. The loop
// waits with poll over every media socket of the call ports in use, the
// music-on-hold receivers and the paging sockets, and runs the timers of
// rtp_thread_queue; it holds srv_run_mutex except while it waits. The load
// values are atomics, so other threads read them without a lock.
#pragma once

#include "core/clock.h"

// The RTP thread's loop; never returns.
void run_tarvsrv_rtp();

// Accounts one pass: busy from the previous wait end to the wait start,
// idle during the wait; drops a call when the load stays above the limit.
// Caller holds srv_run_mutex.
void performance_statistics(const rtimestamp& previous_end, const rtimestamp& wait_start, const rtimestamp& wait_end);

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
