// Registration messages between the registrar on the server side and the
// registration decisions on the control side: the seven builders and the
// entry of the server side's two handlers. Builders run under their side's
// lock; SetRegisterPolicy carries a password, so no message is ever logged.
#pragma once

#include <vector>

#include "bus/message_fields.h"
#include "core/str.h"

// What the registration messages carry (bus/messages.def); numbers as
// decimal text.
struct get_register_policy_args {
    GET_REGISTER_POLICY_FIELDS(BUS_MEMBER)
};
struct register_request_args {
    REGISTER_REQUEST_FIELDS(BUS_MEMBER)
};
struct rru_args {
    RRU_FIELDS(BUS_MEMBER)
};
struct register_expires_args {
    REGISTER_EXPIRES_FIELDS(BUS_MEMBER)
};
struct set_register_policy_args {
    SET_REGISTER_POLICY_FIELDS(BUS_MEMBER)
};
struct register_response_args {
    REGISTER_RESPONSE_FIELDS(BUS_MEMBER)
};

// ---- server side to control side
// event: the package of a registration-style SUBSCRIBE, empty for REGISTER.
void post_get_register_policy(const str& call_id, const str& from, const str& to, const str& transport,
                              const str& event = str());
// Values as the registrar computed them; the optional ones are left out
// when empty.
void post_register_request(const str& transport, const str& from, const str& to, const str& call_id, unsigned cseq,
                           const str& expires, const str& contact, const str& event, const str& parameters,
                           const str& instance, const str& www, const str& user_agent, const str& supported,
                           const str& proxy_require, const str& body);
void post_rru(const str& call_id, unsigned cseq, const str& expires, const str& body);
void post_register_expires(const str& call_id);
// Kept for completeness of the family; nothing sends it.
void post_challenge_response(const str& method, const str& uri, const str& from, const std::vector<str>& contacts);

// ---- control side to server side
void post_set_register_policy(bool found, const str& call_id, const str& trusted, const str& realm, const str& username,
                              const str& password);
// Replaced: the Call-ID whose row the granted request took over (a device
// that registered its binding again under a new Call-ID); empty when none.
void post_register_response(const str& call_id, unsigned cseq, int code, const str& explanation, int expires,
                            const str& replaced = str());
