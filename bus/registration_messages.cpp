// Builders of the registration messages; their handlers live with the
// registrar. Every value is escaped; nothing here logs a message.
#include "bus/registration_messages.h"

#include "bus/bus.h"

void post_get_register_policy(const str& call_id, const str& from, const str& to, const str& transport,
                              const str& event) {
    str body("<sns:GetRegisterPolicy>");
    append_bus_element(body, "Call-ID", call_id);
    append_bus_element(body, "From", from);
    append_bus_element(body, "To", to);
    append_bus_element(body, "Transport", transport);
    // A subscription is answered with the subscriber's credentials, a
    // registration with the registered account's: the control side needs
    // to know which one it answers.
    append_bus_element_if(body, "Event", event);
    body += "</sns:GetRegisterPolicy>";
    post_control_message(body);
}

void post_register_request(const str& transport, const str& from, const str& to, const str& call_id, unsigned cseq,
                           const str& expires, const str& contact, const str& event, const str& parameters,
                           const str& instance, const str& www, const str& user_agent, const str& supported,
                           const str& proxy_require, const str& body_part) {
    str body("<sns:RegisterRequest>");
    append_bus_element(body, "Transport", transport);
    append_bus_element(body, "Event", event);
    append_bus_element(body, "From", from);
    append_bus_element(body, "To", to);
    append_bus_element(body, "Call-ID", call_id);
    append_bus_element_if(body, "Parameters", parameters);
    append_bus_element(body, "CSeq", unsigned_text(cseq));
    append_bus_element(body, "Expires", expires);
    append_bus_element(body, "Contact", contact);
    append_bus_element_if(body, "Instance", instance);
    append_bus_element_if(body, "WWW", www);
    append_bus_element_if(body, "UserAgent", user_agent);
    append_bus_element_if(body, "Supported", supported);
    append_bus_element_if(body, "ProxyRequire", proxy_require);
    append_bus_element_if(body, "env:Body", body_part);
    body += "</sns:RegisterRequest>";
    post_control_message(body);
}

void post_rru(const str& call_id, unsigned cseq, const str& expires, const str& body_part) {
    str body("<sns:RRU>");
    append_bus_element(body, "Call-ID", call_id);
    append_bus_element(body, "CSeq", unsigned_text(cseq));
    append_bus_element(body, "Expires", expires);
    append_bus_element_if(body, "Body", body_part);
    body += "</sns:RRU>";
    post_control_message(body);
}

void post_register_expires(const str& call_id) {
    str body("<sns:RegisterExpires>");
    append_bus_element(body, "Call-ID", call_id);
    body += "</sns:RegisterExpires>";
    post_control_message(body);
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
    str body("<sns:SetRegisterPolicy>");
    append_bus_element(body, "CallID", call_id);
    append_bus_element(body, "Found", bool_text(found));
    if (found) {
        append_bus_element(body, "Trusted", trusted);
        append_bus_element(body, "Realm", realm);
        append_bus_element(body, "Username", username);
        append_bus_element(body, "Password", password);
    }
    body += "</sns:SetRegisterPolicy>";
    post_server_message(body);
}

void post_register_response(const str& call_id, unsigned cseq, int code, const str& explanation, int expires) {
    str body("<sns:RegisterResponse>");
    append_bus_element(body, "CallID", call_id);
    append_bus_element(body, "CSeq", unsigned_text(cseq));
    append_bus_element(body, "Code", number_text(code));
    append_bus_element(body, "Explanation", explanation);
    append_bus_element(body, "Expires", number_text(expires));
    body += "</sns:RegisterResponse>";
    post_server_message(body);
}
