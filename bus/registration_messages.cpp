// Builders of the registration messages; their handlers live with the
// registrar. The registration messages go across as values (printed,
// every value escaped, only when a queue is shown); nothing here logs a
// message.
#include "bus/registration_messages.h"

#include <utility>

#include "bus/bus.h"

void post_get_register_policy(const str& call_id, const str& from, const str& to, const str& transport,
                              const str& event) {
    bus_values v("GetRegisterPolicy", 5);
    v.add("Call-ID", call_id);
    v.add("From", from);
    v.add("To", to);
    v.add("Transport", transport);
    // A subscription is answered with the subscriber's credentials, a
    // registration with the registered account's: the control side needs
    // to know which one it answers.
    v.add_if("Event", event);
    post_control_values(std::move(v));
}

void post_register_request(const str& transport, const str& from, const str& to, const str& call_id, unsigned cseq,
                           const str& expires, const str& contact, const str& event, const str& parameters,
                           const str& instance, const str& www, const str& user_agent, const str& supported,
                           const str& proxy_require, const str& body_part) {
    bus_values v("RegisterRequest", 15);
    v.add("Transport", transport);
    v.add("Event", event);
    v.add("From", from);
    v.add("To", to);
    v.add("Call-ID", call_id);
    v.add_if("Parameters", parameters);
    v.add("CSeq", unsigned_text(cseq));
    v.add("Expires", expires);
    v.add("Contact", contact);
    v.add_if("Instance", instance);
    v.add_if("WWW", www);
    v.add_if("UserAgent", user_agent);
    v.add_if("Supported", supported);
    v.add_if("ProxyRequire", proxy_require);
    v.add_if("env:Body", body_part);
    post_control_values(std::move(v));
}

void post_rru(const str& call_id, unsigned cseq, const str& expires, const str& body_part) {
    bus_values v("RRU", 4);
    v.add("Call-ID", call_id);
    v.add("CSeq", unsigned_text(cseq));
    v.add("Expires", expires);
    v.add_if("Body", body_part);
    post_control_values(std::move(v));
}

void post_register_expires(const str& call_id) {
    bus_values v("RegisterExpires", 1);
    v.add("Call-ID", call_id);
    post_control_values(std::move(v));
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
    bus_values v("SetRegisterPolicy", 6);
    v.add("CallID", call_id);
    v.add("Found", bool_text(found));
    if (found) {
        v.add("Trusted", trusted);
        v.add("Realm", realm);
        v.add("Username", username);
        v.add("Password", password);
    }
    post_server_values(std::move(v));
}

void post_register_response(const str& call_id, unsigned cseq, int code, const str& explanation, int expires,
                            const str& replaced) {
    bus_values v("RegisterResponse", 6);
    v.add("CallID", call_id);
    v.add("CSeq", unsigned_text(cseq));
    v.add("Code", number_text(code));
    v.add("Explanation", explanation);
    v.add("Expires", number_text(expires));
    v.add_if("Replaced", replaced);
    post_server_values(std::move(v));
}
