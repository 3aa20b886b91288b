// The request dispatcher: reads the few headers that decide the route,
// binds the request to its session and walks the routes in their fixed
// order until one answers. Runs under ctrl_run_mutex on the connection's
// thread; a route may release it (pauses, long polls), so the session is
// found again by its id after every route that may have paused.
#include "web/server/request_dispatcher.h"

#include "core/clock.h"
#include "core/html_text.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/http_session.h"
#include "db/tables.h"
#include "db/web_objects.h"
#include "net/access_list.h"
#include "net/bytes.h"
#include "net/ip_port.h"
#include "net/text_framing.h"
#include "security/password_hash.h"
#include "settings/settings_registry.h"
#include "sip/sip_syntax.h"
#include "web/server/file_server.h"
#include "web/server/http_answers.h"
#include "web/server/http_connection.h"
#include "web/server/login_checks.h"
#include "web/server/request_auth.h"
#include "web/server/web_login.h"
#include "web/server/web_routes.h"
#include "web/server/web_sessions.h"
#include "webfiles/web_file_store.h"

namespace {

// Route phases, each true when it answered the request.
bool route_soap(http_connection& c, http_request& r);
bool route_early_files(http_connection& c, http_request& r, bool& skip_to_arguments);
void parse_arguments(http_request& r);
bool route_before_login(http_connection& c, http_request& r);
bool route_logins(http_connection& c, http_request& r);
bool route_session(http_connection& c, http_request& r);
void run_final_stage(http_connection& c, http_request& r);

bool is_loopback_peer(const str& address) {
    static const str v4("\x7f\0\0\x01", 4);
    static const str v6("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x01", 16);
    static const str mapped("\0\0\0\0\0\0\0\0\0\0\xff\xff\x7f\0\0\x01", 16);
    return address == v4 || address == v6 || address == mapped;
}

// The leading decimal digits as a number; 0 without any.
int leading_number(const str& text) {
    int value = 0;
    for (int i = 0; i < text.length() && text.at(i) >= '0' && text.at(i) <= '9' && value < 100000; i++)
        value = value * 10 + (text.at(i) - '0');
    return value;
}

// The session of the request when it is logged in (levels 0 to 3); a
// login-level session counts as none.
http_session* logged_in_session(http_connection& c) {
    http_session* s = bound_session(c);
    return s && s->level >= level_administrator && s->level < level_login ? s : nullptr;
}

bool call(web_route route, http_connection& c, http_request& r) { return route && route(c, r); }

// The setting soap_trusted_ip without the words that would trust every
// address (a prefix of length 0): such a list entry is refused, and named
// in the log once for each value of the setting.
str soap_trusted_list() {
    static str last_refused;
    str list = ctrl_read_registry(setting::soap_trusted_ip).trim(str::lws);
    str kept, refused;
    for (int i = 0;; i++) {
        str word = list.word(i, str::lws);
        if (word.empty()) break;
        int slash = word.find("/");
        str bits = slash < 0 ? str() : word.substr(slash + 1);
        if (slash >= 0 && bits.is_integer() && bits.to_int() == 0) {
            refused += refused.empty() ? word : str(" ") + word;
            continue;
        }
        kept += kept.empty() ? word : str(" ") + word;
    }
    if (!refused.empty() && refused != last_refused)
        log_line(log_soap, level_warning, "SOAP: soap_trusted_ip entry %s would trust every address, ignored",
                 &refused);
    last_refused = refused;
    return kept;
}

// HTTP Basic credentials of the system administrator (pw_user, pw_pass).
// A wrong password costs what a failed login costs.
bool basic_administrator(http_connection& c, const str& headers) {
    str authorization = get_header_value(headers, str("Authorization"), ':', str(" \t\r\n"));
    if (!authorization.word(0, str(" ")).equals_nocase(str("Basic"))) return false;
    str decoded = base64_decode(authorization.word(1, str(" ")));
    int colon = decoded.find(":");
    if (colon <= 0) return false;
    str name = decoded.left(colon);
    str password = decoded.substr(colon + 1);
    str guard_key = name.to_lower();
    wait_for_credential_guard(c, guard_key);
    str stored = ctrl_read_registry(setting::pw_pass);
    if (!credentials_refused_here(c, guard_key) && name == ctrl_read_registry(setting::pw_user) && !stored.empty() &&
        password_matches(password, stored))
        return true;
    count_failed_credentials(c, guard_key);
    return false;
}

bool route_soap(http_connection& c, http_request& r) {
    if (!(r.content_type == "text/xml" || r.content_type == "application/xml")) return false;
    str address = c.connection.get_remote_address().address;
    str peer = peer_address_text(c);
    bool trusted = !c.proxied && address_in_list(address, soap_trusted_list());
    // Any other sender must be the administrator, over TLS only: a
    // logged-in administrator session or the administrator's Basic
    // credentials.
    http_session* session = logged_in_session(c);
    if (session && session->level != level_administrator) session = nullptr;
    if (!trusted && !(c.tls_flag && (session || basic_administrator(c, r.headers)))) {
        log_line(log_soap, level_warning, "SOAP: Request from untrusted IP address %s", &peer);
        return false;
    }
    // A 2xx answer counts at the access lists only as a page served, never
    // as a login: a SOAP request proves no password of its own.
    auto answer_soap = [&c](int status, const str& reason, const str& answer) {
        send_answer(c, status, reason, str("application/xml"), answer);
    };
    if (r.body.empty()) {
        answer_soap(200, str(), str());
        return true;
    }
    int status = 200;
    str reason, answer;
    http_session fresh;
    if (!session) {
        log_line(log_soap, level_trace, "SOAP: Request from IP address %s without a session", &peer);
        session = &fresh;
    }
    if (web_routes.handle_soap_request)
        web_routes.handle_soap_request(*session, r.body, status, reason, answer);
    else
        status = 501, reason = str("Not Implemented");
    answer_soap(status, reason, answer);
    return true;
}

// A file that a sub-folder of the web store may hand to anyone: never a
// page, text, XML or CSV template.
bool is_public_static_file(const str& path) {
    str type;
    return web_file_kind_of(path, type) == file_static;
}

// The short-lived objects of "static/<name>", when nothing else serves them.
bool serve_web_object(http_connection& c, http_request& r) {
    str content, type;
    if (find_web_object(r.path.substr(r.first_segment.length() + 1), content, type))
        send_200_response(c, content, type, str(), true);
    else
        send_error_page(c, str("404 Not Found"), str("File ") + r.path + str(" not found."), str());
    return true;
}

// A file of a sub-folder of the web store that anyone may fetch: no query,
// a safe name, no image or provisioning folder, never a template.
bool is_sub_folder_file(const http_request& r) {
    const str& first = r.first_segment;
    str second = r.path.substr(first.length() + 1).field(0, '/');
    return r.uri.find("?") < 0 && r.uri.find("&") < 0 && first != "img" && first != "provisioning" && first != "prov" &&
           r.path.length() > first.length() && !second.empty() && is_safe_file_name(r.path) &&
           is_public_static_file(r.path);
}

bool route_early_files(http_connection& c, http_request& r, bool& skip_to_arguments) {
    const str& first = r.first_segment;
    if (r.path == "robots.txt") {
        serve_web_file(c, r.path, str(), 0, 0);
        return true;
    }
    if (first == "static") return serve_web_object(c, r);
    bool safe = is_safe_file_name(r.path);
    if (first == "tftp" && safe) {
        skip_to_arguments = true;
        return call(web_routes.serve_tftp_file, c, r);
    }
    if (first == "images" && safe) {
        skip_to_arguments = true;
        return call(web_routes.serve_recording, c, r);
    }
    if (first == "performance" && safe && call(web_routes.serve_bar_image, c, r)) return true;
    if (is_sub_folder_file(r)) {
        str last_modified;
        str text = get_public_web_file(r.path, last_modified);
        if (text.empty()) {
            skip_to_arguments = true;
            return false;
        }
        send_200_response(c, text, content_type_of_file(r.path), last_modified, true);
        return true;
    }
    if (first == "x.cgi") {
        send_error_page(c, str("500 Loop Detected"), str("Request would create a loop"), str());
        return true;
    }
    return false;
}

void parse_arguments(http_request& r) {
    int query = r.uri.find("?");
    if (query >= 0) parse_query_arguments(r.uri.substr(query).trim_left('?'), r.arguments);
    if (r.method == "POST" && r.content_type == "application/x-www-form-urlencoded")
        parse_query_arguments(r.body, r.arguments);
}

bool route_before_login(http_connection& c, http_request& r) {
    bool has_session = bound_session(c) != nullptr;
    if (r.first_segment == "provisioning" || r.first_segment == "prov")
        if (call(web_routes.handle_provisioning_request, c, r)) return true;
    if (!has_session && r.first_segment == "post.htm" && call(web_routes.handle_post_command, c, r)) return true;
    if (!has_session &&
        (r.first_segment == "tftp" || (web_routes.is_phone_user_agent && web_routes.is_phone_user_agent(r.user_agent))))
        if (call(web_routes.serve_phone_file, c, r)) return true;
    r.page = r.path;
    if (r.page.empty()) {
        http_session* s = bound_session(c);
        static const char* const index_pages[] = {"reg_index.htm", "dom_index.htm", "usr_index.htm", "usr_monitor.htm"};
        if (!s)
            r.page = str("login.htm");
        else if (s->level >= level_administrator && s->level < level_login)
            r.page = str(index_pages[s->level]);
    }
    if (has_session) {
        if (r.page == "logout.htm" && call(web_routes.handle_logout, c, r)) return true;
        if (r.page == "pac_logout.htm" && call(web_routes.handle_pac_logout, c, r)) return true;
        if (r.first_segment == "ajax.htm" && call(web_routes.handle_ajax_request, c, r)) return true;
    }
    return false;
}

bool route_logins(http_connection& c, http_request& r) {
    if (!bound_session(c) && !c.proxied && is_trusted_web_address(peer_address_text(c)) &&
        call(web_routes.login_trusted_administrator, c, r))
        return true;
    if (!bound_session(c) && r.session_id.length() == 20) call(web_routes.restore_session_from_cookie, c, r);
    if ((r.page == "remote_call.htm" || r.page == "pac_remote_call.htm") && call(web_routes.handle_remote_call, c, r))
        return true;
    if (r.page == "playpage.wav" && call(web_routes.handle_play_page, c, r)) return true;
    if (r.page == "pac_login.htm" && call(web_routes.handle_pac_login, c, r)) return true;
    if (!bound_session(c)) {
        auto auth = r.arguments.find("auth");
        if (auth != r.arguments.end() && auth->second.equals_nocase("basic") &&
            call(web_routes.handle_basic_access, c, r))
            return true;
        if (call(web_routes.start_login_session, c, r)) return true;
    }
    return false;
}

bool is_session_download(const str& page) {
    static const char* const downloads[] = {"message.wav", "playback.wav",      "playrec.wav", "certificate.cert",
                                            "pbx.tar",     "trace.pcap",        "domain.tar",  "performance.bmp",
                                            "calls.bmp",   "registrations.bmp", "mos.bmp"};
    for (const char* name : downloads)
        if (page == name) return true;
    return false;
}

bool route_session(http_connection& c, http_request& r) {
    http_session* s = bound_session(c);
    if (!s) return false;
    s->page = r.page;
    bool to_login_page = r.page == "login.htm";
    if (to_login_page) return_to_login_level(*s);
    if (!to_login_page && is_session_download(r.page) && call(web_routes.serve_session_download, c, r)) return true;
    s = bound_session(c);
    if (!s) return false;
    if (s->level == level_login) {
        if (!call(web_routes.handle_login_page, c, r)) serve_web_file(c, str("login.htm"), r.if_modified_since, 0, 0);
        return true;
    }
    run_final_stage(c, r);
    return true;
}

// A POST changes state only with the session's own token, from the form
// field or, for scripts, the header.
bool token_matches(const http_request& r, const http_session& s) {
    str token = s.get(str("token"));
    if (token.empty()) return false;
    auto argument = r.arguments.find("token");
    if (argument != r.arguments.end() && argument->second == token) return true;
    return get_header_value(r.headers, str("X-Tarvelo-Token"), ':', str::lws) == token;
}

void serve_session_page(http_connection& c, http_request& r, const http_session& s) {
    str domain = s.get(str("domain")), id = s.get(str("id"));
    serve_web_file(c, r.page, r.if_modified_since, domain.empty() ? 0 : domain.to_int(),
                   domain.empty() || id.empty() ? 0 : id.to_int());
}

void send_method_not_allowed(http_connection& c) {
    str body(
        "<html><head>\r\n<title>Error</title>\r\n</head><body>\r\n<h1>Method Not Allowed</h1>\r\n</body></html>\r\n");
    str head = c.version + str(" 405 Method Not Allowed\r\nAllow: GET, POST\r\nDate: ") + http_date_text(0) +
               str("\r\n") + server_identification_line() + str(security_headers) +
               str("Content-Type: text/html\r\nCache-Control: no-cache\r\nContent-Length: ") + str(body.length(), 0) +
               str("\r\n\r\n");
    send(c, head + body);
}

void run_final_stage(http_connection& c, http_request& r) {
    http_session* s = bound_session(c);
    remember_request_arguments(r.arguments, *s);
    rearm_session_timer(c, c.session_id);
    str target = r.text.line(0).field(1, ' ');
    s->set(str("filename"), target.trim_left('/'));
    s->set(str("host"), get_header_value(r.headers, str("Host"), ':', str::lws));
    s->set(str("scheme"), str(c.tls_flag ? "https://" : "http://"));
    s->arguments = r.arguments;
    if (r.method == "POST") {
        if (!token_matches(r, *s)) {
            send_error_page(c, str("403 Permission Denied"), str("Please log in with the appropriate permissions"),
                            str());
            return;
        }
        r.may_change_state = true;
        web_route action = r.content_type == "multipart/form-data" ? web_routes.parse_multipart_request
                                                                   : web_routes.handle_form_action;
        if (!call(action, c, r)) {
            s = bound_session(c);
            if (s) serve_session_page(c, r, *s);
        }
    } else if (r.method == "GET") {
        if (r.arguments.empty() || !call(web_routes.handle_form_action, c, r)) {
            s = bound_session(c);
            if (s) serve_session_page(c, r, *s);
        }
    } else {
        send_method_not_allowed(c);
    }
}

bool dispatch(http_connection& c, http_request& r) {
    if (route_soap(c, r)) return true;
    bool skip_to_arguments = false;
    if (route_early_files(c, r, skip_to_arguments)) return true;
    parse_arguments(r);
    if (route_before_login(c, r)) return true;
    if (route_logins(c, r)) return true;
    if (route_session(c, r)) return true;
    send_error_page(c, str("404 Not Found"), str("File ") + r.page + str(" not found."), str());
    return true;
}

// The part of the intake a public file needs: the request line, the
// content type, the close rules and the URI with its path and first
// segment; false for a response sent to us.
bool read_request_route(const str& text, http_request& r, str& version, bool& close) {
    r.text = text;
    r.headers = get_message_headers(text);
    r.content_type = get_header_value(r.headers, str("Content-Type"), str("c"), ':', str::lws)
                         .field(0, ';')
                         .trim(str::lws)
                         .to_lower();
    str request_line = text.substr(message_start(text)).line(0);
    r.method = request_line.field(0, ' ');
    if (r.method.field(0, '/') == "http") return false;
    version = request_line.field(2, ' ');
    str number = version.field(1, '/');
    int dot = number.find(".");
    int major = leading_number(number);
    int minor = dot < 0 ? 0 : leading_number(number.substr(dot + 1));
    if (major <= 1 && minor < 1) close = true;
    str connection = get_header_value(r.headers, str("Connection"), ':', str::lws);
    // The header is a list of options: "close" anywhere in it closes.
    for (int i = 0;; i++) {
        str option = connection.word(i, str(","));
        if (option.empty()) break;
        if (option.field(0, ';').trim(str::lws).equals_nocase("close")) close = true;
    }
    str target = request_line.field(1, ' ');
    r.uri = target.left(1) == "/" ? target.substr(1) : target;
    int cut = r.uri.length();
    for (const char* mark : {"?", "&"}) {
        int at = r.uri.find(str(mark));
        if (at >= 0 && at < cut) cut = at;
    }
    r.path = r.uri.left(cut);
    r.first_segment = r.path.field(0, '/');
    if (r.path.left(1) == "/") r.first_segment = str();
    return true;
}

}  // namespace

