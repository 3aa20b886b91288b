// Builders and handlers of the dialog policy and password messages.
#include "bus/dialog_policy_messages.h"

#include "bus/bus.h"

void post_set_password(const str& call_id, const str& password) {
    str body("<sns:SetPassword>");
    append_bus_element(body, "ID", call_id);
    append_bus_element(body, "Password", password);
    body += "</sns:SetPassword>";
    post_server_message(body);
}
