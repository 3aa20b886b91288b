// The definition files of the configuration database read at start-up: the
// time-zone table and the dial-plan definitions. Start-up calls them in its
// order before the worker threads exist. Until the dial-plan reader is built
// that document is not kept.
#pragma once

#include "core/str.h"
#include "db/time_zones.h"

// Reads "timezones.xml" into the time-zone table (once).
inline void load_timezones() { load_time_zones(); }
// Replaces the dial-plan definitions with those of the document.
inline void load_dialplans(const str& text) { (void)text; }
