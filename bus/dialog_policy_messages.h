// Dialog policy and password messages: the control side tells call ports
// how to treat their callers and registrations which password to use.
// Passwords travel in these messages and are never logged.
#pragma once

#include "core/str.h"

// Control side: the new password of the registration with that Call-ID.
void post_set_password(const str& call_id, const str& password);
