// Builders and handlers of the dialog policy and password messages, and
// the element reader and dialog checks shared by the dialog families. The
// values of these messages, passwords above all, never reach the log.
#include "bus/dialog_policy_messages.h"

#include <cstdint>

#include "bus/bus.h"
#include "callcontrol/call_events.h"
#include "callport/call_port.h"
#include "callport/call_port_dialog.h"
#include "core/log.h"
#include "core/str_format.h"
#include "db/account_lookup.h"
#include "db/tables.h"
#include "registrar/reg_in.h"
#include "server/log_helpers.h"
#include "server/side_locks.h"
#include "sip/sip_publishers.h"
#include "web/pages/account_settings.h"

// ---- shared by the dialog families ------------------------------------------

str leg_sip_id(const str& call_id) {
    if (call_id.empty()) return str();
    int leg = legs.find(str("id"), call_id);
    return leg ? legs.get(leg, str("cid")) : str();
}

void append_sip_id(str& body, const str& call_id) { append_bus_element_if(body, "SIP-ID", leg_sip_id(call_id)); }

int command_port(const str& call_id, const str& sip_id, const char* message) {
    int port = lookup_index(call_id);
    if (port < 0 || port > 511 || port_serves_other_dialog(port, sip_id, message)) return -1;
    return port;
}

bool port_serves_other_dialog(int port, const str& sip_id, const char* message) {
    if (sip_id.empty() || !call_ports || port < 0 || port > 511) return false;
    const call_port& p = call_ports[port];
    if (p.is_free() || p.call_id.empty() || p.call_id == sip_id) return false;
    log_line(log_sip, 4, "Ignoring %S for call port %d: the port now serves another call", message, port);
    return true;
}

// ---- builders -----------------------------------------------------------------

void post_get_dialog_policy(int port, const str& transport, const str& from, const str& to, const str& trunk) {
    str body("<sns:GetDialogPolicy>");
    append_bus_element(body, "Call-ID", number_text(port));
    append_bus_element(body, "From", from);
    append_bus_element(body, "To", to);
    append_bus_element(body, "Transport", transport);
    append_bus_element(body, "Trunk", trunk);
    if (port >= 0 && port <= 511) {
        port_dialog(port).policy_asked = true;
        if (call_ports && !call_ports[port].call_id.empty())
            append_bus_element(body, "SIP-ID", call_ports[port].call_id);
    }
    body += "</sns:GetDialogPolicy>";
    post_control_message(body);
}

void post_set_dialog_policy(bool found, bool trunk, const str& call_id, const str& trusted, const str& realm,
                            const str& username, const str& password, const str& sip_id) {
    str body("<sns:SetDialogPolicy>");
    append_bus_element(body, "CallID", call_id);
    append_bus_element(body, "Found", bool_text(found));
    if (found) {
        append_bus_element(body, "Trusted", trusted);
        append_bus_element(body, "Realm", realm);
        append_bus_element(body, "Username", username);
        append_bus_element(body, "Password", password);
        append_bus_element(body, "Trunk", bool_text(trunk));
    }
    append_bus_element_if(body, "SIP-ID", sip_id);
    body += "</sns:SetDialogPolicy>";
    post_server_message(body);
}

void post_set_dialog_credentials(const str& call_id, const str& username, const str& password) {
    str body("<sns:SetDialogCredentials>");
    append_bus_element(body, "CallID", call_id);
    append_bus_element(body, "Username", username);
    append_bus_element(body, "Password", password);
    append_sip_id(body, call_id);
    body += "</sns:SetDialogCredentials>";
    post_server_message(body);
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

// ---- control-side handlers --------------------------------------------------------

void soap_get_dialog_policy(const str& body) {
    dialog_policy_args args;
    read_bus_fields(body, {{str("From"), args.from},
                           {str("To"), args.to},
                           {str("Call-ID"), args.callid},
                           {str("Transport"), args.transport},
                           {str("Trunk"), args.trunk},
                           {str("SIP-ID"), args.sip_id}});
    decide_dialog_policy(args);
}

void soap_request_password(const str& body) {
    str index, user, domain_name;
    read_bus_fields(body, {{str("Index"), index}, {str("User"), user}, {str("Domain"), domain_name}});
    str username, password;
    int domain = find_domain(domain_name);
    int account = domain ? find_user(domain, user, false, false) : 0;
    if (account) {
        username = user;
        password = get_extension_setting(account, str("password"));
    }
    post_send_password(index, username, password);
}

// ---- server-side handlers ---------------------------------------------------------

void soap_set_dialog_policy(const str& body) {
    str call_id, trusted, realm, username, password, cancel, bye, other, trunk, sip_id;
    read_bus_fields(body, {{str("CallID"), call_id},
                           {str("Trusted"), trusted},
                           {str("Realm"), realm},
                           {str("Username"), username},
                           {str("Password"), password},
                           {str("ChallengeCancel"), cancel},
                           {str("ChallengeBye"), bye},
                           {str("ChallengeOther"), other},
                           {str("Trunk"), trunk},
                           {str("SIP-ID"), sip_id}});
    int port = command_port(call_id, sip_id, "SetDialogPolicy");
    if (port < 0) return;
    call_port_dialog& d = port_dialog(port);
    d.trusted = trusted;
    d.realm = realm;
    d.username = username;
    d.password = password;
    d.challenge_cancel = bus_flag(cancel);
    d.challenge_bye = bus_flag(bye);
    d.challenge_other = bus_flag(other);
    d.policy_trunk = bus_flag(trunk);
    d.policy_received = true;
    if (!d.policy_trunk) set_trunk(port, str());
    replay_held_requests(port);
}

void soap_set_dialog_credentials(const str& body) {
    str call_id, username, password, sip_id;
    read_bus_fields(body, {{str("CallID"), call_id},
                           {str("Username"), username},
                           {str("Password"), password},
                           {str("SIP-ID"), sip_id}});
    int port = command_port(call_id, sip_id, "SetDialogCredentials");
    if (port < 0) return;
    call_port_dialog& d = port_dialog(port);
    d.username = username;
    d.password = password;
}

void soap_send_password(const str& body) {
    str index, username, password;
    read_bus_fields(body, {{str("Index"), index}, {str("Username"), username}, {str("Password"), password}});
    set_publisher_password(index, username, password);
}

void soap_set_password(const str& body) {
    str id, password;
    read_bus_fields(body, {{str("ID"), id}, {str("Password"), password}});
    srv_run_mutex.must_own("soap_set_password", __LINE__);
    auto it = reg_ins.find(id);
    if (it == reg_ins.end()) return;
    // The next request of the registration proves the new password.
    it->second.password = password;
    it->second.unchallenged_left = 0;
}

void install_dialog_policy_handlers() {
    set_ctrl_handler("GetDialogPolicy", soap_get_dialog_policy);
    set_ctrl_handler("RequestPassword", soap_request_password);
    set_srv_handler("SetDialogPolicy", soap_set_dialog_policy);
    set_srv_handler("SetDialogCredentials", soap_set_dialog_credentials);
    set_srv_handler("SendPassword", soap_send_password);
    set_srv_handler("SetPassword", soap_set_password);
}
