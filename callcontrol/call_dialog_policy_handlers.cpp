// The control side of the dialog policy and password messages: the
// SIP-ID a command carries for a leg, the trunk credentials of an accepted
// call, and the handlers of GetDialogPolicy and RequestPassword. Under
// ctrl_run_mutex; passwords are never logged.
#include "callcontrol/call_dialog_policy_handlers.h"

#include "bus/bus.h"
#include "bus/dialog_policy_messages.h"
#include "callcontrol/call_events.h"
#include "db/account_lookup.h"
#include "db/account_settings.h"

str leg_sip_id(const str& call_id) {
    if (call_id.empty()) return str();
    int leg = legs.find("id", call_id);
    return leg ? legs.get(leg, "cid") : str();
}

void append_sip_id(str& body, const str& call_id) { append_bus_element_if(body, "SIP-ID", leg_sip_id(call_id)); }
void add_sip_id(bus_values& values, const str& call_id) { values.add_if("SIP-ID", leg_sip_id(call_id)); }

void post_set_dialog_credentials(const str& call_id, const str& username, const str& password) {
    set_dialog_credentials_args args{
        .call_id = call_id, .username = username, .password = password, .sip_id = leg_sip_id(call_id)};
    post_server_message(BUS_ENCODE_TEXT("SetDialogCredentials", SET_DIALOG_CREDENTIALS_FIELDS, BUS_SEND));
}

namespace {

// Body: the message's text, or its values handed across.
template <typename Body>
dialog_policy_args policy_question_of(const Body& body) {
    dialog_policy_args args;
    // The question's members bear the names of the message's list.
    read_bus_fields(body, {GET_DIALOG_POLICY_FIELDS(BUS_READ)});
    return args;
}

template <typename Body>
void get_dialog_policy_of(const Body& body) {
    decide_dialog_policy(policy_question_of(body));
}

// Every policy question is answered from the tables in memory, with no file
// written and no wait for the server side: the SIP thread may answer it in
// the control thread's stead. A new call's first question comes alone, and
// handed to the control thread it cost a wake-up of that thread and a
// round trip of both side locks for a look-up.
bool any_dialog_policy_question(const bus_values&) { return true; }

}  // namespace

void on_get_dialog_policy(const str& body) { get_dialog_policy_of(body); }

dialog_policy_args dialog_policy_question(const str& body) { return policy_question_of(body); }
dialog_policy_args dialog_policy_question(const bus_values& values) { return policy_question_of(values); }

void on_request_password(const str& body) {
    request_password_args args;
    read_bus_fields(body, {REQUEST_PASSWORD_FIELDS(BUS_READ)});
    str username, password;
    int domain = find_domain(args.domain);
    int account = domain ? find_user(domain, args.user, false, false) : 0;
    if (account) {
        username = args.user;
        password = get_extension_setting(account, "password");
    }
    post_send_password(args.index, username, password);
}

void install_dialog_policy_handlers() {
    set_ctrl_handler("GetDialogPolicy", on_get_dialog_policy);
    set_ctrl_values_handler("GetDialogPolicy", get_dialog_policy_of<bus_values>);
    let_server_thread_take("GetDialogPolicy", any_dialog_policy_question);
    set_ctrl_handler("RequestPassword", on_request_password);
}
