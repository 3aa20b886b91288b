// Builders and handlers of DialogResponse, DialogHangup, DialogTimoutReport,
// SetDialogTimeout and ClearDialogTimeout. Control-side code runs under
// ctrl_run_mutex, server-side code under srv_run_mutex; a command for a
// port that serves another call by now is left alone.
#include "bus/dialog_response_messages.h"

#include "bus/bus.h"
#include "bus/dialog_policy_messages.h"
#include "callcontrol/call_events.h"
#include "callport/call_port_dialog.h"
#include "core/log.h"
#include "core/str_format.h"
#include "server/log_helpers.h"

// ---- server-side builders --------------------------------------------------------

void post_dialog_response(int port, int code, const str& explanation, unsigned cseq, const str& method,
                          const str& state, const str& redirect, bool has_sdp) {
    str body("<sns:DialogResponse>");
    append_bus_element(body, "Call-ID", number_text(port));
    append_bus_element(body, "CSeq", unsigned_text(cseq));
    append_bus_element(body, "Code", number_text(code));
    append_bus_element(body, "Method", method);
    append_bus_element(body, "State", state);
    append_bus_element(body, "Redirect", redirect);
    append_bus_element(body, "Explanation", explanation);
    append_bus_element(body, "HasSdp", bool_text(has_sdp));
    body += "</sns:DialogResponse>";
    post_control_message(body);
}

void post_dialog_hangup(int port, const str& reason, const str& report) {
    str body("<sns:DialogHangup>");
    append_bus_element(body, "Call-ID", number_text(port));
    append_bus_element(body, "Reason", reason);
    append_bus_element(body, "Report", report);
    body += "</sns:DialogHangup>";
    post_control_message(body);
}

void post_dialog_timeout_report(int port, const str& name, const str& argument) {
    str body("<sns:DialogTimoutReport>");
    append_bus_element(body, "Call-ID", number_text(port));
    append_bus_element(body, "Arg1", name);
    append_bus_element(body, "Arg2", argument);
    body += "</sns:DialogTimoutReport>";
    post_control_message(body);
}

// ---- control-side builders --------------------------------------------------------

void post_set_dialog_timeout(const str& call_id, const str& expires, const str& name, const str& argument) {
    str body("<sns:SetDialogTimeout>");
    append_bus_element(body, "CallID", call_id);
    append_bus_element(body, "Arg1", name);
    append_bus_element(body, "Arg2", argument);
    append_bus_element_if(body, "Expires", expires);
    append_sip_id(body, call_id);
    body += "</sns:SetDialogTimeout>";
    post_server_message(body);
}

void post_clear_dialog_timeout(const str& call_id) {
    str body("<sns:ClearDialogTimeout>");
    append_bus_element(body, "CallID", call_id);
    append_sip_id(body, call_id);
    body += "</sns:ClearDialogTimeout>";
    post_server_message(body);
}

// ---- control-side handlers --------------------------------------------------------

void soap_dialog_response(const str& body) {
    dialog_response r;
    str code, cseq, has_sdp;
    read_bus_fields(body, {{str("Call-ID"), r.call_id},
                           {str("CSeq"), cseq},
                           {str("Code"), code},
                           {str("Method"), r.method},
                           {str("State"), r.state},
                           {str("Redirect"), r.redirect},
                           {str("Explanation"), r.explanation},
                           {str("HasSdp"), has_sdp}});
    r.code = code.to_int();
    r.cseq = cseq.to_unsigned();
    r.has_sdp = has_sdp == "true";
    call_on_response(r);
}

void soap_dialog_hangup(const str& body) {
    hangup_event e;
    read_bus_fields(body, {{str("Call-ID"), e.call_id}, {str("Reason"), e.reason}, {str("Report"), e.report}});
    call_on_hangup(e);
}

void soap_dialog_timeout_report(const str& body) {
    timeout_event e;
    read_bus_fields(body, {{str("Call-ID"), e.call_id}, {str("Arg1"), e.arg1}, {str("Arg2"), e.arg2}});
    call_on_timeout(e);
}

// ---- server-side handlers ---------------------------------------------------------

void soap_set_dialog_timeout(const str& body) {
    str call_id, name, argument, expires, sip_id;
    bool armed = false;
    read_bus_fields(body, {{str("CallID"), call_id},
                           {str("Arg1"), name},
                           {str("Arg2"), argument},
                           {str("Expires"), expires},
                           {str("SIP-ID"), sip_id}});
    int port = command_port(call_id, sip_id, "SetDialogTimeout");
    if (port < 0) return;
    if (expires.empty()) {
        clear_dialog_timeout(port, name);
        return;
    }
    int delay = 0;
    armed = bus_number(expires, delay);
    if (!armed) {
        log_line(log_sip, 3, "Call port %d: timer %s not armed, delay %s out of range", port, &name, &expires);
        return;
    }
    set_dialog_timeout(port, delay, name, argument);
}

void soap_clear_dialog_timeout(const str& body) {
    str call_id, sip_id;
    read_bus_fields(body, {{str("CallID"), call_id}, {str("SIP-ID"), sip_id}});
    int port = command_port(call_id, sip_id, "ClearDialogTimeout");
    if (port < 0) return;
    clear_dialog_timers(port);
}

void install_dialog_response_handlers() {
    set_ctrl_handler("DialogResponse", soap_dialog_response);
    set_ctrl_handler("DialogHangup", soap_dialog_hangup);
    set_ctrl_handler("DialogTimoutReport", soap_dialog_timeout_report);
    set_srv_handler("SetDialogTimeout", soap_set_dialog_timeout);
    set_srv_handler("ClearDialogTimeout", soap_clear_dialog_timeout);
}
