// The questions about an account that the applications ask before they
// ring it or hand it a call: do-not-disturb, whether an extension can take
// one more call, the caller's address-book type, the cell-phone rule and
// the state of a service flag. They read the tables and change nothing.
// Control side, under ctrl_run_mutex.
#pragma once

#include "core/str.h"

// dnd exactly "true", unless the caller's disturb list admits the account.
bool user_in_dnd(int account, int caller);
// Not in do-not-disturb, registered and with a free line.
bool extension_can_take_call(int account);
// The type of the address-book entry of the number: the account's own entry
// first, else the domain's (the account's domain when an account is
// given); empty when there is none.
str adrbook_number_type(int account, const str& number, int domain);
// Whether the extension's cell phones may ring now by its cell_night rule.
bool may_call_cell_phone(int account);
// Whether the service flag account is on; false for other accounts.
bool service_flag_on(int account);
