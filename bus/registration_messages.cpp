// Builders and handlers of the registration messages.
#include "bus/registration_messages.h"

#include "bus/bus.h"

void post_set_register_policy(bool found, const str& call_id, const str& trusted, const str& realm,
                              const str& username, const str& password) {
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
