// The rows of an account's lists on its pages: its call recordings, its
// scheduled outbound calls, the recorded messages of a paging account and
// the telephone-number aliases of the system. Control side, under
// ctrl_run_mutex.
#pragma once

#include "core/str.h"

// The HTML rows of the account's call recordings from the record table.
// Not built yet: empty.
str html_recording_list(const str& table, int account);
// The HTML rows of the account's scheduled outbound calls. Not built yet:
// empty.
str html_outbound_list(const str& table, int account, int domain);
// The telephone-number aliases for the administrator's page. Not built
// yet: empty.
str html_did_list(const str& page);
// One row per recorded message of the account, in row order: the caller,
// the duration and a delete link to the page ("?pagedel=" and the row);
// a message without a duration has no row.
str html_recorded_hoots(int account, const str& page);
