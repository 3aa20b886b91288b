// The emergency numbers of all domains, as both sides ask about them: the
// server side's guards (CPU limit) let a new call to one of them through,
// long before call control knows the call's domain. Refreshed by the control
// side from the domains table; read by any thread under its own lock.
#pragma once

#include "core/str.h"

// Rebuilds the set: "911", and every domain's e911 entry as it stands and
// in the domain's global number form. Control side, under ctrl_run_mutex.
void refresh_emergency_numbers();
// Refreshes the set now and whenever a row of domains changes.
void watch_emergency_numbers();

// Whether the number is in the set ("911" also before the first refresh).
// Any thread.
bool is_listed_emergency_number(const str& number);
