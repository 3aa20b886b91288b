// Console logins and the credentials a phone or a program gives with its
// request. Control side, under ctrl_run_mutex; the failure guard pauses
// with the lock released, so sessions and rows are found again after it.
#include "web/actions/console_login.h"

#include <ctime>

#include "apps/groups/page_requests.h"
#include "core/html_text.h"
#include "core/log_helpers.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/account_settings.h"
#include "db/account_types.h"
#include "db/http_session.h"
#include "db/number_forms.h"
#include "db/tables.h"
#include "email/email_template.h"
#include "net/bytes.h"
#include "security/password_hash.h"
#include "settings/settings_registry.h"
#include "web/server/file_server.h"
#include "web/server/http_answers.h"
#include "web/server/http_connection.h"
#include "web/server/request_auth.h"
#include "web/server/web_login.h"
#include "web/server/web_sessions.h"

namespace {

constexpr int console_login_seconds = 60;
constexpr int logged_out_seconds = 5;

str argument(const std::map<str, str>& arguments, const char* name) {
    auto it = arguments.find(str(name));
    return it == arguments.end() ? str() : it->second;
}

str realm_of(const str& user) {
    int at = user.find("@");
    return at < 0 ? str() : user.substr(at + 1);
}

bool call_from(int account, const str& source, const str& destination, bool auto_answer) {
    return web_routes.click_to_dial && web_routes.click_to_dial(account, source, destination, auto_answer);
}

// A session's own account dials only on purpose: by a POST with the
// session's token, or through a link signed for the account and the
// number. Another page could otherwise make the browser of a logged-in
// user call out. A link that names a user names the session's own.
// A POST that carries the session's own token (form field or header): sent
// by the system's own page, not by a link or a form of another site that
// the browser sends with the session's cookie.
bool posted_with_token(const http_request& r, const http_session& s) {
    str token = s.get(str("token"));
    str given = argument(r.arguments, "token");
    if (given.empty()) given = get_header_value(r.headers, str("X-Tarvelo-Token"), ':', str::lws);
    return r.method == "POST" && !token.empty() && same_secret(given, token);
}

bool session_may_dial(const http_request& r, const http_session& s, int own, bool& from_form) {
    str user = argument(r.arguments, "user");
    if (!user.empty() && find_user_by_address(user, false) != own) return false;
    from_form = posted_with_token(r, s);
    if (from_form) return true;
    return click_to_dial_signature_valid(own, argument(r.arguments, "dest"), argument(r.arguments, "exp"),
                                         argument(r.arguments, "sig"), static_cast<int64_t>(std::time(nullptr)));
}

}  // namespace

bool request_credentials_match(const str& credentials, const str& user_argument, const str& web_pass) {
    if (web_pass.empty() || user_argument.empty()) return false;
    int colon = credentials.find(":");
    if (colon < 0) return false;
    str name = credentials.left(colon), password = credentials.substr(colon + 1);
    // A name without its domain stands for the whole "user" when the system
    // has only the one domain.
    int at = user_argument.find("@");
    if (!name.contains('@') && domains.size() == 1 && at >= 0 && name == user_argument.left(at)) name = user_argument;
    return same_secret(name, user_argument) && same_secret(password, web_pass);
}

