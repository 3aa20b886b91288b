// The SOAP API: answers the SOAP body of one web request for the session it
// came with (a session of its own for a trusted address without one).
// Control side, with ctrl_run_mutex held.
#pragma once

#include "core/str.h"

struct http_session;

// Sets the status code, the reason text and the answer body; every request
// element of the Body is carried out in turn and the last one's answer
// stands. A body that is no envelope gives 500 "Not Implemented"; elements
// of no known name leave the three results as the caller set them.
void handle_soap_request(http_session& session, const str& body, int& status, str& reason, str& answer);
// The same, carrying out only request elements of the allowed name
// (compared without regard to case); the web client's call-control action
// passes the one request it offers.
void handle_soap_request_for(http_session& session, const str& body, int& status, str& reason, str& answer,
                             const str& allowed);
// The AJAX action "csta" of the web pages: the system administrator's
// session runs the one named request like the SOAP entry; any other session
// only for its own account (its phone places and picks up the calls, and it
// clears only a call that one of its legs is in).
void handle_web_csta_request(http_session& session, const str& command, const str& body, int& status, str& reason,
                             str& answer);
