// A stand-in for the control side's call set-up, in a test program of its
// own (call_driver_probe: the server with this driver), switched on by the
// environment of the process (TARVELO_TEST_CALLS=1), so that the
// integration tests can drive the call ports through the real bus: a new incoming call is answered, rung or
// refused by the user part of its Request-URI, or bridged to a second,
// outgoing dialog towards a loopback port, or answered into a conference
// of the mixer ("conf-<number>"); each port's end is logged with the
// conference mixers left. Control side, under ctrl_run_mutex.
#include "tests/integration/call_driver.h"

#include <cstdlib>
#include <map>
#include <set>

#include "bus/bus.h"
#include "bus/dialog_policy_messages.h"
#include "bus/dialog_start_messages.h"
#include "callcontrol/call_dialog_policy_handlers.h"
#include "callcontrol/call_events.h"
#include "callcontrol/call_media_routing.h"
#include "core/log.h"
#include "core/log_helpers.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "db/account_lookup.h"
#include "media/confmix.h"
#include "sip/name_addr.h"
#include "sip/sip_message.h"

// Call control's own handler of DialogEND (callcontrol/call_dialog_setup_handlers.h,
// whose other handlers share names with the driver's).
void on_dialog_end(const str& body);

namespace {

std::map<str, str> pending_legs;  // SIP Call-ID of an outgoing leg -> caller's port
std::map<str, str> partner;       // port -> port, both ways
std::set<str> alone;              // SIP Call-IDs, then ports, of legs never joined to their caller

void set_state(const str& port, int code, const char* reason, bool ring180, const str& conference = str()) {
    str body("<sns:SetDialogState>");
    append_bus_element(body, "CallID", port);
    append_bus_element(body, "StateCode", str(code, 0));
    append_bus_element(body, "StateReason", str(reason));
    append_bus_element(body, "Ring180", str(ring180 ? "true" : "false"));
    if (!conference.empty()) append_bus_element(body, "ConfDest", conference);
    body += "</sns:SetDialogState>";
    post_server_message(body);
}

// "call-<port>[-redirect][-alert][-to<user>][-trunk<row>][-alone]": a
// second dialog to sip:<user>@127.0.0.1:<port> (the user "callee" unless
// given), carried by the trunk of that row when one is named. An "alone"
// dialog is answered but never joined to the caller, who only hears it
// ring: the port ends its media itself.
void bridge(const str& port, const str& user, const str& from) {
    str target = user.field(1, '-');
    str callee("callee");
    for (int k = 2;; k++) {
        str option = user.field(k, '-');
        if (option.empty()) break;
        if (option.length() > 2 && option.left(2) == "to") callee = option.substr(2);
    }
    start_dialog_args a;
    a.call_id = new_call_id();
    a.other_side = port;
    a.uri = str_format("<sip:%s@127.0.0.1:%s>", &callee, &target);
    a.to = a.uri;
    a.from = from;
    for (int k = 2;; k++) {
        str option = user.field(k, '-');
        if (option.empty()) break;
        if (option == "redirect") a.accept_redirect = true;
        if (option == "alert") a.alert_info = str("internal");  // a ring-tone name
        if (option == "picture") a.picture = str("http://127.0.0.1/me.png");
        if (option.length() > 5 && option.left(5) == "trunk") a.trunk = option.substr(5);
        if (option == "alone") alone.insert(a.call_id);
    }
    pending_legs[a.call_id] = port;
    post_start_dialog(a);
}

void on_get_dialog_state(const str& body) {
    str port, uri, from, alert;
    read_bus_fields(body, {{"Call-ID", port}, {"URI", uri}, {"From", from}, {"Alert-Info", alert}});
    str user = sip_uri(uri).get_user();
    log_line(log_general, level_event, "Test driver: new call on port %s to %s", &port, &user);
    if (alert == "true") {
        set_state(port, 200, "Ok", false);  // intercom: answered at once
    } else if (user == "answer") {
        set_state(port, 180, "Ringing", true);
        set_state(port, 200, "Ok", false);
    } else if (user == "ring") {
        set_state(port, 180, "Ringing", true);
    } else if (user == "early") {
        set_state(port, 183, "Session Progress", false);
    } else if (user == "busy") {
        set_state(port, 486, "Busy Here", false);
    } else if (user.field(0, '-') == "call") {
        bridge(port, user, from);
    } else if (user.field(0, '-') == "conf" && user.field(1, '-').to_int() > 0) {
        set_state(port, 200, "Ok", false, user.field(1, '-'));
    } else {
        set_state(port, 404, "Not Found", false);
    }
}

void on_update_cid(const str& body) {
    str old_id, port;
    read_bus_fields(body, {{"Old", old_id}, {"New", port}});
    auto it = pending_legs.find(old_id);
    if (it == pending_legs.end()) return;
    partner[port] = it->second;
    partner[it->second] = port;
    if (alone.erase(old_id)) alone.insert(port);
    pending_legs.erase(it);
}

void on_dialog_response(const str& body) {
    str port, code_text, method;
    read_bus_fields(body, {{"Call-ID", port}, {"Code", code_text}, {"Method", method}});
    auto it = partner.find(port);
    if (it == partner.end() || method != "INVITE") return;
    int code = code_text.to_int();
    if (code >= 180 && code < 200) {
        set_state(it->second, 180, "Ringing", true);
    } else if (code >= 200 && code < 300 && alone.count(port)) {
        set_state(port, 200, "Ok", false);
        set_state(it->second, 180, "Ringing", true);
    } else if (code >= 200 && code < 300) {
        set_state(it->second, 200, "Ok", false);
        set_state(port, 200, "Ok", false);  // both legs are answered now
        post_connect_calls(it->second, port);
    } else if (code >= 300) {
        set_state(it->second, code, "Declined", false);
    }
}

void on_dialog_hangup(const str& body) {
    str port, report;
    read_bus_fields(body, {{"Call-ID", port}, {"Report", report}});
    // The voice-quality report goes to the log, so that a test can hold it
    // against a capture of the call.
    if (log_enabled(log_general, level_event))
        log_add_message(log_general, level_event, str_format("Test driver: report of port %s", &port), report);
    auto it = partner.find(port);
    if (it == partner.end()) return;
    str other = it->second;
    partner.erase(it);
    partner.erase(other);
    alone.erase(port);
    alone.erase(other);
    set_state(other, 487, "Request Terminated", false);
}

// A transfer, as if it had completed at once: the other side of the call
// (the port itself when it has none) learns its new party, and a joined
// call is offered again.
void on_dialog_refer(const str& body) {
    str port, refer_to;
    read_bus_fields(body, {{"Call-ID", port}, {"ReferTo", refer_to}});
    auto it = partner.find(port);
    str cid("<sns:SetDialogCID>");
    append_bus_element(cid, "CallID", it == partner.end() ? port : it->second);
    append_bus_element(cid, "From", refer_to);
    append_bus_element(cid, "To", str("<sip:pbx@127.0.0.1>"));
    append_bus_element(cid, "Only", str("false"));
    cid += "</sns:SetDialogCID>";
    post_server_message(cid);
    if (it == partner.end()) return;
    str reinvite("<sns:SendReinvite>");
    append_bus_element(reinvite, "CallID", port);
    reinvite += "</sns:SendReinvite>";
    post_server_message(reinvite);
}

// The end of a port, with the conference mixers that are left and their
// members, so that a test sees a conference empty out and its mixer go.
// The server side posts it once the port is released; the count is taken
// when the message is handled, so ports that end close together may show
// the same. Call control then takes the message as it always does.
void report_dialog_end(const str& body) {
    str port;
    read_bus_fields(body, {{"Call-ID", port}});
    int mixers = 0, members = 0;
    {
        mutex_hold hold(srv_run_mutex, "report_dialog_end", __LINE__);
        for (const auto& [number, mixer] : confmixs) {
            mixers++;
            members += static_cast<int>(mixer.members.size());
        }
    }
    log_line(log_general, level_event, "Test driver: port %s ended, %d conference mixers with %d members", &port,
             mixers, members);
    ::on_dialog_end(body);
}

// The stand-in's callers are strangers by design: a caller that is no
// account and comes from no trunk, which the system challenges by a
// password nobody has, reaches the stand-in unchallenged, as its tests of
// the dialog engine need. Every other caller gets the system's policy.
template <typename Body>
void stand_in_policy(const Body& body) {
    dialog_policy_args args = dialog_policy_question(body);
    int account = 0, domain = 0;
    if (args.trunk.empty() && !find_user_by_uri(args.from, account, domain)) {
        post_set_dialog_policy({.call_id = args.callid, .trunk = true, .sip_id = args.sip_id});
        return;
    }
    decide_dialog_policy(args);
}

void stand_in_policy_text(const str& body) { stand_in_policy(body); }

}  // namespace

void install_test_call_driver() {
    const char* on = std::getenv("TARVELO_TEST_CALLS");
    if (!on || str(on) != "1") return;
    log_line(log_general, level_notice, str("Test call driver active"));
    set_ctrl_handler("GetDialogPolicy", stand_in_policy_text);
    set_ctrl_values_handler("GetDialogPolicy", stand_in_policy<bus_values>);
    set_ctrl_handler("GetDialogState", on_get_dialog_state);
    set_ctrl_handler("UpdateCID", on_update_cid);
    set_ctrl_handler("DialogResponse", on_dialog_response);
    set_ctrl_handler("DialogHangup", on_dialog_hangup);
    set_ctrl_handler("DialogRefer", on_dialog_refer);
    set_ctrl_handler("DialogEND", report_dialog_end);
}