bool handle_pac_login(http_connection& c, http_request& r) {
    // The credentials come from the form body only.
    std::map<str, str> form;
    if (r.method == "POST" && r.content_type == "application/x-www-form-urlencoded")
        parse_query_arguments(r.body, form);
    str typed = argument(form, "login_account"), password = argument(form, "login_password");
    // A console that asks for the page without trying any credentials gets
    // the login form; a failed attempt gets the error page.
    if (r.method == "GET" && typed.empty() && password.empty() && r.arguments.count("login_account") == 0) {
        // The form is served in the language of a login page, whether or
        // not the console brought a session along.
        str before = c.language;
        c.language = login_page_language(r);
        // A browser without a session gets a login-level one with the
        // form, as with the login page: the files the form allows (its
        // style sheet) are served to such a session only, and without one
        // they were answered with the redirect to the login page.
        if (!bound_session(c)) c.session_id = c.page_cookie = open_login_session(r);
        serve_web_file(c, str("pac_login.htm"), str(), 0, 0);
        c.page_cookie.clear();
        c.language = before;
        c.session_id.clear();
        return true;
    }
    int at = typed.find("@");
    str name = at < 0 ? typed : typed.left(at);
    str domain_text = at < 0 ? str() : typed.substr(at + 1);
    if (domain_text.empty()) domain_text = get_header_value(r.headers, str("Host"), ':', str::lws);
    int domain = find_domain(domain_text);
    int user = domain > 0 && !name.empty() ? find_user(domain, name, false, false) : 0;
    bool admitted = false;
    if (user > 0 && !password.empty()) {
        str key = user_address(user);
        wait_for_credential_guard(c, key);
        // The lock was released: the account is looked up again.
        domain = find_domain(domain_text);
        user = domain > 0 ? find_user(domain, name, false, false) : 0;
        str expected = user > 0 && is_extension(user) ? get_extension_setting(user, "web_pass") : str();
        admitted =
            user > 0 && !expected.empty() && !credentials_refused_here(c, key) && same_secret(password, expected);
        if (!admitted && user > 0) count_failed_credentials(c, key);
    }
    if (!admitted) {
        send_error_page(c, str("404 Not found"), str("Username or password are not correct"), str());
        c.session_id.clear();
        return true;
    }
    count_good_credentials(c);
    http_session s;
    s.level = level_user;
    s.set(str("lang"), account_login_language(user, r));
    s.set(str("id"), str(user, 0));
    s.set(str("domain"), str(domain, 0));
    s.set(str("login_name"), typed);
    s.set(str("type"), "pac");
    s.account = typed;
    str id = new_session_id();
    store_http_session(c, s, id);
    schedule_session_removal(sessions[id], id, console_login_seconds);
    count_login(str("pac"));
    str address = peer_address_text(c);
    log_line(log_webserver, 7, "PAC user logged in from IP address %s", &address);
    c.session_id.clear();
    send_redirect(c, str("pac_user.htm"), id);
    return true;
}

bool handle_pac_logout(http_connection& c, http_request& r) {
    http_session* s = bound_session(c);
    if (!s) return false;
    str id = c.session_id;
    serve_web_file(c, str("pac_logout.htm"), str(), 0, 0);
    s = sessions.count(id) ? &sessions[id] : nullptr;
    if (!s) {
        c.session_id.clear();
        return true;
    }
    str word = session_level_name(*s), address = peer_address_text(c);
    log_line(log_webserver, 7, "Logging out %s session %s from IP address %s", &word, &id, &address);
    str allow = s->get(str("allow")), type = s->get(str("type"));
    s->level = level_login;
    s->variables.clear();
    s->arguments.clear();
    s->set(str("lang"), login_page_language(r));
    s->set(str("langsel"), choose_web_language(ctrl_read_registry(setting::languages_web), s->get(str("lang"))));
    s->set(str("allow"), allow);
    s->set(str("type"), type);
    schedule_session_removal(*s, id, logged_out_seconds);
    c.session_id.clear();
    return true;
}

