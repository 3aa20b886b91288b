// Requests the server side sends to a registered device outside any call:
// NOTIFY, MESSAGE and REFER along the registration's route set, over the
// socket and flow it registered from, with its credentials. Server side
// only, under srv_run_mutex; nothing here answers a request or logs a body.
#pragma once

#include <map>

#include "core/str.h"
#include "registrar/reg_in.h"
#include "sip/sip_message.h"

// Eight random characters of [0-9a-z] followed by "@pbx".
str new_notify_call_id();

// One NOTIFY of the event package to the device. The registration's own
// package reports the time left on its removal timer; any other package
// gets a Call-ID of its own, kept for the record's life, and is sent as a
// terminated subscription.
void send_registration_notify(reg_in& record, const str& event, const str& content_type, const str& body);

// One out-of-dialog request (a MESSAGE, normally) to the device; the extra
// headers are added in the multimap's order.
void send_request_through_registration(reg_in& record, const str& method, const str& to, const str& from,
                                       const str& call_id, const str& content_type, const str& body,
                                       const std::multimap<str, str>& headers);

// Routes the prepared request along the record and sends it; nothing is
// sent (and a line is logged) when the record has no route set.
void send_through_registration(reg_in& record, sip_message& request);

// The Contact every request through a registration carries: the address
// of the socket it leaves by, filled in when it is sent.
str registration_request_contact();
