// What the administrator sees of calls as a whole: every call object with
// its legs as HTML table rows, and the sweep of legs that outlived any
// plausible call. Control side, under ctrl_run_mutex.
#pragma once

#include "core/str.h"

// The rows of every call object (15 each) and of each of its legs (15
// each), values HTML-escaped; empty without call objects.
str write_call_debug_table();

// Removes the legs that started longer ago than max_call_duration plus ten
// minutes (eight hours without a limit), each logged and dumped to
// "expired-<leg>.txt"; a leg whose call port still serves its dialog is
// left for the port to end.
void remove_expired_legs();
