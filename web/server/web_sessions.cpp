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

namespace {

// A weight of an Accept-Language entry ("q=0.8") in thousandths; 1000 when
// the entry gives none, -1 when it cannot be read.
int language_weight(const str& parameters) {
    str q;
    for (int i = 0; i < 16; i++) {
        str parameter = parameters.word(i, str(";"));
        if (parameter.empty()) break;
        parameter = parameter.trim(str::lws);
        if (parameter.left(2).equals_nocase("q=")) q = parameter.substr(2);
    }
    if (q.empty()) return 1000;
    str whole = q.field(0, '.'), fraction = q.field(1, '.');
    if (!whole.is_integer() || whole.to_int() > 1 || fraction.length() > 3) return -1;
    int weight = whole.to_int() * 1000, scale = 100;
    for (int i = 0; i < fraction.length(); i++, scale /= 10) {
        int digit = fraction.at(i) - '0';
        if (digit < 0 || digit > 9) return -1;
        weight += digit * scale;
    }
    return weight > 1000 ? -1 : weight;
}

bool in_language_list(const str& list, const str& code) {
    for (int i = 0;; i++) {
        str word = list.word(i, str(" "));
        if (word.empty()) return false;
        if (word.equals_nocase(code)) return true;
    }
}

}  // namespace

str browser_web_language(const str& list, const str& accept_language) {
    str best;
    int best_weight = 0;
    for (int i = 0; i < 64; i++) {
        str entry = accept_language.word(i, str(","));
        if (entry.empty()) break;
        str tag = entry.field(0, ';').trim(str::lws), code = tag.field(0, '-').to_lower();
        int weight = language_weight(entry.fields_from(1, ';'));
        // Equal weights keep the header's order: only a higher one wins.
        if (code.empty() || code == "*" || weight <= best_weight || !in_language_list(list, code)) continue;
        best = code;
        best_weight = weight;
    }
    return best;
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
