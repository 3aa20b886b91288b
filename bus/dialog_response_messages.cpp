// Builders and handlers of DialogResponse, DialogHangup, DialogTimoutReport,
// SetDialogTimeout and ClearDialogTimeout. Control-side code runs under
// ctrl_run_mutex, server-side code under srv_run_mutex; a command for a
// port that serves another call by now is left alone. They go across as
// values, printed only when a queue is shown.
#include "bus/dialog_response_messages.h"

#include <utility>

#include "bus/bus.h"

void post_dialog_response(int port, int code, const str& explanation, unsigned cseq, const str& method,
                          const str& state, const str& redirect, bool has_sdp) {
    bus_values v("DialogResponse", 8);
    v.add("Call-ID", number_text(port));
    v.add("CSeq", unsigned_text(cseq));
    v.add("Code", number_text(code));
    v.add("Method", method);
    v.add("State", state);
    v.add("Redirect", redirect);
    v.add("Explanation", explanation);
    v.add("HasSdp", bool_text(has_sdp));
    post_control_values(std::move(v));
}

void post_dialog_hangup(int port, const str& reason, const str& report) {
    bus_values v("DialogHangup", 3);
    v.add("Call-ID", number_text(port));
    v.add("Reason", reason);
    v.add("Report", report);
    post_control_values(std::move(v));
}

void post_dialog_timeout_report(int port, const str& name, const str& argument) {
    bus_values v("DialogTimoutReport", 3);
    v.add("Call-ID", number_text(port));
    v.add("Arg1", name);
    v.add("Arg2", argument);
    post_control_values(std::move(v));
}
