// The progress report of a call queued at an agent group for the group's
// application server: the `sns:ACDWelcome` request body. Pure, apart from
// reading the call object and the accounts it names. Control side, under
// ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "core/str.h"

// What the report says of one queued call.
struct acd_queue_entry {
    str call_id;  // the call object's `id`
    str from;
    str to;
    uint64_t duration = 0;  // whole seconds since the call object's `ss`
    str state;
    str extension;  // the address of the `ia` account; empty when none
    str agent;      // the primary name of the `i3` account; empty when none
    str reason;     // empty: no Reason element
};

// The entry of the call object, with the state and reason the group hands
// in (an empty state: the call object's own `is`).
acd_queue_entry acd_queue_entry_of(int call_object, const str& state, const str& reason);
// The request document: the report in the envelope of the SOAP requests,
// every text escaped.
str soap_acd_welcome_body(const str& queue, const acd_queue_entry& entry);
