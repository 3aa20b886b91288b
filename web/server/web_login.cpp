// The first steps of a login: the login-level session of a stranger, the
// administrator session of a trusted address, the fall back to the login
// level and the one-request session of credentials given with a request.
// Control side, under ctrl_run_mutex; a redirect pauses with the lock
// released, so nothing here uses a session after one.
#include "web/server/web_login.h"

#include "apps/starcode/star_codes.h"
#include "core/html_text.h"
#include "core/log_helpers.h"
#include "core/syslog_client.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/account_settings.h"
#include "db/account_types.h"
#include "db/extension_settings.h"
#include "db/http_session.h"
#include "db/tables.h"
#include "security/password_hash.h"
#include "settings/branding.h"
#include "settings/settings_registry.h"
#include "sip/sip_syntax.h"
#include "web/server/file_server.h"
#include "web/server/http_answers.h"
#include "web/server/http_connection.h"
#include "web/server/login_checks.h"
#include "web/server/remembered_logins.h"
#include "web/server/request_auth.h"
#include "web/server/web_routes.h"
#include "web/server/web_sessions.h"
#include "webfiles/web_file_store.h"

namespace {

constexpr int login_session_seconds = 60;

str argument_of(const std::map<str, str>& arguments, const char* name) {
    auto it = arguments.find(str(name));
    return it == arguments.end() ? str() : it->second;
}

// The columns a phone key or a phone menu may set for its own account
// with Basic credentials: the account's own call settings and the names,
// e-mail address and cell phone its user edits on his own pages, never its
// rights, passwords or dial plan, which only an administrator changes.
bool user_may_set_column(const str& column) {
    for (const char* name :
         {"dnd", "cfa", "cfb", "cfn", "cfn_timeout", "cfd", "cw", "avail", "presence", "wakeup", "agent_login",
          "block_cid", "anonymous", "first_name", "display_name", "email_address", "cell_dis", "cell_hunt"})
        if (column == name) return true;
    return false;
}

}  // namespace

bool is_trusted_web_address(const str& address) {
    str list = ctrl_read_registry(setting::pw_trusted);
    for (int i = 0;; i++) {
        str line = list.word(i, str("\r\n"));
        if (line.empty()) return false;
        if (line == address) return true;
    }
}

str browser_language(const http_request& r) {
    str list = ctrl_read_registry(setting::languages_web), asked = argument_of(r.arguments, "lang");
    for (int i = 0; !asked.empty(); i++) {
        str code = list.word(i, str(" "));
        if (code.empty()) break;
        if (code.equals(asked)) return code;
    }
    return browser_web_language(list, get_header_value(r.headers, str("Accept-Language"), ':', str::lws));
}

str login_page_language(const http_request& r) {
    str language = browser_language(r);
    if (!language.empty()) return language;
    int domain = find_domain(get_header_value(r.headers, str("Host"), ':', str::lws).field(0, ':'));
    return domain > 0 ? domain_web_language(domain) : system_web_language();
}

str account_login_language(int account, const http_request& r) {
    str own = account > 0 ? get_extension_setting(account, "lang_web") : str();
    if (!own.empty()) return own;
    str language = browser_language(r);
    return language.empty() ? user_web_language(account) : language;
}

str open_login_session(const http_request& r) {
    str id = new_session_id();
    http_session session;
    session.level = level_login;
    session.set(str("lang"), login_page_language(r));
    session.set(str("langsel"),
                choose_web_language(ctrl_read_registry(setting::languages_web), session.get(str("lang"))));
    http_session& stored = sessions[id] = session;
    schedule_session_removal(stored, id, login_session_seconds);
    return id;
}

bool start_login_session(http_connection& c, http_request& r) {
    str id = open_login_session(r);
    c.session_id.clear();
    send_redirect(c, str("login.htm"), id);
    return true;
}

