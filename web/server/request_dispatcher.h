// The single entry of the web server for one complete HTTP request.
// Control side, with ctrl_run_mutex held.
#pragma once

#include "core/str.h"

class http_connection;

void handle_http_request(http_connection& connection, const str& request);
