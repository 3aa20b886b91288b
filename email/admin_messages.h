// The control-side handlers of the service notices: administrator mails,
// blocked addresses and rejected certificates. Under ctrl_run_mutex.
#pragma once

#include "core/str.h"

// The media and call time-out notices mailed so far (status pages).
extern int media_timeout_event_count;
extern int call_timeout_event_count;

// Most rejected certificates kept waiting for approval; a peer that
// presents ever new certificates cannot grow the table beyond this.
constexpr int max_rejected_certificates = 64;

void soap_admin_email(const str& body);

void soap_blacklist_adr(const str& body);

void soap_report_rejected_certificate(const str& body);

// The access list's report of a blocked source: the request text arrives
// raw, and is masked here, only for the rare report, which spares every
// received request the two passes.
void report_blacklist(const str& address, bool blocked, const str& reason, const str& body);

// Enters these handlers into the dispatch tables; start-up calls it once.
void install_admin_message_handlers();
