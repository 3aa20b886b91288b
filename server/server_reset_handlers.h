// The handler of Reset: the server side drops its call, registration and
// trunk state. Under srv_run_mutex.
#pragma once

#include "core/str.h"

// Server side: the handler; the body is ignored.
void on_reset(const str& body);

// Enters these handlers into the dispatch tables; start-up calls it once.
void install_server_reset_handlers();
