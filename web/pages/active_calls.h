// The calls in progress: the rows of the active-calls page and the XML of
// its refresh. Control side, under ctrl_run_mutex; reads only.
#pragma once

#include "core/str.h"

// html_active_calls is declared with the other call lists (call_lists.h).

// "<Calls>" with one <Call> per call object (of the domain only when
// domain_only), then <Total> and "</Calls>".
str active_calls_xml(bool domain_only, int domain);
