// What the registrar tells of an account's registrations coming and going:
// the listeners the wiring adds (the day graph, CSTA, the web consoles) are
// called in turn, on the control side under ctrl_run_mutex, each taking the
// changes it reports.
#pragma once

#include "core/listeners.h"
#include "core/str.h"

// `added`: a `registrations` row was made for a new binding or
// subscription, before its cells are written and before the request is
// answered. `removed`: a device registration of the account went (a
// removal, a clearing, or the expiry of its last one).
enum class registration_moment { added, removed };

struct registration_change {
    registration_moment moment = registration_moment::added;
    int account = 0;       // the registered account (the To account)
    int registration = 0;  // the new row; 0 for a removal
    str package;           // the event package; empty for a device registration
};

using registration_listener_list = listener_list<const registration_change&>;
extern registration_listener_list registration_listeners;
