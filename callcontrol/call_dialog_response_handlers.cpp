// The control side of the dialog response messages: the timers call
// control sets on a port, and the handlers of DialogResponse, DialogHangup
// and DialogTimoutReport, which hand the events to call control. Under
// ctrl_run_mutex.
#include "callcontrol/call_dialog_response_handlers.h"

#include <utility>

#include "bus/bus.h"
#include "callcontrol/call_dialog_policy_handlers.h"
#include "callcontrol/call_events.h"

void post_set_dialog_timeout(const str& call_id, const str& expires, const str& name, const str& argument) {
    bus_values v("SetDialogTimeout", 5);
    v.add("CallID", call_id);
    v.add("Arg1", name);
    v.add("Arg2", argument);
    v.add_if("Expires", expires);
    add_sip_id(v, call_id);
    post_server_values(std::move(v));
}

void post_clear_dialog_timeout(const str& call_id) {
    bus_values v("ClearDialogTimeout", 2);
    v.add("CallID", call_id);
    add_sip_id(v, call_id);
    post_server_values(std::move(v));
}

namespace {

// Body: the message's text, or its values handed across.
template <typename Body>
void dialog_response_of(const Body& body) {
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

template <typename Body>
void dialog_hangup_of(const Body& body) {
    hangup_event e;
    read_bus_fields(body, {{"Call-ID", e.call_id}, {"Reason", e.reason}, {"Report", e.report}});
    call_on_hangup(e);
}

template <typename Body>
void dialog_timeout_report_of(const Body& body) {
    timeout_event e;
    read_bus_fields(body, {{"Call-ID", e.call_id}, {"Arg1", e.arg1}, {"Arg2", e.arg2}});
    call_on_timeout(e);
}

}  // namespace

void on_dialog_response(const str& body) { dialog_response_of(body); }
void on_dialog_hangup(const str& body) { dialog_hangup_of(body); }
void on_dialog_timeout_report(const str& body) { dialog_timeout_report_of(body); }

void install_dialog_response_handlers() {
    set_ctrl_handler("DialogResponse", on_dialog_response);
    set_ctrl_values_handler("DialogResponse", dialog_response_of<bus_values>);
    set_ctrl_handler("DialogHangup", on_dialog_hangup);
    set_ctrl_values_handler("DialogHangup", dialog_hangup_of<bus_values>);
    set_ctrl_handler("DialogTimoutReport", on_dialog_timeout_report);
    set_ctrl_values_handler("DialogTimoutReport", dialog_timeout_report_of<bus_values>);
}
