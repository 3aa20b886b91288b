// The server-side handlers of the trunk set-up messages. Under
// srv_run_mutex.
#pragma once

#include "core/str.h"

void on_setup_trunk(const str& body);

void on_delete_trunk(const str& body);

void on_reregister_trunk(const str& body);

// Enters these handlers into the dispatch tables; start-up calls it once.
void install_trunk_message_handlers();
