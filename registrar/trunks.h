// The server side's trunks and registrations in transit as the SIP thread,
// the SIP connection threads and the keep-alive timer reach them. Until the
// registrar is built there are no trunks or registrations, so these do
// nothing. Server-side state: callers hold srv_run_mutex (init_trunks takes
// ctrl_run_mutex itself).
#pragma once

#include <map>

#include "core/mutex.h"
#include "core/str.h"
#include "server/side_locks.h"
#include "sip/stun_message.h"

class trunk {
public:
    str name;
    str stun_request;  // the bytes of the last STUN Binding Request sent

    // Takes the mapped address of the answer as the external address.
    void on_stun_response(const stun_message& response) { (void)response; }
};

// The server side's trunks by name.
inline std::map<str, trunk> srvtrunks;

inline int srvtrunks_size() {
    mutex_hold hold(srv_run_mutex, "srvtrunks_size", __LINE__);
    return static_cast<int>(srvtrunks.size());
}

// Removes the registration in transit of that key and what depends on it.
inline void remove_registration(const str& key) { (void)key; }

// Re-registers every trunk whose registration timed out.
inline void check_trunk_reregistration() {}

// init_trunks, the start-up of the trunks, lives with the trunk set-up.
#include "db/trunk_setup.h"
