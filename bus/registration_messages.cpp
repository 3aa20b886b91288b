// Builders of the registration messages; their handlers live with the
// registrar. The registration messages go across as values (printed,
// every value escaped, only when a queue is shown); nothing here logs a
// message.
#include "bus/registration_messages.h"

#include "bus/bus.h"

void post_get_register_policy(const str& call_id, const str& from, const str& to, const str& transport,
                              const str& event) {
    // A subscription is answered with the subscriber's credentials, a
    // registration with the registered account's: the control side needs
    // to know which one it answers.
    get_register_policy_args args{.callid = call_id, .from = from, .to = to, .transport = transport, .event = event};
    post_control_values(BUS_ENCODE("GetRegisterPolicy", GET_REGISTER_POLICY_FIELDS, BUS_SEND));
}

void post_register_request(const str& transport, const str& from, const str& to, const str& call_id, unsigned cseq,
                           const str& expires, const str& contact, const str& event, const str& parameters,
                           const str& instance, const str& www, const str& user_agent, const str& supported,
                           const str& proxy_require, const str& body_part) {
    register_request_args args{.transport = transport,
                               .event = event,
                               .from = from,
                               .to = to,
                               .callid = call_id,
                               .parameters = parameters,
                               .cseq = unsigned_text(cseq),
                               .expires = expires,
                               .contact = contact,
                               .instance = instance,
                               .www = www,
                               .user_agent = user_agent,
                               .supported = supported,
                               .proxy_require = proxy_require,
                               .body = body_part};
    post_control_values(BUS_ENCODE("RegisterRequest", REGISTER_REQUEST_FIELDS, BUS_SEND));
}

void post_rru(const str& call_id, unsigned cseq, const str& expires, const str& body_part) {
    rru_args args{.callid = call_id, .cseq = unsigned_text(cseq), .expires = expires, .body = body_part};
    post_control_values(BUS_ENCODE("RRU", RRU_FIELDS, BUS_SEND));
}

void post_register_expires(const str& call_id) {
    register_expires_args args{.callid = call_id};
    post_control_values(BUS_ENCODE("RegisterExpires", REGISTER_EXPIRES_FIELDS, BUS_SEND));
}

void post_challenge_response(const str& method, const str& uri, const str& from, const std::vector<str>& contacts) {
    str body("<sns:ChallengeResponse>");
    append_bus_element(body, "From", from);
    append_bus_element(body, "Method", method);
    append_bus_element(body, "URI", uri);
    for (const str& contact : contacts) append_bus_element(body, "Contact", contact);
    body += "</sns:ChallengeResponse>";
    post_control_message(body);
}

void post_set_register_policy(bool found, const str& call_id, const str& trusted, const str& realm, const str& username,
                              const str& password) {
    set_register_policy_args args{.call_id = call_id,
                                  .found = found,
                                  .trusted = trusted,
                                  .realm = realm,
                                  .username = username,
                                  .password = password};
    post_server_values(found ? BUS_ENCODE("SetRegisterPolicy", SET_REGISTER_POLICY_FIELDS, BUS_SEND_IN_found)
                             : BUS_ENCODE("SetRegisterPolicy", SET_REGISTER_POLICY_FIELDS, BUS_SEND_IN_not_found));
}

void post_register_response(const str& call_id, unsigned cseq, int code, const str& explanation, int expires,
                            const str& replaced) {
    register_response_args args{.call_id = call_id,
                                .cseq = unsigned_text(cseq),
                                .code = number_text(code),
                                .explanation = explanation,
                                .expires = number_text(expires),
                                .replaced = replaced};
    post_server_values(BUS_ENCODE("RegisterResponse", REGISTER_RESPONSE_FIELDS, BUS_SEND));
}
