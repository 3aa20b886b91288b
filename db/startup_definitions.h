// The definition files of the configuration database read at start-up: the
// time-zone table and the dial-plan definitions. Start-up calls them in its
// order before the worker threads exist; later loads hold ctrl_run_mutex.
#pragma once

#include "core/str.h"
#include "db/dialplans.h"
#include "db/time_zones.h"

// Reads "timezones.xml" into the time-zone table (once).
inline void load_timezones() { load_time_zones(); }
