// The RTP thread's media loop. It waits with poll over every media socket
// of the call ports in use, the music-on-hold receivers and the paging
// sockets, and runs the timers of rtp_thread_queue; it holds srv_run_mutex
// except while it waits. The load it measures is kept by the call ports
// (callport/media_load.h).
#pragma once

#include "core/clock.h"

// The RTP thread's loop; never returns.
void run_tarvsrv_rtp();
