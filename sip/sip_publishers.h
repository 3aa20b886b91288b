// The states that PUBLISH requests leave with the SIP stack, as SendPassword
// reaches them. The front door keeps no published state, so no request ever
// waits for credentials here. Server side under srv_run_mutex; never stores
// or logs a password it is given for no waiting request.
#pragma once

#include "core/str.h"

// Published states by index key; none is ever kept.
inline int publishers_size() { return 0; }

// Credentials for the request waiting under the key. With no entry under
// the key nothing is stored: an entry is never made for a password alone.
inline void set_publisher_password(const str& index, const str& username, const str& password) {
    (void)index;
    (void)username;
    (void)password;
}
