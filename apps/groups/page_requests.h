// Pages asked for through the web: a file of the requester's own played to
// a paging account through its page queue, and the stop of the page that
// plays. Control side, under ctrl_run_mutex (the web connection's thread).
#pragma once

#include "core/str.h"

// Queues a page that plays "recordings/<file>" to the paging account named
// in the domain and starts it unless one of the account's pages plays. Only
// for a requester that the account's `perm` admits and a file that one of
// the requester's own messages names; false when nothing was queued (each
// refusal is logged).
bool page_request_from_web(int requester, int domain, const str& account_name, const str& file);

// The paging account's message row is to go: when it is the page that
// plays, that page is hung up (486) and the row marked for deletion, which
// happens before the next page starts; a row still waiting in the queue is
// only marked. With no page playing nothing changes. A row that is not a
// page of the account is left alone.
void stop_page_from_web(int account, int message);
