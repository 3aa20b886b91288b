// The server-side handler of SendNotify. Under srv_run_mutex.
#pragma once

#include "core/str.h"

void on_send_notify(const str& body);

// Enters these handlers into the dispatch tables; start-up calls it once.
void install_registration_notify_handler();
