// Naming an incoming caller from the called account's address book, the
// domain's address book or the extension whose cell phone calls. Called by
// call control and the auto attendant under ctrl_run_mutex; it never writes.
#pragma once

#include "core/str.h"

// The From value without its tag, its host the domain's primary name and,
// unless the domain's `canon` is "false", its number in global form and
// its display name from the first match; a matching address-book entry
// hands back its `cmc` (cmc untouched otherwise).
str caller_name_from_adrbook(const str& from, int call_domain, int account, str& cmc);
