// The record of a web or API client's session: its login level and its map
// of session variables, through which the account and domain operations
// read their requests and leave their results. It lives with those
// operations, which the start-up and the domain import run as well as the
// web; the web server keeps its sessions in records of this type.
#pragma once

#include <map>
#include <set>

#include "core/clock.h"
#include "core/str.h"
#include "core/timer.h"
#include "db/notification_content.h"
#include "db/session_level.h"

struct http_session {
    int level = level_login;  // a session_level
    str account;              // the account as typed at login; empty before
    str page;                 // the page most recently asked for
    std::map<str, str> variables;
    // The arguments of the request being answered.
    std::map<str, str> arguments;
    // Removes the session when it fires; copying a session copies its
    // schedule, so the stored copy's timer runs and the local one's ends
    // with it.
    timeout expiry;
    std::set<int> watched_accounts;  // accounts the console feeds report
    rtimestamp full_answer_time;     // the console feed's last full answer
    rtimestamp poll_time;            // the console feed's last answer
    // The changes a long-polling client has still to fetch; copied with the
    // session.
    notification_content notifications;

    // The variable's value; empty when it is not set (nothing is added).
    str get(const str& name) const {
        auto it = variables.find(name);
        return it == variables.end() ? str() : it->second;
    }
    void set(const str& name, const str& value) { variables[name] = value; }
    void erase(const str& name) { variables.erase(name); }
    bool has(const str& name) const { return variables.count(name) != 0; }
};

inline str session_level_name(const http_session& session) {
    switch (session.level) {
    case level_administrator: return str("administrator");
    case level_domain: return str("domain");
    case level_user: return str("user");
    case level_console: return str("console");
    case level_login: return str("login");
    default: return str("unknown");
    }
}
