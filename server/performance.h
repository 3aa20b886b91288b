// Performance statistics as the main loop and the keep-alive timer reach
// them. Until the graphs are built the samples are not kept. Control side,
// under ctrl_run_mutex.
#pragma once

#include "core/str.h"

inline void start_performance_statistics() {}
// Calls (objects and legs) of the system (empty key) or of one trunk.
inline void record_key_sample(const str& key, int calls, int legs) {
    (void)key;
    (void)calls;
    (void)legs;
}
inline void record_registration_sample(int registrations, int without_event) {
    (void)registrations;
    (void)without_event;
}
