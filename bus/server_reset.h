// The Reset message: after a configuration restore the control side makes
// the server side drop its calls, stream connections, registrations in
// transit, pending transactions and trunks. Posted under ctrl_run_mutex,
// handled under srv_run_mutex; it never frees a record a thread still uses.
#pragma once

#include "core/str.h"

// Control side: posts Reset (no elements).
void post_reset();
