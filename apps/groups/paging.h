// Paging: a call to a paging account reaches the registered phones of its
// members (invited with the intercom ring tone, so that they answer by
// themselves) or one multicast RTP stream, live, as a recording played
// later from the account's page queue, or as the account's static file.
// Queued pages play one at a time per account on a system page, a call
// object of type "hoot" without a caller leg. Control side, under
// ctrl_run_mutex.
#pragma once

#include "callcontrol/call_apps.h"
#include "core/str.h"

// Whether the caller (an extension, 0 for anybody else) may page: "*"
// admits every local extension, other texts are dial patterns matched
// against its name; outside callers are never admitted.
bool paging_permitted(const str& permission, int caller);

// Whether the caller may page the paging account: its `perm`, or without
// one (and not multicast) its members.
bool may_page(int account, int caller);

// The account's system page (its call object without a caller leg) that
// plays a queued page; 0 when none plays.
int system_page_of(int account);

// Starts the account's next queued page unless one of its pages plays.
void start_next_recorded_page(int account);

extern const call_app hoot_app;
