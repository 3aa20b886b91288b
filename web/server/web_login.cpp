// The first steps of a login: the login-level session of a stranger, the
// administrator session of a trusted address, the fall back to the login
// level and the one-request session of credentials given with a request.
// Control side, under ctrl_run_mutex; a redirect pauses with the lock
// released, so nothing here uses a session after one.
#include "web/server/web_login.h"

#include "core/log_helpers.h"
#include "core/syslog_client.h"
#include "db/account_identity.h"
#include "db/http_session.h"
#include "db/tables.h"
#include "settings/branding.h"
#include "settings/settings_registry.h"
#include "web/server/file_server.h"
#include "web/server/http_answers.h"
#include "web/server/http_connection.h"
#include "web/server/request_auth.h"
#include "web/server/web_sessions.h"

namespace {

constexpr int login_session_seconds = 60;

}  // namespace

bool is_trusted_web_address(const str& address) {
    str list = ctrl_read_registry(setting::pw_trusted);
    for (int i = 0;; i++) {
        str line = list.word(i, str("\r\n"));
        if (line.empty()) return false;
        if (line == address) return true;
    }
}

bool start_login_session(http_connection& c, http_request&) {
    str id = new_session_id();
    http_session session;
    session.level = level_login;
    session.set(str("lang"), system_web_language());
    session.set(str("langsel"),
                choose_web_language(ctrl_read_registry(setting::languages_web), session.get(str("lang"))));
    http_session& stored = sessions[id] = session;
    schedule_session_removal(stored, id, login_session_seconds);
    c.session_id.clear();
    send_redirect(c, str("login.htm"), id);
    return true;
}

bool login_trusted_administrator(http_connection& c, http_request& r) {
    str address = peer_address_text(c);
    if (!is_trusted_web_address(address)) return false;
    http_session session;
    session.level = level_administrator;
    session.set(str("lang"), system_web_language());
    session.set(str("admin"), str("true"));
    if (domains.size() == 1) session.set(str("domain"), str(domains.first_row(), 0));
    str id = new_session_id();
    write_system_log(str("Administrator logged in from ") + address);
    session.set(str("ip"), address);
    log_line(log_webserver, level_always, "Administrator logged in from IP address %s", &address);
    store_http_session(c, session, id);
    // The root path has become "login.htm" by now: a trusted administrator
    // starts on the system's index page instead.
    str page = r.page.empty() || r.page == "login.htm" ? str("reg_index.htm") : r.page;
    send_redirect(c, page, id);
    return true;
}

void return_to_login_level(http_session& session) {
    session.level = level_login;
    str language = session.get(str("langsel")), wrong = session.get(str("wrong_password"));
    bool had_language = session.has(str("langsel")), had_wrong = session.has(str("wrong_password"));
    session.variables.clear();
    if (had_language) session.set(str("langsel"), language);
    if (had_wrong) session.set(str("wrong_password"), wrong);
}

bool handle_basic_access(http_connection& c, http_request& r) {
    str authorization = get_header_value(r.headers, str("Authorization"), ':', str::lws);
    auto given = r.arguments.find(str("authorization"));
    if (authorization.empty() && given != r.arguments.end() && !given->second.empty())
        authorization = str("Basic ") + given->second;
    int user = 0, domain = 0;
    if (authorization.empty() || !authenticate_request(c, r.headers, authorization, user, domain)) {
        send_401_basic(c, product_string(setting::app_product));
        log_line(log_tftp, level_trace, str("No Auth: Challenge the sender"));
        return true;
    }
    str id = new_session_id();
    http_session session;
    session.level = level_user;
    session.set(str("lang"), user_web_language(user));
    session.set(str("id"), str(user, 0));
    session.set(str("langsel"),
                choose_web_language(ctrl_read_registry(setting::languages_web), session.get(str("lang"))));
    // For this one request only: no timer.
    http_session& stored = sessions[id] = session;
    c.session_id = id;
    str target = r.text.line(0).field(1, ' ');
    stored.set(str("filename"), target.trim_left('/'));
    stored.set(str("host"), get_header_value(r.headers, str("Host"), ':', str::lws));
    stored.set(str("scheme"), str(c.tls_flag ? "https://" : "http://"));
    stored.set(str("user"), str(user, 0));
    stored.set(str("domain"), str(domain, 0));
    stored.set(str("ext"), users.get(user, str("id")));
    stored.arguments = r.arguments;
    serve_web_file(c, r.page, str(), 0, 0);
    // A page that began a push stream asks for more with this session.
    auto entry = sessions.find(id);
    if (entry != sessions.end() && entry->second.get(str("boundary")).empty()) sessions.erase(entry);
    c.session_id.clear();
    return true;
}
