// The server-side handler of SendReinvite: the port of a connected bridge
// offers its media again. Under srv_run_mutex.
#include "callport/port_dialog_event_handlers.h"

#include "bus/bus.h"
#include "callport/call_port_dialog.h"
#include "callport/call_ports.h"

void on_send_reinvite(const str& body) {
    str call_id;
    read_bus_fields(body, {{"CallID", call_id}});
    int port = lookup_index(call_id);
    if (!is_call_port(port) || !bridge_is_connected(port)) return;
    refresh_peer_port(port);
    send_reinvite(port);
}

void on_send_hold(const str& body) {
    str call_id, hold;
    read_bus_fields(body, {{"CallID", call_id}, {"Hold", hold}});
    int port = lookup_index(call_id);
    if (is_call_port(port)) send_hold(port, hold == "true");
}

void install_port_event_handlers() {
    set_srv_handler("SendReinvite", on_send_reinvite);
    set_srv_handler("SendHold", on_send_hold);
}
