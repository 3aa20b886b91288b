// The server-side handler of SendReinvite: the port of a connected bridge
// offers its media again. Under srv_run_mutex.
#include "callport/port_dialog_event_handlers.h"

#include "bus/bus.h"
#include "bus/dialog_event_messages.h"
#include "callport/call_port_dialog.h"
#include "callport/call_ports.h"

void on_send_reinvite(const str& body) {
    send_reinvite_args args;
    read_bus_fields(body, {SEND_REINVITE_FIELDS(BUS_READ)});
    int port = lookup_index(args.call_id);
    if (!is_call_port(port) || !bridge_is_connected(port)) return;
    refresh_peer_port(port);
    send_reinvite(port);
}

void on_send_hold(const str& body) {
    send_hold_args args;
    BUS_READ_WITH_FLAGS(body, SEND_HOLD_FIELDS, BUS_TAKE_EXACT_FLAG);
    int port = lookup_index(args.call_id);
    if (is_call_port(port)) send_hold(port, args.hold);
}

void install_port_event_handlers() {
    set_srv_handler("SendReinvite", on_send_reinvite);
    set_srv_handler("SendHold", on_send_hold);
}
