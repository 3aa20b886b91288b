// How the pages and notifications show a call's parties, so far the text
// under which a party is dialled from a domain. Control side, under
// ctrl_run_mutex.
#pragma once

#include "core/str.h"

// A party (SIP URI or name-addr) of the domain, or with user=phone, in the
// form the domain's users dial it; any other as its user part, "@" and the
// given domain's name.
str uri_to_dial_string(const str& party, int domain);
