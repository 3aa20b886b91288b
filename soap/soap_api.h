// The SOAP API: answers the SOAP body of one web request for the session it
// came with (a session of its own for a trusted address without one).
// Control side, with ctrl_run_mutex held.
#pragma once

#include "core/str.h"

struct http_session;

// Sets the status code, the reason text and the answer body.
void handle_soap_request(http_session& session, const str& body, int& status, str& reason, str& answer);
