// The handlers of SetDialogTimeout and ClearDialogTimeout: a command for a
// port that serves another call by now is left alone. Under srv_run_mutex.
#include "callport/port_dialog_response_handlers.h"

#include "bus/bus.h"
#include "callport/call_port_dialog.h"
#include "callport/port_dialog_policy_handlers.h"
#include "core/log_helpers.h"

namespace {

// Body: the message's text, or its values handed across.
template <typename Body>
void set_dialog_timeout_of(const Body& body) {
    str call_id, name, argument, expires, sip_id;
    bool armed = false;
    read_bus_fields(
        body, {{"CallID", call_id}, {"Arg1", name}, {"Arg2", argument}, {"Expires", expires}, {"SIP-ID", sip_id}});
    int port = command_port(call_id, sip_id, "SetDialogTimeout");
    if (port < 0) return;
    if (expires.empty()) {
        clear_dialog_timeout(port, name);
        return;
    }
    int delay = 0;
    armed = bus_number(expires, delay);
    if (!armed) {
        log_line(log_sip, level_notice, "Call port %d: timer %s not armed, delay %s out of range", port, &name,
                 &expires);
        return;
    }
    set_dialog_timeout(port, delay, name, argument);
}

template <typename Body>
void clear_dialog_timeout_of(const Body& body) {
    str call_id, sip_id;
    read_bus_fields(body, {{"CallID", call_id}, {"SIP-ID", sip_id}});
    int port = command_port(call_id, sip_id, "ClearDialogTimeout");
    if (port < 0) return;
    clear_dialog_timers(port);
}

}  // namespace

void on_set_dialog_timeout(const str& body) { set_dialog_timeout_of(body); }
void on_clear_dialog_timeout(const str& body) { clear_dialog_timeout_of(body); }

void install_port_timer_handlers() {
    set_srv_handler("SetDialogTimeout", on_set_dialog_timeout);
    set_srv_values_handler("SetDialogTimeout", set_dialog_timeout_of<bus_values>);
    set_srv_handler("ClearDialogTimeout", on_clear_dialog_timeout);
    set_srv_values_handler("ClearDialogTimeout", clear_dialog_timeout_of<bus_values>);
}
