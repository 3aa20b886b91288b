// The interpreter of the star codes a user dials. Control side, under
// ctrl_run_mutex.
#pragma once

#include "core/str.h"

class starcode_cobj;

// Compares the dialled text with the codes of the owner's domain in a fixed
// order, carries out the first feature that matches and returns its result
// tag ("unavail" when none does). pin_ok: the owner's PIN was given.
str interpret_star_code(starcode_cobj& view, const str& dialled, bool pin_ok);

// Whether the extension may have its calls forwarded to the target: an
// account of its domain, or a number its own dial plan routes.
bool forward_target_allowed(int account, int leg, const str& target);
