// The two big locks of the process and the process-wide objects of the
// start-up module. A thread holding ctrl_run_mutex may take srv_run_mutex,
// never the other way round.
#pragma once

#include <list>

#include "core/clock.h"
#include "core/mutex.h"
#include "core/str.h"

extern mutex ctrl_run_mutex;  // the control side: tables, call control, web
extern mutex srv_run_mutex;   // the server side: SIP, trunks, call ports, media

// Bus texts posted by the server side for the control side, oldest first.
extern std::list<str> ctrl_queue;
extern mutex ctrl_queue_mutex;

// The steady-clock time just before the main loop starts; zero until then.
extern rtimestamp start_time;

// Lets the other control-side threads run during a long job: releases
// ctrl_run_mutex once, sleeps, takes it again. The caller must hold the lock
// exactly once, or it stays held during the sleep.
void yield_thread(int ms);

int ctrl_queue_size();
