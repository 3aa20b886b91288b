// Credentials given with a request: a verified TLS client certificate or
// HTTP Basic credentials, the pause that failed attempts cost, and the Basic
// challenge. Control side, under ctrl_run_mutex; the pauses release it and
// no password ever reaches a log line.
#include "web/server/request_auth.h"

#include <unistd.h>

#include <map>

#include "core/clock.h"
#include "core/log.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/account_settings.h"
#include "db/tables.h"
#include "net/access_list.h"
#include "net/bytes.h"
#include "net/credential_guard.h"
#include "security/password_hash.h"
#include "web/server/http_connection.h"

namespace {

struct basic_credentials {
    str name;
    str domain;  // the "domain" parameter, else the part after "@"
    str password;
};

basic_credentials parse_basic(const str& authorization);
str strip_for_quoted(const str& text);

}  // namespace

bool basic_credentials_allowed(const http_connection& c) {
    if (c.tls_flag) return true;
    // Plain HTTP from loopback keeps the password on this host; a request a
    // proxy passed on came from anywhere.
    if (c.proxied) return false;
    str a = c.connection.get_remote_address().address;
    if (a.length() == 4) return a.at(0) == 127 && a.at(1) == 0 && a.at(2) == 0 && a.at(3) == 1;
    if (a.length() != 16) return false;
    for (int i = 0; i < 10; i++)
        if (a.at(i) != 0) return false;
    // ::1, or 127.0.0.1 mapped into IPv6.
    bool mapped = a.at(10) == 0xff && a.at(11) == 0xff;
    if (mapped) return a.at(12) == 127 && a.at(13) == 0 && a.at(14) == 0 && a.at(15) == 1;
    if (a.at(10) != 0 || a.at(11) != 0) return false;
    return a.at(12) == 0 && a.at(13) == 0 && a.at(14) == 0 && a.at(15) == 1;
}

bool authenticate_request(http_connection& c, const str& headers, const str& authorization, int& user, int& domain,
                          bool phone_files) {
    user = 0;
    domain = 0;
    // The TLS layer records the name only for a chain that the trusted
    // authorities verified, so the name can be relied on here.
    if (c.tls_flag && !c.tls_state.client_certificate_name.empty()) {
        int row = macs.find("adr", c.tls_state.client_certificate_name.to_upper());
        if (row > 0) {
            user = macs.get_int(row, "user");
            domain = user_domain(user);
            if (log_enabled(log_tls, 7)) {
                str address = user_address(user);
                log_add_message(log_tls, 7, str_format("User %s authenticated by client certificate", &address), str());
            }
            return true;
        }
    }
    if (!basic_credentials_allowed(c)) return false;

    basic_credentials given = parse_basic(authorization);
    str domain_text = given.domain;
    if (domain_text.empty()) domain_text = get_header_value(headers, str("Host"), ':', str(" \t\r\n"));
    domain = find_domain(domain_text);
    if (domain > 0) user = find_user(domain, given.name, false, false);
    // No credentials at all: the client has not tried yet.
    if (domain > 0 && given.name.empty()) return false;

    str source = c.connection.get_remote_address().address;
    str account = user > 0 ? user_address(user) : given.name.to_lower();
    wait_until_cool(source, account);
    // The pause released the lock; the tables may have changed meanwhile.
    domain = find_domain(domain_text);
    user = domain > 0 ? find_user(domain, given.name, false, false) : 0;
    // A phone is answered at once and asked again (401); its next attempt
    // waits out the pause instead.
    bool pause_now = !phone_files;
    if (domain == 0 || user == 0 || account_refused(account, source)) {
        fail_attempt(source, account, str("http"), pause_now);
        return false;
    }
    str web_pass = get_extension_setting(user, "web_pass");
    if (!web_pass.empty() && same_secret(web_pass, given.password)) return true;
    str prov_pass = phone_files ? domains.get(domain, "prov_pass") : str();
    if (!prov_pass.empty() && same_secret(prov_pass, given.password)) return true;
    fail_attempt(source, account, str("http"), pause_now);
    return false;
}

void wait_for_credential_guard(http_connection& c, const str& account) {
    wait_until_cool(c.connection.get_remote_address().address, account);
}

bool credentials_refused_here(http_connection& c, const str& account) {
    return account_refused(account, c.connection.get_remote_address().address);
}

void count_failed_credentials(http_connection& c, const str& account) {
    fail_attempt(c.connection.get_remote_address().address, account, str("http"));
}

void count_good_credentials(http_connection& c) {
    authentication_result(rtimestamp::current(), c.connection.get_remote_address().address, true, false, str("http"),
                          str());
}

void slowdown(http_connection&, int seconds) {
    if (seconds <= 0) return;
    pause_unlocked_ms(seconds * 1000);
}

void send_401_basic(http_connection& c, const str& realm) {
    str clean = strip_for_quoted(realm);
    send(c, c.version + str(" 401 Unauthorized\r\nWww-Authenticate: Basic REALM=\"") + clean +
                str("\"\r\nContent-Type: text/plain\r\n") + str(security_headers) +
                str("Content-Length: 22\r\n\r\nUnauthorized request\r\n"));
}

namespace {

// One field: a run of the separator skipped, then up to the next separator,
// CR or LF.
str next_field(const str& text, int& at, char separator) {
    while (at < text.length() && text.at(at) == separator) at++;
    int from = at;
    while (at < text.length() && text.at(at) != separator && text.at(at) != '\r' && text.at(at) != '\n') at++;
    return text.substr(from, at - from);
}

basic_credentials parse_basic(const str& authorization) {
    basic_credentials result;
    str decoded = base64_decode(authorization.word(1, str(" ")));
    int at = 0;
    str login = next_field(decoded, at, ':');
    while (at < decoded.length() && decoded.at(at) == ':') at++;
    int end = at;
    while (end < decoded.length() && decoded.at(end) != '\r' && decoded.at(end) != '\n') end++;
    result.password = decoded.substr(at, end - at);

    int p = 0;
    str address = next_field(login, p, ';');
    while (p < login.length()) {
        str parameter = next_field(login, p, ';');
        int q = 0;
        str name = next_field(parameter, q, '=');
        str value = q < parameter.length() ? parameter.substr(q + 1) : str();
        if (name.trim(str(" \t")).equals_nocase("domain")) result.domain = value.trim(str(" \t")).trim('"');
    }
    int a = 0;
    result.name = next_field(address, a, '@');
    str after_at = next_field(address, a, '@');
    if (result.domain.empty()) result.domain = after_at;
    return result;
}

str strip_for_quoted(const str& text) {
    str out;
    for (int i = 0; i < text.length(); i++) {
        char ch = static_cast<char>(text.at(i));
        if (ch != '"' && ch != '\r' && ch != '\n') out += ch;
    }
    return out;
}

}  // namespace
