// The handlers of SetDialogTimeout and ClearDialogTimeout: a command for a
// port that serves another call by now is left alone. Under srv_run_mutex.
#include "callport/port_dialog_response_handlers.h"

#include "bus/bus.h"
#include "bus/dialog_response_messages.h"
#include "callport/call_port_dialog.h"
#include "callport/port_dialog_policy_handlers.h"
#include "core/log_helpers.h"

namespace {

// Body: the message's text, or its values handed across.
template <typename Body>
void set_dialog_timeout_of(const Body& body) {
    set_dialog_timeout_args args;
    read_bus_fields(body, {SET_DIALOG_TIMEOUT_FIELDS(BUS_READ)});
    int port = command_port(args.call_id, args.sip_id, "SetDialogTimeout");
    if (port < 0) return;
    if (args.expires.empty()) {
        clear_dialog_timeout(port, args.name);
        return;
    }
    int delay = 0;
    if (!bus_number(args.expires, delay)) {
        log_line(log_sip, level_notice, "Call port %d: timer %s not armed, delay %s out of range", port, &args.name,
                 &args.expires);
        return;
    }
    set_dialog_timeout(port, delay, args.name, args.argument);
}

template <typename Body>
void clear_dialog_timeout_of(const Body& body) {
    clear_dialog_timeout_args args;
    read_bus_fields(body, {CLEAR_DIALOG_TIMEOUT_FIELDS(BUS_READ)});
    int port = command_port(args.call_id, args.sip_id, "ClearDialogTimeout");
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
