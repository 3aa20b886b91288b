// The web sessions: one record per browser, console or program that talks
// to the web server, kept under a random 20-character id that the browser
// returns in the cookie "session". Each carries its own expiry timer on
// http_thread_queue; every request re-arms it. Control side: everything
// here runs with ctrl_run_mutex held.
#pragma once

#include <map>

#include "core/str.h"
#include "db/http_session.h"

class http_connection;

extern std::map<str, http_session> sessions;

// The session the connection is bound to; null when none (or when it was
// removed meanwhile).
http_session* bound_session(http_connection& connection);

// A new random session id of 20 characters.
str new_session_id();
// The setting session_timeout in seconds; 3600 when it is below 1.
int session_lifetime_seconds();
// Arms the session's timer to remove the session of that id after seconds.
void schedule_session_removal(http_session& session, const str& id, int seconds);
// The first word of the list that equals wanted, else the list's first
// word (empty for an empty list).
str choose_web_language(const str& list, const str& wanted);
// The language of the list that a browser's Accept-Language header
// ("de-DE,de;q=0.9,en;q=0.8") prefers: its entries by their weights (1 when
// none is given, equal weights in the header's order), each by its first
// part ("de" of "de-DE"), the first that is a word of the list; empty when
// none is, or for an empty header. A weight of 0 refuses the language.
str browser_web_language(const str& list, const str& accept_language);
// Chooses "langsel", arms the timer for the lifetime, stores a copy under
// the id (replacing one) and binds the connection to it.
void store_http_session(http_connection& connection, const http_session& session, const str& id);
void rearm_session_timer(http_connection& connection, const str& id);
// The timer callback.
void remove_http_session(const str& id);
int http_session_count();
// Attendant-console logins ("pac") among the sessions.
void count_login(const str& type);
void uncount_login(const str& type);
int console_login_count();
// "unknown" without a login, else the account's address.
str session_user_name(const http_session& session);
