// Builders and handlers of the dialog policy and password messages, and
// the element reader and dialog checks shared by the dialog families. The
// values of these messages, passwords above all, never reach the log.
// SetDialogPolicy, asked for by every call, goes across as values.
#include "bus/dialog_policy_messages.h"

#include <utility>

#include "bus/bus.h"

void post_get_dialog_policy_values(const get_dialog_policy_args& args) {
    post_control_values(BUS_ENCODE("GetDialogPolicy", GET_DIALOG_POLICY_FIELDS, BUS_SEND));
}

void post_set_dialog_policy(const set_dialog_policy_args& args) {
    post_server_values(args.found ? BUS_ENCODE("SetDialogPolicy", SET_DIALOG_POLICY_FIELDS, BUS_SEND_IN_found)
                                  : BUS_ENCODE("SetDialogPolicy", SET_DIALOG_POLICY_FIELDS, BUS_SEND_IN_not_found));
}

void post_request_password(const str& index, const str& user, const str& domain) {
    str body("<sns:RequestPassword>");
    append_bus_element(body, "Index", index);
    append_bus_element(body, "User", user);
    append_bus_element(body, "Domain", domain);
    body += "</sns:RequestPassword>";
    post_control_message(body);
}

void post_send_password(const str& index, const str& username, const str& password) {
    str body("<sns:SendPassword>");
    append_bus_element(body, "Index", index);
    append_bus_element_if(body, "Username", username);
    append_bus_element_if(body, "Password", password);
    body += "</sns:SendPassword>";
    post_server_message(body);
}

void post_set_password(const str& call_id, const str& password) {
    str body("<sns:SetPassword>");
    append_bus_element(body, "ID", call_id);
    append_bus_element(body, "Password", password);
    body += "</sns:SetPassword>";
    post_server_message(body);
}
