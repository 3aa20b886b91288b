// Builders and handlers of DialogResponse, DialogHangup, DialogTimoutReport,
// SetDialogTimeout and ClearDialogTimeout. Control-side code runs under
// ctrl_run_mutex, server-side code under srv_run_mutex; a command for a
// port that serves another call by now is left alone.
#include "bus/dialog_response_messages.h"

#include "bus/bus.h"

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
