// The timing of a call: how long its caller waited, heard ringing and
// talked, and how long the call was held, accumulated in the call object
// (`dw`, `dr`, `dt`, `dh`); closing the timing adds one `cdri` summary row.
// Control side, under ctrl_run_mutex.
#pragma once

#include "core/str.h"

// Ends the running segment (adding its time to the column of its type) and
// starts the next: "dw", "dr", "dt", or empty to close the call's timing,
// which adds an unfinished hold and writes the summary row when a segment
// was running. The same type again changes nothing.
void set_call_segment(int call_object, const str& type);
