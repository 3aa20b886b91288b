// The definition files of the configuration database read at start-up: the
// time-zone table and the dial-plan definitions. Until they are built the
// documents are not kept and the time-zone table stays empty; start-up
// hands them over in its order. Control side.
#pragma once

#include "core/str.h"

// Reads "timezones.xml" into the time-zone table (once).
inline void load_timezones() {}
// Replaces the dial-plan definitions with those of the document.
inline void load_dialplans(const str& text) { (void)text; }
