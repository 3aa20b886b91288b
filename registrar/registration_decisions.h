// Registration decisions on the control side: accounts, event packages and
// limits checked for each RegisterRequest, the `registrations` table kept,
// exactly one RegisterResponse per request, and the GetRegisterPolicy,
// RRU and RegisterExpires messages handled. Control side only, under
// ctrl_run_mutex; it never changes the server side's records directly.
#pragma once

#include "bus/registration_messages.h"
#include "core/str.h"

// The values of one RegisterRequest as its list names them
// (bus/messages.def), every field starting empty, and its CSeq as a number,
// 0 until read.
struct registration_args : register_request_args {
    unsigned cseq_number = 0;
};

// The expiry bounds read when a RegisterRequest was last granted a nonzero
// expiry; RRU refreshes are clamped with them. 0 until then.
extern int cached_min_expires;
extern int cached_max_expires;

// ---- bus handlers (body text of the message element) ---------------------
void on_register_request(const str& body);
void on_rru(const str& body);
void on_get_register_policy(const str& body);
void on_register_expires(const str& body);
// Enters the four handlers above in the control side's dispatch table.
void install_registration_decision_handlers();

// ---- decisions ------------------------------------------------------------
// The decision on one RegisterRequest; always ends with one RegisterResponse.
void registration_request(const registration_args& args);
// An unchanged refresh the server side answered itself: only the row's
// expiry moves (and a feature body is applied). Posts nothing.
void registration_request_update(const str& callid, unsigned cseq, const str& expires, const str& body);
// The server side dropped the registration: its row goes.
void expire_registration(const str& callid);
// Logs or mails a change as the account's `log_register` asks.
void notify_registration_change(int account, const str& message);
// Whether a comma-separated header list holds the token (parameters after
// ";" ignored, letter case ignored).
bool list_has_token(const str& list, const str& token);
// The event package of an Event text: up to the first ";", trimmed, lower-cased.
str event_package(const str& event);
