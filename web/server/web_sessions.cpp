// The web sessions: the map by id, the lifetime rule, storing, re-arming and
// removing sessions, and the console login count. Control side: everything
// runs with ctrl_run_mutex held, the expiry callbacks included.
#include "web/server/web_sessions.h"

#include "core/log.h"
#include "core/str_format.h"
#include "core/timer.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/tables.h"
#include "net/bytes.h"
#include "settings/settings_registry.h"
#include "web/server/http_connection.h"

std::map<str, http_session> sessions;

namespace {

constexpr int default_lifetime_seconds = 3600;
constexpr int session_token_length = 20;
int console_logins = 0;

// Leading blanks skipped, then the digits up to the first non-digit; 0
// when there are none.
int leading_number(const str& text) {
    int i = 0;
    while (i < text.length() && (text.at(i) == ' ' || text.at(i) == '\t')) i++;
    int64_t value = 0;
    for (; i < text.length() && text.at(i) >= '0' && text.at(i) <= '9'; i++) {
        value = value * 10 + (text.at(i) - '0');
        if (value > 1000000000) return 1000000000;
    }
    return static_cast<int>(value);
}

}  // namespace

http_session* bound_session(http_connection& c) {
    if (c.session_id.empty()) return nullptr;
    auto it = sessions.find(c.session_id);
    return it == sessions.end() ? nullptr : &it->second;
}

str new_session_id() { return random_string(20); }

int session_lifetime_seconds() {
    int seconds = leading_number(ctrl_read_registry(setting::session_timeout));
    return seconds < 1 ? default_lifetime_seconds : seconds;
}

void schedule_session_removal(http_session& session, const str& id, int seconds) {
    session.expiry.callback(http_thread_queue, rtimestamp::from_seconds(seconds),
                            callback_argument(remove_http_session, id));
}

str choose_web_language(const str& list, const str& wanted) {
    str first = list.word(0, str(" "));
    if (wanted.empty()) return first;
    for (int i = 0;; i++) {
        str code = list.word(i, str(" "));
        if (code.empty()) break;
        if (code.equals(wanted)) return code;
    }
    return first;
}

void store_http_session(http_connection& c, const http_session& session, const str& id) {
    // A copy first: the caller may pass the very entry that is replaced.
    http_session stored = session;
    stored.set(str("langsel"),
               choose_web_language(ctrl_read_registry(setting::languages_web), stored.get(str("lang"))));
    // The form actions and AJAX calls of this session must echo the token,
    // so another site cannot make the browser act for the session.
    if (stored.get(str("token")).empty()) stored.set(str("token"), random_string(session_token_length));
    http_session& entry = sessions[id];
    entry = stored;
    schedule_session_removal(entry, id, session_lifetime_seconds());
    c.session_id = id;
}

void rearm_session_timer(http_connection& c, const str& id) {
    http_session* session = bound_session(c);
    if (session) schedule_session_removal(*session, id, session_lifetime_seconds());
}

void remove_http_session(const str& id) {
    if (log_enabled(log_webserver, 8))
        log_add_message(log_webserver, 8, str_format("Remove http session %s", &id), str());
    auto it = sessions.find(id);
    if (it == sessions.end()) return;
    uncount_login(it->second.get(str("type")));
    sessions.erase(it);
}

int http_session_count() { return static_cast<int>(sessions.size()); }

void count_login(const str& type) {
    if (type.equals("pac")) console_logins++;
}

void uncount_login(const str& type) {
    if (type.equals("pac")) console_logins--;
}

int console_login_count() { return console_logins; }

str session_user_name(const http_session& session) {
    if (session.account.empty()) return str("unknown");
    // The login keeps the account as typed: a name with its domain, a name
    // of the session's domain, or an account's row number.
    int account = 0;
    if (session.account.contains('@')) {
        account = find_user_by_address(session.account, false);
    } else {
        int domain = session.get(str("domain")).to_int();
        if (domain > 0) account = find_user(domain, session.account, false, false);
        if (account == 0 && session.account.is_integer() && users.has_row(session.account.to_int()))
            account = session.account.to_int();
    }
    str address = account > 0 ? user_address(account) : str();
    return address.empty() ? session.account : address;
}
