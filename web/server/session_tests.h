// The session-level tests of the dispatcher, the form actions and the
// template condition "root". Control side, under ctrl_run_mutex.
#pragma once

#include "db/http_session.h"
#include "db/session_level.h"
#include "web/server/web_sessions.h"

// The connection has a session of the system administrator.
inline bool is_admin_session(http_connection& connection) {
    http_session* s = bound_session(connection);
    return s && s->level == level_administrator;
}

// The session is one of the system or a domain administrator.
inline bool is_admin_or_domain_session(const http_session& s) {
    return s.level == level_administrator || s.level == level_domain;
}
