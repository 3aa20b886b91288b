// The calls in progress: the rows of the active-calls page and the XML of
// its refresh. Control side, under ctrl_run_mutex; reads only.
#pragma once

#include "core/str.h"

// html_active_calls is declared with the other call lists (call_lists.h).

// "<Calls>" with one <Call> per call object (of the domain only when
// domain_only), then <Total> and "</Calls>"; times and states in the
// language given, else the domain's (the system's for all calls).
str active_calls_xml(bool domain_only, int domain, const str& language = str());
// A call object's state as a page shows it: the dictionary's
// "call_state_" entry of the state in the language, else the state itself.
str call_state_text(const str& state, const str& language);
