// The control-side handler of UpdateCID. Under ctrl_run_mutex.
#pragma once

#include "core/str.h"

void on_update_cid(const str& body);

// Enters these handlers into the dispatch tables; start-up calls it once.
void install_dialog_start_handlers();
