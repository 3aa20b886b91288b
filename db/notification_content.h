// What a long-polling web client has not fetched yet: the changes of the
// accounts, calls and park orbits it follows, collected between two polls
// as ready-made XML fragments, and whether anything is waiting. Each web
// session owns one; it is changed on the control side under ctrl_run_mutex
// with the session map's lock held.
#pragma once

#include "core/str.h"

struct notification_content {
    str extensions;  // fragments of the kind "extensions", in the order appended
    str calls;       // fragments of the kind "calls"
    str orbit;       // fragments of the kind "orbit"
    bool pending = false;

    // Appends the fragment to the kind's text ("extensions", "calls" or
    // "orbit"; any other kind adds nothing) and marks the record pending,
    // so that the next poll answers at once.
    void append(const str& kind, const str& text);
    // Empties the three texts and clears pending (once an answer is sent).
    void clear();
};
