// Timed calls and service flags as the start-up and the keep-alive timer
// reach them. Until the features are built there are no wake-up calls and
// no service flags to evaluate. Control side, under ctrl_run_mutex.
#pragma once

#include <ctime>

// Schedules the next wake-up call of every extension that has one.
inline void load_wakeup_calls() {}

// Re-evaluates the service flags and expires blocked addresses; returns the
// seconds until the next wall-clock second divisible by 15 (1 to 15).
inline int update_service_flags_and_blocks() { return 15 - static_cast<int>(std::time(nullptr) % 15); }

// Places the earliest timed call when it is due.
inline void run_due_timed_call() {}
