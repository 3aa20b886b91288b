// The main thread's loop on the control side, run_server, and the control
// side's periodic job keep_alive_timer. run_server ends the start-up:
// it starts the other threads and the trunks, opens the listening ports and
// then waits on them for ever, holding ctrl_run_mutex except while waiting.
#pragma once

#include "core/timer.h"

// Through it keep_alive_timer is scheduled on http_thread_queue.
extern timeout& keep_alive_timeout;
// The pacing delay in ms between two connection threads started for one
// source (1000 / http_rate, 0 without a rate).
extern int http_accept_delay;

// Never returns; ends the process with unopened_port_status when a
// listening port of the settings could not be opened at start.
void run_server();
// Runs every 15 wall-clock seconds on the control thread; caller holds
// ctrl_run_mutex.
void keep_alive_timer();
// The accept wait of the web listeners in ms: 0 or less when they may be
// polled now. They are held back while the maximum of threads runs and for
// a while after the system gave no connection (out of descriptors, say).
int web_accept_wait(int running, int maximum, int accept_delay, int ms_since_failed_accept, bool failed_before);
