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
    request_password_args args{.index = index, .user = user, .domain = domain};
    post_control_message(BUS_ENCODE_TEXT("RequestPassword", REQUEST_PASSWORD_FIELDS, BUS_SEND));
}

void post_send_password(const str& index, const str& username, const str& password) {
    send_password_args args{.index = index, .username = username, .password = password};
    post_server_message(BUS_ENCODE_TEXT("SendPassword", SEND_PASSWORD_FIELDS, BUS_SEND));
}

void post_set_password(const str& call_id, const str& password) {
    set_password_args args{.id = call_id, .password = password};
    post_server_message(BUS_ENCODE_TEXT("SetPassword", SET_PASSWORD_FIELDS, BUS_SEND));
}
