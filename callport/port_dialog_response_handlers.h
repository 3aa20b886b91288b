// The server-side handlers of the dialog timer messages. Under
// srv_run_mutex.
#pragma once

#include "core/str.h"

void on_set_dialog_timeout(const str& body);

void on_clear_dialog_timeout(const str& body);

// Enters these handlers into the dispatch tables; start-up calls it once.
void install_port_timer_handlers();
