// The server side's trunks as the SIP stack, the server threads and the
// keep-alive timer reach them: the records, the response and STUN entries,
// identification and the periodic restart. Server-side state: callers hold
// srv_run_mutex (srvtrunks_size and the restart take it themselves, and
// init_trunks takes ctrl_run_mutex).
#pragma once

#include <map>

#include "core/mutex.h"
#include "core/side_locks.h"
#include "core/str.h"
#include "registrar/trunk.h"
#include "registrar/trunk_identification.h"
#include "registrar/trunk_keepalive.h"
#include "registrar/trunk_register.h"
#include "sip/sip_message.h"
#include "sip/stun_message.h"

// A response to a REGISTER (or the time-out of a DISCOVER): when a trunk's
// registration uses the response's Call-ID, that trunk handles it and the
// result is true; false when no trunk's does (the response then goes on to
// the call ports).
bool trunk_response(sip_message& response);

// Removes the registration in transit of that Call-ID and what depends on
// it (registrar/reg_in.cpp).
void remove_registration(const str& call_id);

// Re-registers every trunk whose discover step timed out.
inline void check_trunk_reregistration() { reregister_timed_out_trunks(); }

// init_trunks, the start-up of the trunks, lives with the trunk set-up.
#include "db/trunk_setup.h"
