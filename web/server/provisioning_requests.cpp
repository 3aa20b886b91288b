// HTTP and HTTPS provisioning. A file whose template is not anonymous
// carries an account's settings: it goes only to a device that proves
// which account it is, and the account's passwords go into it only where
// credentials are safe (TLS, or the loopback).
#include "web/server/provisioning_requests.h"

#include <algorithm>

#include "core/log.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/tables.h"
#include "net/ip_port.h"
#include "provisioning/definitions.h"
#include "provisioning/phone_identity.h"
#include "provisioning/pnp_files.h"
#include "settings/branding.h"
#include "web/server/http_answers.h"
#include "web/server/http_connection.h"
#include "web/server/request_auth.h"
#include "web/server/web_routes.h"

namespace {

// The product name: the realm of the Basic challenge.
constexpr int product_name_text = 190;

void append_unique(std::vector<int>& list, int account) {
    if (account && std::find(list.begin(), list.end(), account) == list.end()) list.push_back(account);
}

// The accounts that share a MAC address with the account, in row order;
// the account alone when it has none.
std::vector<int> accounts_sharing_mac(int account) {
    std::vector<int> list;
    for (int row : macs.search("user", str(account, 0), db_table::no_limit, 0, false))
        for (int other : macs.search("adr", macs.get(row, "adr"), db_table::no_limit, 0, false))
            append_unique(list, macs.get_int(other, "user"));
    if (list.empty()) list.push_back(account);
    return list;
}

// The name of the file the request asks for.
str requested_name(const http_request& r) {
    if (r.first_segment == "provisioning" || r.first_segment == "prov")
        return r.path.substr(r.first_segment.length()).trim_left('/');
    if (r.first_segment == "tftp") return r.path.substr(r.first_segment.length()).trim_left('/');
    return r.path.trim('/');
}

}  // namespace

void serve_provisioning_file(http_connection& c, const str& name, const str& headers, std::map<str, str> arguments) {
    str address = c.connection.get_remote_address().address;
    str from = ip_adr_to_text(address, true);
    log_line(log_webserver, level_trace, "HTTP: Received request for file %s from %s", &name, &from);
    bool authentication_required = false;
    // Phones of several vendors ask for the same names: the User-Agent says
    // whose template answers.
    str vendor = vendor_by_user_agent(get_header_value(headers, str("User-Agent"), ':', str(" \t\r\n")));
    str found = find_pnp_template(name, str(c.tls_flag ? "https" : "http"), authentication_required, vendor);
    if (found.empty()) {
        send_error_page(c, str("404 Not Found"), str("File ") + name + str(" not found"), str());
        log_line(log_webserver, level_verbose, "HTTP: Error finding %s, Send back 404 Not Found to %s", &name, &from);
        return;
    }
    phone_identity phone = identify_phone(name, address, phone_request::http);
    std::vector<int> accounts;
    bool authenticated = false;
    if (authentication_required) {
        // Knowing the MAC address proves nothing: it is printed on the phone
        // and any requester can name it. The template needs the device's
        // own credentials.
        if (!phone.mac.empty())
            log_line(log_webserver, level_trace, "HTTP: MAC %s is not assigned to any extension. Look for auth info.",
                     &phone.mac);
        str credentials = get_header_value(headers, str("Authorization"), ':', str(" \t\r\n"));
        if (credentials.empty()) credentials = arguments[str("authorization")];
        int user = 0, domain = 0;
        bool ok = authenticate_request(c, headers, credentials, user, domain, true);
        if (!ok) {
            // Wrong credentials are challenged again like none: a phone
            // asks its user for the password again on a 401 only.
            send_401_basic(c, product_string(product_name_text));
            if (credentials.empty() && !(c.tls_flag && !c.tls_state.client_certificate_name.empty())) {
                log_line(log_webserver, level_verbose, "HTTP: No Auth info in the request: Challenge %s", &from);
            } else if (user > 0) {
                str who = user_address(user);
                log_line(log_webserver, level_verbose, "HTTP: Invalid Auth from user %s: Challenge %s again", &who,
                         &from);
            } else {
                log_line(log_webserver, level_verbose, "HTTP: Invalid Auth from unknown user: Challenge %s again",
                         &from);
            }
            return;
        }
        authenticated = true;
        if (user > 0) {
            str named = arguments[str("mac")].to_upper();
            if (!named.empty()) {
                std::vector<int> bound = find_accounts_for_mac(named);
                if (std::find(bound.begin(), bound.end(), user) != bound.end()) accounts = bound;
            } else {
                accounts = accounts_sharing_mac(user);
            }
        }
    } else if (!phone.mac.empty()) {
        accounts = find_accounts_for_mac(phone.mac);
    }
    arguments[str("ip")] = address;
    arguments[str("mac")] = phone.mac;
    arguments[str("filename")] = name;
    // The passwords only to a proven device over a connection that keeps them.
    bool with_credentials = authenticated && basic_credentials_allowed(c);
    str text = generate_pnp_file(accounts, found, arguments, with_credentials);
    if (text.empty()) {
        send_error_page(c, str("404 Not Found"), str("File ") + name + str(" is empty"), str());
        log_line(log_webserver, level_verbose, "HTTP: Error generating or finding %s, Send back 404 Not Found to %s",
                 &found, &from);
        return;
    }
    send_200_response(c, text, str(text.at(0) == '<' ? "text/xml" : "text/plain"), str(), true);
    log_line(log_webserver, level_trace, "HTTP: file %s based on template %s is sent to %s", &name, &found, &from);
}

bool handle_provisioning_request(http_connection& c, http_request& r) {
    serve_provisioning_file(c, requested_name(r), r.headers, r.arguments);
    return true;
}
