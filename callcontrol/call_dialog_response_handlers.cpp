// The control side of the dialog response messages: the timers call
// control sets on a port, and the handlers of DialogResponse, DialogHangup
// and DialogTimoutReport, which hand the events to call control. Under
// ctrl_run_mutex.
#include "callcontrol/call_dialog_response_handlers.h"

#include "bus/bus.h"
#include "bus/dialog_response_messages.h"
#include "callcontrol/call_dialog_policy_handlers.h"
#include "callcontrol/call_events.h"

void post_set_dialog_timeout(const str& call_id, const str& expires, const str& name, const str& argument) {
    post_set_dialog_timeout_values(
        {.call_id = call_id, .name = name, .argument = argument, .expires = expires, .sip_id = leg_sip_id(call_id)});
}

void post_clear_dialog_timeout(const str& call_id) {
    clear_dialog_timeout_args args{.call_id = call_id, .sip_id = leg_sip_id(call_id)};
    post_server_values(BUS_ENCODE("ClearDialogTimeout", CLEAR_DIALOG_TIMEOUT_FIELDS, BUS_SEND));
}

namespace {

// Body: the message's text, or its values handed across.
template <typename Body>
void dialog_response_of(const Body& body) {
    dialog_response_args args;
    struct {
        DIALOG_RESPONSE_FIELDS(BUS_FLAG_TEXT)
    } flag_texts;
    read_bus_fields(body, {DIALOG_RESPONSE_FIELDS(BUS_READ)});
    dialog_response r;
    r.call_id = args.call_id;
    r.code = args.code.to_int();
    r.explanation = args.explanation;
    r.cseq = args.cseq.to_unsigned();
    r.method = args.method;
    r.state = args.state;
    r.redirect = args.redirect;
    // Only the exact text the ports send counts.
    r.has_sdp = flag_texts.has_sdp == "true";
    r.from_port = true;
    call_on_response(r);
}

// The events' members bear the names of the messages' lists.
template <typename Body>
void dialog_hangup_of(const Body& body) {
    hangup_event args;
    read_bus_fields(body, {DIALOG_HANGUP_FIELDS(BUS_READ)});
    call_on_hangup(args);
}

template <typename Body>
void dialog_timeout_report_of(const Body& body) {
    timeout_event args;
    read_bus_fields(body, {DIALOG_TIMEOUT_REPORT_FIELDS(BUS_READ)});
    call_on_timeout(args);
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
