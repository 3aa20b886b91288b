// The control-side handlers of the service notices: administrator mails,
// blocked addresses and rejected certificates. Under ctrl_run_mutex.
#pragma once

#include "core/str.h"
#include "net/access_list.h"

// The media and call time-out notices mailed so far (status pages).
extern int media_timeout_event_count;
extern int call_timeout_event_count;

// Most rejected certificates kept waiting for approval; a peer that
// presents ever new certificates cannot grow the table beyond this.
constexpr int max_rejected_certificates = 64;

void on_admin_email(const str& body);

// A reported block: logged and mailed with the account and address it
// concerns, entered into the access lists and kept as an accesslist row.
void on_blacklist_adr(const str& body);
// Lifts and deletes every block row older than blacklist_expires seconds
// (the keep-alive timer, every 15 seconds).
void expire_blocks();

void on_report_rejected_certificate(const str& body);

// The access list's report of a blocked source: the request text arrives
// raw, and is masked here, only for the rare report, which spares every
// received request the two passes.
void report_blacklist(const block_report& report);

// Enters these handlers into the dispatch tables; start-up calls it once.
void install_admin_message_handlers();