bool login_trusted_administrator(http_connection& c, http_request& r) {
    str address = peer_address_text(c);
    if (c.proxied || !is_trusted_web_address(address)) return false;
    http_session session;
    session.level = level_administrator;
    str browser = browser_language(r);
    session.set(str("lang"), browser.empty() ? system_web_language() : browser);
    session.set(str("admin"), "true");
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
    auto given = r.arguments.find("authorization");
    if (authorization.empty() && given != r.arguments.end() && !given->second.empty())
        authorization = str("Basic ") + given->second;
    int user = 0, domain = 0;
    if (authorization.empty() || !authenticate_request(c, r.headers, authorization, user, domain, false)) {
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
    stored.set(str("ext"), users.get(user, "id"));
    stored.arguments = r.arguments;
    str column = argument_of(r.arguments, "name");
    str value = argument_of(r.arguments, "value");
    // A forwarding set this way opens no route the user's dial plan refuses.
    if (!column.empty() && user_may_set_column(column) && is_extension(user) &&
        forward_setting_allowed(user, column, value, "Web"))
        set_extension_value(user, column, value);
    str rec = argument_of(r.arguments, "rec");
    if (!rec.empty() && web_routes.web_recording_control) web_routes.web_recording_control(user, rec);
    serve_web_file(c, r.page, str(), 0, 0);
    // A page that began a push stream asks for more with this session.
    auto entry = sessions.find(id);
    if (entry != sessions.end() && entry->second.get(str("boundary")).empty()) sessions.erase(entry);
    c.session_id.clear();
    return true;
}

bool handle_post_command(http_connection& c, http_request& r) {
    c.close = true;
    str user = argument_of(r.arguments, "user"), file = argument_of(r.arguments, "file");
    str password = argument_of(r.arguments, "pass");
    r.arguments.erase(str("pass"));
    str admin = ctrl_read_registry(setting::pw_user);
    bool admitted = false;
    // The password travels in the request: never over plain HTTP from
    // another machine, and only with a page that may be served.
    if (basic_credentials_allowed(c) && !user.empty() && !password.empty()) {
        str guard_key = user.to_lower();
        wait_for_credential_guard(c, guard_key);
        str stored = ctrl_read_registry(setting::pw_pass);
        admitted = !credentials_refused_here(c, guard_key) && !admin.empty() && user == admin &&
                   password_matches(password, stored);
        if (admitted)
            count_good_credentials(c);
        else
            count_failed_credentials(c, guard_key);
    }
    if (!admitted || file.empty() || !is_safe_file_name(file)) {
        send_error_page(c, str("404 Not Found"),
                        str("Please use parameters \"user\", \"pass\" and \"file\" to provide credentals and to "
                            "specify which file to fetch"),
                        str());
        return true;
    }
    http_session session;
    session.level = level_administrator;
    session.set(str("lang"), system_web_language());
    session.set(str("type"), "admin");
    int domain = find_domain(argument_of(r.arguments, "domain"));
    if (domain) {
        session.set(str("domain"), str(domain, 0));
        str name = argument_of(r.arguments, "account");
        int account = name.empty() ? 0 : find_user(domain, name, false, false);
        if (account) {
            session.set(str("id"), str(account, 0));
            session.set(str("ext"), users.get(account, "id"));
            session.set(str("name"), str(account, 0));
        }
    }
    session.set(str("langsel"),
                choose_web_language(ctrl_read_registry(setting::languages_web), session.get(str("lang"))));
    session.account = user;
    session.arguments = r.arguments;
    // For this one request only: no timer.
    str id = new_session_id();
    sessions[id] = session;
    c.session_id = id;
    r.page = file;
    // The credentials stand in for the form token, for a POST only.
    r.may_change_state = r.method == "POST";
    if (!(web_routes.handle_form_action && web_routes.handle_form_action(c, r))) serve_web_file(c, file, str(), 0, 0);
    sessions.erase(id);
    c.session_id.clear();
    return true;
}

// ---- the login form, remembered logins and the logout ---------------------

namespace {

constexpr int logged_out_seconds = 5;

str host_without_port(const http_request& r) {
    return get_header_value(r.headers, str("Host"), ':', str::lws).field(0, ':');
}

// The full value of the cookie "session" (the remembered form has four words).
str cookie_value(const http_request& r) {
    return get_text_param(get_header_value(r.headers, str("Cookie"), ':', str::lws), str("session"), ';');
}

// The fields of a form body: credentials are taken from there only, never
// from the address, where they would stay in histories and logs.
std::map<str, str> body_arguments(const http_request& r) {
    std::map<str, str> fields;
    if (r.method == "POST" && r.content_type == "application/x-www-form-urlencoded")
        parse_query_arguments(r.body, fields);
    return fields;
}

str argument(const std::map<str, str>& arguments, const char* name) {
    auto it = arguments.find(str(name));
    return it == arguments.end() ? str() : it->second;
}

// Names that may stand in the cookie and the store: no blank, quote,
// separator or control character.
bool cookie_safe(const str& text) {
    if (text.empty() || text.length() > 128) return false;
    for (int i = 0; i < text.length(); i++) {
        char ch = static_cast<char>(text.at(i));
        bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '@' ||
                  ch == '.' || ch == '_' || ch == '-' || ch == '+';
        if (!ok) return false;
    }
    return true;
}

// A: the account typed; X: an extension that, with a phone number as
// account, selects the account of that number's domain.
str rewrite_by_extension(const str& account, const str& extension) {
    if (extension.empty()) return account;
    str digits;
    for (int i = 0; i < account.length(); i++)
        if (account.at(i) >= '0' && account.at(i) <= '9') digits += static_cast<char>(account.at(i));
    if (digits.empty()) return account;
    int row = user_alias.find("name", str("+1") + digits);
    if (row <= 0) return account;
    int user = user_alias.get_int(row, "user");
    if (user <= 0 || !users.has_row(user) || users.cell_is(user, "disabled", "true")) return account;
    return extension + str("@") + domain_name(user_domain(user));
}

// What a password of an account is checked against, and what that allows.
struct account_password {
    int user = 0;
    int domain = 0;
    str expected;    // clear text
    str admin_flag;  // "", "true" or "system"
    bool may_succeed = false;
};

account_password password_of_account(const str& typed, const str& address) {
    account_password a;
    // The alias as typed first; then the SIP form, whose user part is taken
    // as a number of the domain.
    a.user = find_user_by_address(address, false);
    if (a.user > 0)
        a.domain = user_domain(a.user);
    else if (!find_user_by_uri(address, a.user, a.domain) || a.user <= 0)
        a.user = 0;
    if (a.user <= 0) return a;
    if (is_extension(a.user)) {
        a.expected = get_extension_setting(a.user, "web_pass");
        a.admin_flag = get_extension_setting(a.user, "admin");
        a.may_succeed = !a.expected.empty();
    } else {
        // Another account type logs in with the domain's provisioning
        // password, as a user only: that password is handed to phones and
        // must not make anybody a domain administrator.
        a.expected = domains.get(a.domain, "prov_pass");
        a.may_succeed = typed.length() >= 6 && !typed.contains('@') && !a.expected.empty();
    }
    return a;
}

str remembered_cookie(http_connection& c, const str& id, const str& account, const str& level_word,
                      const str& fingerprint) {
    int seconds = ctrl_read_registry(setting::cookie_duration).to_int();
    if (seconds <= 0 || !cookie_safe(account) || fingerprint.empty()) return id;
    str token = remember_login(account, level_word, fingerprint, seconds);
    if (token.empty()) return id;
    // Host-only (no Domain attribute, which a browser refuses for an
    // address host) and never readable by the page's scripts.
    return str("\"") + id + str(" ") + account + str(" ") + level_word + str(" ") + token + str("\"; Expires=") +
           http_date_text(seconds) + session_cookie_attributes(c);
}

void log_wrong_attempt(http_connection& c) {
    str address = peer_address_text(c);
    log_line(log_webserver, level_notice, "Login attempt with wrong password from IP address %s", &address);
}

}  // namespace

bool handle_login_page(http_connection& c, http_request& r) {
    http_session* s = bound_session(c);
    if (!s) return false;
    str old_id = c.session_id;
    // 1. The files the login page itself needs.
    str allow = s->get(str("allow"));
    for (int i = 0;; i++) {
        str ending = allow.word(i, str(" "));
        if (ending.empty()) break;
        str tail = str(".") + ending;
        if (r.page.length() > tail.length() && r.page.right(tail.length()) == tail) {
            serve_web_file(c, r.page, r.if_modified_since, 0, 0);
            c.session_id.clear();
            return true;
        }
    }
    std::map<str, str> form = body_arguments(r);
    str password = argument(form, "login_password");
    str account = argument(form, "login_account");
    str type = argument(r.arguments, "login_type");
    str language = argument(r.arguments, "lang");
    if (!cookie_safe(language)) language.clear();
    account = rewrite_by_extension(account, argument(form, "login_extension"));
    if (!argument(r.arguments, "login").empty()) {
        s->set(str("login_account"), account);
        s->set(str("login_name"), account);
        s->set(str("error_password"), str());
    }
    s->set(str("reg_prefix"), "reg_");
    s->set(str("dom_prefix"), "dom_");
    s->set(str("usr_prefix"), "usr_");

    bool attempted = !account.empty() || !password.empty();
    if (!attempted) {
        // "?lang=de" shows the login page in that language.
        str asked = browser_language(r);
        if (!asked.empty() && !language.empty()) {
            s->set(str("lang"), asked);
            s->set(str("langsel"), choose_web_language(ctrl_read_registry(setting::languages_web), asked));
        }
        serve_web_file(c, str("login.htm"), str(), 0, 0);
        c.session_id.clear();
        return true;
    }
    str address = peer_address_text(c);
    str host = host_without_port(r);
    str completed = complete_login_name(account, host);
    str guard_key = completed.to_lower();
    // The guard may pause with the lock released: the session and the rows
    // are found again afterwards.
    wait_for_credential_guard(c, guard_key);
    s = sessions.count(old_id) ? &sessions[old_id] : nullptr;
    if (!s) {
        log_line(log_webserver, level_event, str("Session expired during waiting"));
        c.session_id.clear();
        return true;
    }
    bool refused = credentials_refused_here(c, guard_key);
    str page, fingerprint, level_word;
    bool logged_in = false;
    // The system administrator first: an account named like pw_user is the
    // administrator for "auto" and "system".
    str stored = ctrl_read_registry(setting::pw_pass);
    if (!refused && (type == "auto" || type == "system") && account == ctrl_read_registry(setting::pw_user) &&
        password_matches(password, stored)) {
        // A digest from an older settings file is replaced by the salted
        // form now that the password is known.
        if (is_legacy_password_digest(stored)) {
            str upgraded = password_hash(password);
            if (!upgraded.empty()) {
                ctrl_write_registry(setting::pw_pass, upgraded, true);
                stored = upgraded;
            }
        }
        page = admin_login_page(*s, language.empty() ? browser_language(r) : language, type);
        write_system_log(str("Administrator logged in from ") + address);
        log_line(log_webserver, level_always, "Administrator logged in from IP address %s", &address);
        s->set(str("ip"), address);
        s->account = account;
        fingerprint = password_fingerprint(stored);
        logged_in = true;
    } else if (!refused) {
        account_password a = password_of_account(account, completed);
        if (a.user > 0 && a.may_succeed && same_secret(password, a.expected)) {
            s->set(str("name"), str(a.user, 0));
            s->set(str("domain"), str(a.domain, 0));
            s->set(str("admin"), a.admin_flag == "true" || a.admin_flag == "system" ? str("true") : str());
            bool any = type == "auto";
            if ((any || type == "system") && a.admin_flag == "system") {
                page = admin_login_page(*s, language.empty() ? browser_language(r) : language, type);
                str who = user_address(a.user);
                write_system_log(str("Administrator ") + who + str(" logged in from ") + address);
            } else if ((any || type == "domain") && a.admin_flag == "true") {
                s->level = level_domain;
                str browser = language.empty() ? browser_language(r) : language;
                s->set(str("lang"), browser.empty() ? domain_web_language(a.domain) : browser);
                page = str("dom_index.htm");
            } else if (any || type == "user" || type == "console") {
                s->set(str("id"), str(a.user, 0));
                s->set(str("ext"), users.get(a.user, "id"));
                s->level = type == "console" ? level_console : level_user;
                if (type == "console") s->set(str("user"), str(a.user, 0));
                s->set(str("lang"), language.empty() ? account_login_language(a.user, r) : language);
                page = str(type == "console" ? "usr_monitor.htm" : "usr_index.htm");
            }
            s->set(str("langsel"),
                   choose_web_language(ctrl_read_registry(setting::languages_web), s->get(str("lang"))));
            s->set(str("ip"), address);
            str word = session_level_name(*s);
            log_line(log_webserver, level_always, "%s(%s) logged in from IP address %s", &word, &completed, &address);
            s->account = account;
            fingerprint = password_fingerprint(a.expected);
            logged_in = true;
        }
    }
    if (!logged_in) {
        s->set(str("wrong_password"), "true");
        log_wrong_attempt(c);
        count_failed_credentials(c, guard_key);
        s = sessions.count(old_id) ? &sessions[old_id] : nullptr;
        if (!s) {
            log_line(log_webserver, level_event, str("Session expired during waiting"));
            c.session_id.clear();
            return true;
        }
    } else {
        count_good_credentials(c);
    }
    if (s->level == level_login) {
        if (!account.empty()) s->set(str("error_password"), "true");
        serve_web_file(c, str("login.htm"), str(), 0, 0);
        c.session_id.clear();
        return true;
    }
    // A login hands out a new session id (and a new form token), so an id
    // known before the login is worth nothing after it.
    http_session moved = *s;
    moved.erase(str("token"));
    moved.erase(str("wrong_password"));
    moved.erase(str("error_password"));
    level_word = session_level_name(moved);
    sessions.erase(old_id);
    str id = new_session_id();
    store_http_session(c, moved, id);
    str cookie = argument(r.arguments, "login_cookie") == "true"
                     ? remembered_cookie(c, id, account, level_word, fingerprint)
                     : id;
    c.session_id.clear();
    send_redirect(c, page, cookie);
    return true;
}

bool restore_session_from_cookie(http_connection& c, http_request& r) {
    str value = cookie_value(r);
    str id = value.word(0, str(" ")), account = value.word(1, str(" ")), word = value.word(2, str(" ")),
        token = value.word(3, str(" "));
    if (word.empty() || id != r.session_id) return false;
    log_line(log_webserver, level_event, str("Restoring existing session"));
    http_session s;
    str page;
    bool proven = false;
    // The browser's language, as at the login, where the account has none
    // of its own.
    str browser = browser_language(r);
    if (word == "administrator" && account == ctrl_read_registry(setting::pw_user)) {
        proven =
            remembered_login_valid(token, account, word, password_fingerprint(ctrl_read_registry(setting::pw_pass)));
        s.level = level_administrator;
        s.set(str("lang"), browser.empty() ? system_web_language() : browser);
        s.set(str("admin"), "true");
        page = str("reg_index.htm");
    } else {
        str completed = complete_login_name(account, host_without_port(r));
        account_password a = password_of_account(account, completed);
        str flag = a.admin_flag;
        bool level_allowed = word == "user" || word == "console" || (word == "domain" && flag == "true") ||
                             (word == "administrator" && flag == "system");
        if (a.user > 0 && a.may_succeed && level_allowed)
            proven = remembered_login_valid(token, account, word, password_fingerprint(a.expected));
        s.set(str("name"), str(a.user, 0));
        s.set(str("domain"), str(a.domain, 0));
        if (word == "administrator") {
            s.level = level_administrator;
            s.set(str("lang"), browser.empty() ? system_web_language() : browser);
            s.set(str("admin"), "true");
            page = str("reg_index.htm");
        } else if (word == "domain") {
            s.level = level_domain;
            s.set(str("lang"), browser.empty() ? domain_web_language(a.domain) : browser);
            s.set(str("admin"), "true");
            page = str("dom_index.htm");
        } else {
            s.level = word == "console" ? level_console : level_user;
            s.set(str("lang"), account_login_language(a.user, r));
            s.set(str("id"), str(a.user, 0));
            s.set(str("ext"), users.get(a.user, "id"));
            page = str(word == "console" ? "usr_monitor.htm" : "usr_index.htm");
        }
    }
    if (!proven) {
        log_line(log_webserver, level_event, str("Session could not be restored"));
        return false;
    }
    s.account = account;
    s.set(str("ip"), peer_address_text(c));
    store_http_session(c, s, id);
    r.page = page;
    return false;
}

bool handle_logout(http_connection& c, http_request& r) {
    http_session* s = bound_session(c);
    if (!s) return false;
    str word = session_level_name(*s), address = peer_address_text(c), id = c.session_id;
    log_line(log_webserver, 7, "Logging out %s session %s from IP address %s", &word, &id, &address);
    forget_remembered_login(cookie_value(r).word(3, str(" ")));
    s->variables.clear();
    s->arguments.clear();
    s->level = level_login;
    schedule_session_removal(*s, id, logged_out_seconds);
    c.session_id.clear();
    return start_login_session(c, r);
}
