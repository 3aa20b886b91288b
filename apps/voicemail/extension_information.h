// The event bodies phones subscribe to besides the message summary: the
// extension-information document of "extended-message-summary" (the
// account's voice messages, its call list and the accounts it may watch),
// and the do-not-disturb and forwarding states of "as-feature-event" as
// CSTA XML. Both go out through send_event_to_subscribers. Control side,
// under ctrl_run_mutex.
#pragma once

#include "core/str.h"

// The document with the sections asked for: the "vmail" messages in row
// order, the newest `cdr_list_size` call records oldest first, and the
// accounts of the domain whose calls the account may watch.
str extension_information_xml(int account, bool messages, bool calls, bool accounts);

// The extended summary to one new subscription (messages, calls and
// accounts), or with subscription 0 to every subscriber (messages only).
void send_extended_mwi(int account, int subscription);
// The call list alone to every subscriber, after a new call record.
void send_call_list_event(int account);

// The CSTA body of the do-not-disturb state, and of one forwarding kind
// ("cfa", "cfb" or "cfn").
str dnd_feature_body(int account);
str forwarding_feature_body(int account, const char* kind);

// The chosen feature states of an extension as "as-feature-event": one body
// alone, several in one multipart/mixed body; to one subscription or to
// every "as-feature-event" subscriber of the account.
void send_feature_events(int account, bool dnd, bool cfa, bool cfb, bool cfn, int subscription);

// The row of the account's newest `cdre` record, 0 when it has none.
int last_call_record(int account);
// Mails that record to the extension's owner; false when there is none.
bool mail_last_call_record(int account);
