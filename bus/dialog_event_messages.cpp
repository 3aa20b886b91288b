// Builders and handlers of DialogHold, DialogRefer, DialogDTMF, DialogEOF,
// DialogRec, CMC and SendReinvite. Server-side builders run where the port
// saw the event, under srv_run_mutex; control-side handlers under
// ctrl_run_mutex hand the events to call control.
#include "bus/dialog_event_messages.h"

#include "bus/bus.h"

namespace {

void post_port_event(const char* message, int port, const char* element, const str& value) {
    str body = str("<sns:") + str(message) + str(">");
    append_bus_element(body, "Call-ID", number_text(port));
    append_bus_element(body, element, value);
    body += str("</sns:") + str(message) + str(">");
    post_control_message(body);
}

}  // namespace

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

void post_send_hold(const str& call_id, bool hold) {
    str body("<sns:SendHold>");
    append_bus_element(body, "CallID", call_id);
    append_bus_element(body, "Hold", str(hold ? "true" : "false"));
    body += "</sns:SendHold>";
    post_server_message(body);
}

void post_send_reinvite(const str& call_id) {
    str body("<sns:SendReinvite>");
    append_bus_element(body, "CallID", call_id);
    body += "</sns:SendReinvite>";
    post_server_message(body);
}
