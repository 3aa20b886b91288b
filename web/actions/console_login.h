// The attendant console's own login and logout pages and the click-to-dial
// page with credentials given in the request. Control side, under
// ctrl_run_mutex.
#pragma once

#include "web/server/web_routes.h"

// "pac_login.htm": an account and its web password from the form body; a
// console session (60 s) and a redirect to "pac_user.htm", else 404.
bool handle_pac_login(http_connection& connection, http_request& request);
// "pac_logout.htm": the page, then the session falls back to the login level
// and ends after 5 seconds.
bool handle_pac_logout(http_connection& connection, http_request& request);
// "remote_call.htm" and "pac_remote_call.htm": a call from the account's
// phone to "dest", for the account's session (by a POST with its token, or
// a link signed for the account and "dest") or for credentials given with
// the request (over HTTPS or from loopback only); else 401.
bool handle_remote_call(http_connection& connection, http_request& request);
// "playpage.wav": the file "file" of the account's own recordings paged to
// the paging account "dest", for the same session or credentials as
// handle_remote_call; else 401.
bool handle_play_page(http_connection& connection, http_request& request);
// The credentials given with a request ("user" and the Authorization
// header, else the argument "auth") speak for the extension: the text must
// be the "user" argument, ":" and the extension's web password.
bool request_credentials_match(const str& credentials, const str& user_argument, const str& web_pass);
