// Outbound service calls as the other applications start them. Control
// side, under ctrl_run_mutex.
#pragma once

#include "core/str.h"

// A camp-on service call for the account: it rings first_number (for at
// most the seconds given) and then the account, with the From and To
// name-addr texts given. False when it could not be started: service calls
// are not built yet.
inline bool start_camp_on_call(int account, const str& from, const str& to, const str& first_number, int seconds) {
    (void)account, (void)from, (void)to, (void)first_number, (void)seconds;
    return false;
}
