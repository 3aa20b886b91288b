// The first steps of a login: the login-level session that every stranger
// gets, the administrator's session of a trusted address, the return of a
// session to the login level and a page fetched with credentials given in
// the request. Control side.
#pragma once

#include "web/server/web_routes.h"

// One line of the setting pw_trusted (lines end at CR, LF, CRLF or LFCR)
// equals the address text (IPv6 in brackets).
bool is_trusted_web_address(const str& address);
// The language a browser asks for: the request's argument "lang" when it
// names a language of the dictionary (setting languages_web), else the one
// its Accept-Language header prefers; empty when neither does.
str browser_language(const http_request& request);
// The language of a login page: the browser's, else that of the domain
// the Host header names, else the system's.
str login_page_language(const http_request& request);
// The language of an account's pages when the login chose none: the
// account's own, else the browser's, else its domain's or the system's.
str account_login_language(int account, const http_request& request);
// A new login-level session (60 s) in the login page's language; its id.
str open_login_session(const http_request& request);
// A new login-level session (open_login_session) and a redirect to
// "login.htm".
bool start_login_session(http_connection& connection, http_request& request);
// For a peer listed in pw_trusted: an administrator session and a redirect
// to the page asked for; false for any other peer.
bool login_trusted_administrator(http_connection& connection, http_request& request);
// The session back at level 4 with only "langsel" and "wrong_password"
// kept; arguments and timer stay.
void return_to_login_level(http_session& session);
// A page for Basic credentials or a client certificate given with the
// request (argument "auth" = "basic"): the page served in a session of the
// account for this one request, else 401.
bool handle_basic_access(http_connection& connection, http_request& request);
// "post.htm" without a session: a script's one form action with the
// administrator's credentials in the arguments "user" and "pass" and the
// page in "file". Taken only over TLS or from loopback, by POST for an
// action; a wrong password counts and pauses like one typed in the login
// form. The action and the page run in a session of this request alone.
bool handle_post_command(http_connection& connection, http_request& request);
// The login page of a login-level session: the files its "allow" list
// names, else the login form (credentials from the form body only).
bool handle_login_page(http_connection& connection, http_request& request);
// A remembered login in the cookie re-creates its session under the same
// id; the request goes on in every case (false).
bool restore_session_from_cookie(http_connection& connection, http_request& request);
// Ends the session (its remembered token too) and starts a new login session.
bool handle_logout(http_connection& connection, http_request& request);
