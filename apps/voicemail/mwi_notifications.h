// Message waiting and the delivery of event bodies to an account's
// subscriptions: the message-summary body built from the account's
// `vm_indicator`, and the one road by which the control side hands any
// event (message summaries, check-sync, dialog and feature bodies) to the
// `registrations` rows of an account, by SIP NOTIFY through the server side
// or by HTTP POST for subscribers with an http or https contact. Control
// side, under ctrl_run_mutex.
#pragma once

#include "core/str.h"

// "Messages-Waiting: yes|no", "Message-Account: <mailbox URI>" and, when the
// account has counts, "Voice-Message: <vm_indicator>", each ending in CRLF.
str mwi_summary_body(int account);

// The message summary to one subscription, or with subscription 0 to every
// subscriber of the account (its phones when none subscribed) and to the
// extension whose `cfr` names the account.
void send_mwi(int account, int subscription = 0);

// One body to one subscription, or with subscription 0 to every current
// subscription of the account for the event; "message-summary" and
// "check-sync;reboot=true" fall back to the account's device registrations.
void send_event_to_subscribers(int account, int subscription, const str& event, const str& content_type = str(),
                               const str& body = str());

// One body to one `registrations` row: a NOTIFY in the row's dialog; for a
// row the administrator provisioned (not made by a SIP request) a POST for
// an http or https contact and nothing for soap and soaps.
void deliver_subscription_event(int subscription, const str& event, const str& content_type, const str& body);

// Listeners of account_setting_listeners. A new `vm_indicator` sends the
// message summary and the extended summary to every subscriber of the
// account; a change of dnd or of a forwarding (cfa, cfb, cfn with its
// cfn_timeout) sends the as-feature-event state of that one feature
// (apps/voicemail/extension_information.h builds both).
void mwi_setting_changed(int account, const str& setting, const str& old_value, const str& value);
void feature_events_setting_changed(int account, const str& setting, const str& old_value, const str& value);

// The answer of every POST made here: only logged, never retried.
void web_callback(const str& context, const str& host, const str& path, int status, const str& body,
                  const str& content_type, bool trusted);
