// The handler of SetPassword. Under srv_run_mutex.
#pragma once

#include "core/str.h"

void on_set_password(const str& body);

// Enters these handlers into the dispatch tables; start-up calls it once.
void install_registration_password_handler();
