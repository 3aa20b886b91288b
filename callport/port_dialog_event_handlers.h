// The server-side handler of SendReinvite. Under srv_run_mutex.
#pragma once

#include "core/str.h"

void on_send_reinvite(const str& body);
// SendHold: the system holds the port's phone or takes it up again.
void on_send_hold(const str& body);

// Enters these handlers into the dispatch tables; start-up calls it once.
void install_port_event_handlers();
