// REGISTER and registration-style SUBSCRIBE handling on the server side:
// the digest check with the control side's policy, refreshes answered
// locally, decisions asked of the control side, and the two handlers of the
// control side's answers. Under srv_run_mutex; never logs a credential.
#pragma once

#include <set>

#include "core/str.h"
#include "registrar/reg_in.h"
#include "sip/sip_message.h"

// Bounds of a locally answered refresh, read from min_expires and
// max_expires whenever a RegisterRequest is posted.
extern int registration_min_expires;
extern int registration_max_expires;

// The front door's REGISTER and SUBSCRIBE: checks the Contacts, finds or
// makes the record of the Call-ID and hands the request to
// handle_register_request. had_to_tag tells whether the request arrived
// with a To tag (the front door may have given it one since). The request
// is taken: the caller must not use it afterwards.
void registrar_request(sip_message& request, bool had_to_tag);

// One request of the record: queued for the policy, challenged, answered
// locally or passed to the control side.
void handle_register_request(reg_in& record, const sip_message& request);
// The same for a request nobody needs any more: it is taken, not copied.
void handle_register_request(reg_in& record, sip_message&& request);
// The control side's answer to the waiting request of that CSeq number.
void register_response(reg_in& record, unsigned cseq, int code, const str& explanation, int expires);
// The 200 Ok of the request with the record's granted expiry; require, when
// not empty, becomes a Require header.
void send_register_ok(reg_in& record, const sip_message& request, const str& require);
// "eventlist" for a dialog SUBSCRIBE that supports it; else empty.
str eventlist_requirement(const sip_message& request);
// Every value of the header, split at commas, joined with ",".
str joined_header_values(const sip_message& request, const str& name, const str& compact);

// The digest check of a registration: false when the request may go on,
// true when it has been answered (403, 401) or is to be dropped. A
// request that passes the digest itself is reported to the access lists as
// a successful authentication of its source. authenticated stands for the
// request's own flag: the caller clears it when the source has moved.
bool check_registration_auth(const sip_message& request, bool authenticated, const str& allowed_addresses,
                             std::set<str>& nonces, const str& realm, const str& username, const str& password);

// Server-side handlers of SetRegisterPolicy and RegisterResponse.
void on_set_register_policy(const str& body);
void on_register_response(const str& body);
// Enters the server side's handlers of the registration messages.
void install_registration_message_handlers();
