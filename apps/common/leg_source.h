// Where a caller's leg comes from, as the access list counts failures of a
// source. Control side, under ctrl_run_mutex.
#pragma once

#include "core/str.h"

// The address bytes of a leg's source ("transport:host:port" and the
// like); empty when it names no IP address.
str source_address(const str& source);

// Counts a wrong PIN typed on the leg in the access list, as a failed
// login of the account from the leg's source, so that a source guessing
// PINs is blocked like one guessing passwords.
void count_wrong_pin(int leg, const str& account, const char* what);
