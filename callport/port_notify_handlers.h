// The server-side handlers of the requests sent within a port's dialog.
// Under srv_run_mutex.
#pragma once

#include "core/str.h"

void on_send_refer(const str& body);

void on_send_notify_talk(const str& body);

void on_send_notify_dialog(const str& body);

void on_send_aoc(const str& body);

// Server side: a request inside the port's dialog (the port's identities
// and Call-ID), with the headers and body given; false (and a log line)
// when the port has no dialog to send it in.
bool send_in_port_dialog(int port, const str& method, const str& event, const str& content_type, const str& body,
                         const str& subscription_state);

// Enters these handlers into the dispatch tables; start-up calls it once.
void install_port_notify_handlers();
