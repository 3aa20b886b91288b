// CSTA application sessions (ECMA-354) as CTI clients open them on their
// connection: StartApplicationSession with an account's web password,
// ResetApplicationSessionTimer, StopApplicationSession, the end of a
// session by its timer or with its connection, and the two capability
// requests with their fixed answers. Control side, under ctrl_run_mutex;
// the expiry runs on http_thread_queue, and a failed login pays its pause
// with the lock released.
#pragma once

#include <map>

#include "core/str.h"
#include "core/timer.h"

struct csta_session {
    int domain = 0;      // of the account
    str login_name;      // the userName as sent
    int user = 0;        // users row of the acting account
    int socket = -1;     // of the connection the session was started on
    int connection = 0;  // that connection's serial: events go to it alone
    timeout expiry;      // csta_remove_session when it fires
};

// The live sessions by their 20-character id.
extern std::map<str, csta_session> csta_sessions;

// What a handler knows of the connection a request came on.
struct csta_connection_info {
    int socket = -1;
    int serial = 0;
    str source;  // the peer's address bytes (failure counting)
    bool tls = false;
};

// Whether a login may come over the connection: over TLS, from the
// loopback, or elsewhere in the clear only when `csta_plain_logins` is
// "true" (the password would otherwise cross the network readable).
bool csta_login_transport_allowed(const csta_connection_info& connection);

// StartApplicationSession: on success the new id goes into session_id.
void csta_start_application_session(const str& header, const str& body, str& session_id, str& answer,
                                    const csta_connection_info& connection);
void csta_reset_session_timer(const str& header, const str& body, const str& session_id, str& answer);
void csta_stop_application_session(const str& header, const str& body, const str& session_id, str& answer);
void csta_get_switching_function_caps(const str& header, str& answer);
void csta_get_csta_features(const str& header, str& answer);

// Ends a session: its entry and its timer go.
void csta_remove_session(const str& id);
// Whether the id names a live session; logs the request otherwise.
bool csta_session_valid(const str& id, const str& request_name);
// The connection a session was started on has closed: the session ends
// with it, so that no event of it reaches a later connection.
void csta_connection_closed(const str& session_id);
// The requested duration (empty: nat_tcp), never beyond nat_tcp.
int csta_session_duration(const str& requested);