namespace {

// The account of a session that may act for it, else 0.
int session_account(http_connection& c) {
    http_session* s = bound_session(c);
    int own = s && s->level >= level_administrator && s->level < level_login ? s->get(str("id")).to_int() : 0;
    return own > 0 && users.has_row(own) ? own : 0;
}

void refuse(http_connection& c, const http_request& r) {
    send_401_basic(c, realm_of(argument(r.arguments, "user")));
    c.session_id.clear();
}

// The extension that the credentials given with the request ("user" and the
// Authorization header or the argument "auth") speak for; 0 once the 401
// answer went out.
int credentials_account(http_connection& c, http_request& r) {
    str user_argument = argument(r.arguments, "user");
    int account = user_argument.empty() ? 0 : find_user_by_address(user_argument, false);
    str authorization = get_header_value(r.headers, str("Authorization"), ':', str::lws);
    bool given = !authorization.empty() || r.arguments.count("auth") > 0;
    // Credentials in the address or in clear Basic only where nobody on the
    // way can read them.
    if (account <= 0 || !is_extension(account) || !given || !basic_credentials_allowed(c)) {
        refuse(c, r);
        return 0;
    }
    str key = user_address(account);
    wait_for_credential_guard(c, key);
    account = find_user_by_address(user_argument, false);
    str web_pass = account > 0 && is_extension(account) ? get_extension_setting(account, "web_pass") : str();
    str credentials =
        authorization.empty() ? argument(r.arguments, "auth") : base64_decode(authorization.word(1, str(" ")));
    bool match = !web_pass.empty() && !credentials_refused_here(c, key) &&
                 request_credentials_match(credentials, user_argument, web_pass);
    if (!match) {
        if (account > 0) count_failed_credentials(c, key);
        refuse(c, r);
        return 0;
    }
    count_good_credentials(c);
    return account;
}

// The steps of the pages that act for an account given with the request:
// the session's account, else the one the credentials prove. The action
// (account, normalised "dest", whether by the session) returns false when
// the request lacks what it needs: a session's request then goes on to the
// credentials, one with credentials gets the 401 answer. The answer
// (domain, account, both 0 for a session's request) goes out once the
// action has run.
template <typename Action, typename Answer>
bool act_for_account(http_connection& c, http_request& r, Action action, Answer answer) {
    str dest = argument(r.arguments, "dest");
    if (int own = session_account(c)) {
        if (action(own, normalize_number(user_domain(own), dest), true)) {
            answer(0, 0);
            c.session_id.clear();
            return true;
        }
    }
    int account = credentials_account(c, r);
    if (!account) return true;
    if (!action(account, normalize_number(user_domain(account), dest), false)) {
        refuse(c, r);
        return true;
    }
    c.session_id.clear();
    answer(user_domain(account), account);
    return true;
}

// The same, answered with the page asked for.
template <typename Action>
bool act_for_account(http_connection& c, http_request& r, Action action) {
    return act_for_account(c, r, action,
                           [&](int domain, int account) { serve_web_file(c, r.page, str(), domain, account); });
}

}  // namespace

bool handle_remote_call(http_connection& c, http_request& r) {
    str src = argument(r.arguments, "src");
    bool connect = argument(r.arguments, "connect") == "true";
    http_session* s = bound_session(c);
    return act_for_account(c, r, [&](int account, const str& destination, bool by_session) {
        if (destination.empty()) return false;
        bool from_form = false;
        if (by_session && !(s && session_may_dial(r, *s, account, from_form))) return false;
        // A session's own page asks for the phone to answer by itself; the
        // number rung first is the user's own unless the form says.
        call_from(account, src.empty() || (by_session && !from_form) ? user_name(account) : src, destination,
                  by_session || connect);
        return true;
    });
}

bool handle_play_page(http_connection& c, http_request& r) {
    str file = argument(r.arguments, "file");
    http_session* s = bound_session(c);
    bool queued = false;
    // No page of its own: the answer says whether the page was queued (the
    // log says why not), so a refused request never looks like a page.
    return act_for_account(
        c, r,
        [&](int account, const str& destination, bool by_session) {
            if (destination.empty() || file.empty()) return false;
            if (by_session && !(s && posted_with_token(r, *s))) return false;
            queued = page_request_from_web(account, user_domain(account), destination, file);
            return true;
        },
        [&](int, int) {
            if (queued)
                send_answer(c, 200, str("OK"), str("text/plain"), str("The page is queued.\r\n"));
            else
                send_error_page(c, str("403 Forbidden"), str("The page was not queued"), str());
        });
}
