// The two big locks of the process, one per side, and the pause that lets
// the other control-side threads in during a long job. A thread holding
// ctrl_run_mutex may take srv_run_mutex, never the other way round.
#pragma once

#include "core/mutex.h"

extern mutex ctrl_run_mutex;  // the control side: tables, call control, web
extern mutex srv_run_mutex;   // the server side: SIP, trunks, call ports, media

// Lets the other control-side threads run during a long job: releases
// ctrl_run_mutex once, sleeps, takes it again. The caller must hold the lock
// exactly once, or it stays held during the sleep.
void yield_thread(int ms);
