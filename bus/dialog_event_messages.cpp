// Builders and handlers of DialogHold, DialogRefer, DialogDTMF, DialogEOF,
// DialogRec, CMC and SendReinvite. Server-side builders run where the port
// saw the event, under srv_run_mutex; control-side handlers under
// ctrl_run_mutex hand the events to call control.
#include "bus/dialog_event_messages.h"

#include "bus/bus.h"
#include "bus/dialog_policy_messages.h"
#include "callcontrol/call_events.h"
#include "callport/call_port_dialog.h"
#include "core/log.h"
#include "core/str_format.h"
#include "db/tables.h"
#include "server/log_helpers.h"

namespace {

void post_port_event(const char* message, int port, const char* element, const str& value) {
    str body = str("<sns:") + str(message) + str(">");
    append_bus_element(body, "Call-ID", number_text(port));
    append_bus_element(body, element, value);
    body += str("</sns:") + str(message) + str(">");
    post_control_message(body);
}

}  // namespace

// ---- server-side builders --------------------------------------------------------

void post_dialog_hold(int port, const str& state) { post_port_event("DialogHold", port, "State", state); }

void post_dialog_refer(int port, const str& refer_to, const str& referred_by, const str& user_agent) {
    str body("<sns:DialogRefer>");
    append_bus_element(body, "Call-ID", number_text(port));
    append_bus_element(body, "ReferTo", refer_to);
    append_bus_element(body, "ReferredBy", referred_by);
    append_bus_element(body, "UserAgent", user_agent);
    body += "</sns:DialogRefer>";
    post_control_message(body);
}

void post_dialog_dtmf(int port, char key) { post_port_event("DialogDTMF", port, "DTMF", str(key, 1)); }

void post_dialog_eof(int port, const str& file) { post_port_event("DialogEOF", port, "File", file); }

void post_dialog_rec(int port, const str& state) { post_port_event("DialogRec", port, "State", state); }

void post_cmc(int port, const str& code) { post_port_event("CMC", port, "Cmc", code); }

// ---- control-side builder ---------------------------------------------------------

void post_send_reinvite(const str& call_id) {
    str body("<sns:SendReinvite>");
    append_bus_element(body, "CallID", call_id);
    body += "</sns:SendReinvite>";
    post_server_message(body);
}

// ---- control-side handlers --------------------------------------------------------

void soap_dialog_hold(const str& body) {
    hold_request r;
    read_bus_fields(body, {{str("Call-ID"), r.call_id}, {str("State"), r.state}});
    call_on_hold(r);
}

void soap_dialog_refer(const str& body) {
    refer_event e;
    read_bus_fields(body, {{str("Call-ID"), e.call_id},
                           {str("ReferTo"), e.refer_to},
                           {str("ReferredBy"), e.referred_by},
                           {str("UserAgent"), e.user_agent}});
    call_on_refer(e);
}

void soap_dialog_dtmf(const str& body) {
    key_event e;
    read_bus_fields(body, {{str("Call-ID"), e.call_id}, {str("DTMF"), e.dtmf}});
    call_on_dtmf(e);
}

void soap_dialog_eof(const str& body) {
    eof_event e;
    read_bus_fields(body, {{str("Call-ID"), e.call_id}, {str("File"), e.file}});
    call_on_eof(e);
}

void soap_dialog_rec(const str& body) {
    str call_id, state;
    read_bus_fields(body, {{str("Call-ID"), call_id}, {str("State"), state}});
    log_line(log_soap, 6, "Turn recording %s", &state);
    set_leg_recording(call_id, state);
}

void soap_cmc(const str& body) {
    str call_id, code;
    read_bus_fields(body, {{str("Call-ID"), call_id}, {str("Cmc"), code}});
    int leg = call_id.empty() ? 0 : legs.find(str("id"), call_id);
    if (!leg) return;
    int call_object = legs.get(leg, str("ref")).to_int();
    if (call_object == 0) return;
    // Only the phone of one of the system's extensions sets a client code.
    if (!leg_of_extension(leg)) return;
    set_call_cmc(call_object, code);
}

// ---- server-side handler ----------------------------------------------------------

void soap_send_reinvite(const str& body) {
    str call_id;
    read_bus_fields(body, {{str("CallID"), call_id}});
    int port = lookup_index(call_id);
    if (port < 0 || port > 511 || !bridge_is_connected(port)) return;
    refresh_peer_port(port);
    send_reinvite(port);
}

void install_dialog_event_handlers() {
    set_ctrl_handler("DialogHold", soap_dialog_hold);
    set_ctrl_handler("DialogRefer", soap_dialog_refer);
    set_ctrl_handler("DialogDTMF", soap_dialog_dtmf);
    set_ctrl_handler("DialogEOF", soap_dialog_eof);
    set_ctrl_handler("DialogRec", soap_dialog_rec);
    set_ctrl_handler("CMC", soap_cmc);
    set_srv_handler("SendReinvite", soap_send_reinvite);
}
