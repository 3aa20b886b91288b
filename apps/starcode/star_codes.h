// The interpreter of the star codes a user dials. Control side, under
// ctrl_run_mutex.
#pragma once

#include "core/str.h"

class starcode_cobj;

// Compares the dialled text with the codes of the owner's domain in a fixed
// order, carries out the first feature that matches and returns its result
// tag ("unavail" when none does). pin_ok: the owner's PIN was given.
str interpret_star_code(starcode_cobj& view, const str& dialled, bool pin_ok);

// Puts the user's last caller (his `call_return`) on his white or black
// list of the address book; false when that caller is no number to list.
bool list_last_caller(starcode_cobj& view, int user, const char* list_type);

// Whether the extension may have its calls forwarded to the target: an
// account of its domain, or a number its own dial plan routes.
bool forward_target_allowed(int account, int leg, const str& target);
// The same for a value a user gives one of his forwarding columns ("cfa",
// "cfb", "cfn", "cfd") by other means than a code (his web pages): no
// forwarding, or the account itself, is always allowed, another target
// only as forward_target_allowed allows it; a refusal is logged with what
// made it (via). Any other column is not checked here: true.
bool forward_setting_allowed(int account, const str& column, const str& value, const char* via);

// A forwarding (column "cfa", "cfb" or "cfn") set by star code: a target
// the owner's own dial rights allow is stored and mailed, the owner's own
// extension clears it; the result tag is the set or the cleared tag, or
// "not_allowed".
str forward_by_code(starcode_cobj& view, const char* column, const char* cleared, const char* set, const str& target);
