// The CSTA requests of one connection: cut out of its input by their
// frames, checked for the connection's application session and answered
// by name. Only the session and capability requests are served so far;
// every other request is answered serviceNotSupported. Control side,
// under ctrl_run_mutex.
#pragma once

#include "core/str.h"
#include "presence/csta_sessions.h"

// Takes every whole frame off the front of buffer and appends the answers
// to output. invalid is set when the input is no CSTA frame: the
// connection should then end.
void csta_on_input(str& buffer, str& session_id, const csta_connection_info& connection, str& output, bool& invalid);
