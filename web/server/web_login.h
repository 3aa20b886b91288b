// The first steps of a login: the login-level session that every stranger
// gets, and the administrator's session of a trusted address. Control side.
#pragma once

#include "web/server/web_routes.h"

// A new login-level session (60 s) and a redirect to "login.htm".
bool start_login_session(http_connection& connection, web_request& request);
// For a peer listed in pw_trusted: an administrator session and a redirect
// to the page asked for; false for any other peer.
bool login_trusted_administrator(http_connection& connection, web_request& request);
