// Registration messages between the registrar on the server side and the
// registration decisions on the control side. Builders run under their
// side's lock; SetRegisterPolicy carries a password and is never logged.
#pragma once

#include "core/str.h"

// Control side: the answer to GetRegisterPolicy.
void post_set_register_policy(bool found, const str& call_id, const str& trusted, const str& realm,
                              const str& username, const str& password);
