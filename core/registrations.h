// The refusals of start-up registration: a function that enters a row in a
// table of handlers (a form action, a call application, a bus handler, a
// listener) and refuses it (a name entered twice, a name the table does
// not hold, an empty entry) returns false and notes here what it refused,
// naming the row. The server's wiring reads the notes once everything is
// installed and the server does not start while there is one. Written and
// read only before the threads start.
#pragma once

#include <vector>

#include "core/str.h"

void note_refused_registration(const str& what);
// The notes since the last clear, first noted first.
const std::vector<str>& refused_registrations();
void clear_refused_registrations();