bool read_http_request(const str& text, http_request& r, str& version, bool& close) {
    if (!read_request_route(text, r, version, close)) return false;
    r.body = get_message_body(text);
    str cookie = get_header_value(r.headers, str("Cookie"), ':', str::lws);
    r.session_id = get_text_param(cookie, str("session"), ';').word(0, str(" "));
    r.user_agent = get_header_value(r.headers, str("User-Agent"), ':', str::lws);
    r.if_modified_since = get_header_value(r.headers, str("If-Modified-Since"), ':', str::lws);
    return true;
}

bool answer_public_file_unlocked(http_connection& c, const str& text) {
    http_request r;
    str version;
    bool close = c.close;
    // A public file is answered alike whatever the request's cookie,
    // agent, dates or proxy headers say: only what decides its route is
    // read.
    if (!read_request_route(text, r, version, close)) return false;
    // What dispatch would answer before the sub-folder files (a SOAP
    // request, robots.txt, the early folders) goes the usual way.
    if (r.content_type == "text/xml" || r.content_type == "application/xml" || r.path == "robots.txt") return false;
    for (const char* folder : {"static", "tftp", "images", "performance"})
        if (r.first_segment == folder) return false;
    str content, last_modified;
    if (!is_sub_folder_file(r) || !find_current_public_file(r.path, content, last_modified)) return false;
    // As handle_http_request and route_early_files answer it.
    c.version = version.left(5) == "HTTP/" ? version : str("HTTP/1.0");
    c.close = close;
    c.session_id.clear();
    str address = c.connection.get_remote_address().address;
    if (!is_loopback_peer(address))
        authentication_result(rtimestamp::current(), address, false, false, str("http"), str());
    report_web_success(c);
    str head = http_200_head(c.version, content.length(), content_type_of_file(r.path), last_modified, true);
    // As send encrypts it, without the lock it takes for that.
    if (c.tls_flag) {
        str answer = c.tls_state.send(head + content);
        if (!answer.empty()) c.connection.send(answer);
    } else {
        c.connection.send(head, content);
    }
    return true;
}

void handle_http_request(http_connection& c, const str& text) {
    http_request r;
    str version;
    bool close = c.close;
    if (!read_http_request(text, r, version, close)) return;
    // A version the status line could not carry is answered as HTTP/1.0.
    c.version = version.left(5) == "HTTP/" ? version : str("HTTP/1.0");
    c.close = close;
    c.session_id.clear();
    if (!r.session_id.empty() && sessions.count(r.session_id)) c.session_id = r.session_id;
    c.proxied = forwarded_by_proxy(r.headers);
    str address = c.connection.get_remote_address().address;
    if (!is_loopback_peer(address))
        authentication_result(rtimestamp::current(), address, false, false, str("http"), str());
    dispatch(c, r);
    c.session_id.clear();
}
