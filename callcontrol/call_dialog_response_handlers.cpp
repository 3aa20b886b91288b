// The control side of the dialog response messages: the timers call
// control sets on a port, and the handlers of DialogResponse, DialogHangup
// and DialogTimoutReport, which hand the events to call control. Under
// ctrl_run_mutex.
#include "callcontrol/call_dialog_response_handlers.h"

#include "bus/bus.h"
#include "callcontrol/call_dialog_policy_handlers.h"
#include "callcontrol/call_events.h"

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

void on_dialog_response(const str& body) {
    dialog_response r;
    str code, cseq, has_sdp;
    read_bus_fields(body, {{"Call-ID", r.call_id},
                           {"CSeq", cseq},
                           {"Code", code},
                           {"Method", r.method},
                           {"State", r.state},
                           {"Redirect", r.redirect},
                           {"Explanation", r.explanation},
                           {"HasSdp", has_sdp}});
    r.code = code.to_int();
    r.cseq = cseq.to_unsigned();
    r.has_sdp = has_sdp == "true";
    r.from_port = true;
    call_on_response(r);
}

void on_dialog_hangup(const str& body) {
    hangup_event e;
    read_bus_fields(body, {{"Call-ID", e.call_id}, {"Reason", e.reason}, {"Report", e.report}});
    call_on_hangup(e);
}

void on_dialog_timeout_report(const str& body) {
    timeout_event e;
    read_bus_fields(body, {{"Call-ID", e.call_id}, {"Arg1", e.arg1}, {"Arg2", e.arg2}});
    call_on_timeout(e);
}

void install_dialog_response_handlers() {
    set_ctrl_handler("DialogResponse", on_dialog_response);
    set_ctrl_handler("DialogHangup", on_dialog_hangup);
    set_ctrl_handler("DialogTimoutReport", on_dialog_timeout_report);
}
