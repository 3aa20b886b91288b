// Timed calls and service flags as the start-up and the keep-alive timer
// reach them: the clock-driven service flags are brought up to date and the
// blocks after failed logins expire here. Control side, under
// ctrl_run_mutex.
#pragma once

#include <cstdint>
#include <ctime>

#include "core/str.h"

// Empties the timed-call list and lists the next wake-up call of every
// extension whose `wakeup` setting is set (start-up, after the tables and
// time zones are loaded).
void load_wakeup_calls();

// A listener of extension_command_listeners: a written `wakeup` replaces
// the extension's pending wake-up call with one for the new time (none for
// an empty one).
void wakeup_setting_command(int account, const str& column, const str& stored, const str& value);

// Re-evaluates the service flags and expires blocked addresses; returns the
// seconds until the next wall-clock second divisible by 15 (1 to 15).
int update_service_flags_and_blocks();

// Places the earliest timed call when it is due at now_ms: at most one
// call per run, so calls due together start one run apart.
void run_timed_calls(int64_t now_ms);
void run_timed_calls();
