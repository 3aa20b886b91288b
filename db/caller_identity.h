// Caller identity: the number an account presents on a trunk call, the
// endpoint ids of emergency calls and the names of address-book entries.
// Control side, under ctrl_run_mutex; only new EPIDs are ever written.
#pragma once

#include "core/str.h"

// The entry's `first`, a blank when both are set, and `name`.
str adrbook_entry_name(int entry);
// Emergency: the EPID on a trunk that wants one (made and stored when
// missing), else the extension's `eani`. Otherwise the first caller number
// of the account's, else the domain's, else the trunk's list that is bound
// to this trunk by name, else the first plain one; all in the domain's
// number form. May be empty.
str outbound_caller_id(int account, int trunk, bool emergency);
// Ten random decimal digits that no account holds as its `epid`.
str new_epid();
