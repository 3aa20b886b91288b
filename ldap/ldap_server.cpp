// The framing of LDAPMessages, bind, unbind and StartTLS. Control side,
// under ctrl_run_mutex: the bind reads the account tables, and a failed
// bind pays its pause with the lock released. No password reaches a log.
#include "ldap/ldap_server.h"

#include "core/clock.h"
#include "core/log.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/account_settings.h"
#include "db/tables.h"
#include "ldap/ber.h"
#include "ldap/ldap_search.h"
#include "net/access_list.h"
#include "net/credential_guard.h"
#include "security/password_hash.h"
#include "settings/settings_registry.h"

namespace {

const char start_tls_oid[] = "1.3.6.1.4.1.1466.20037";
const char notice_of_disconnection_oid[] = "1.3.6.1.4.1.1466.20036";

// Operation numbers of requests (the low five bits of their tags).
enum ldap_operation {
    op_bind = 0,
    op_unbind = 2,
    op_search = 3,
    op_modify = 6,
    op_add = 8,
    op_delete = 10,
    op_modify_dn = 12,
    op_compare = 14,
    op_abandon = 16,
    op_extended = 23,
};

// One LDAPMessage's content: messageID, then the protocol operation.
void handle_message(ldap_exchange& x, const str& message);
// The answer to a change or compare request this read-only directory
// does not take: its response with unwillingToPerform.
void refuse_operation(ldap_exchange& x, int64_t message_id, int operation);
// The unsolicited notice before a connection whose input cannot be
// framed is ended (RFC 4511 4.4.1).
str notice_of_disconnection();
void answer_bind(ldap_exchange& x, int64_t message_id, ldap_result code);
// Answers invalidCredentials when the account is blocked from the
// connection's source; false when it is not.
bool refuse_blocked(ldap_exchange& x, int64_t message_id, const str& name, const str& account);
// The account the bind name ("domain\user") names; 0 when none.
int bind_account(const str& name);

}  // namespace

void ldap_on_input(str& input, ldap_exchange& x) {
    x.output.clear();
    x.start_tls = false;
    x.close = false;
    x.handled = 0;
    while (!x.close && !x.start_tls) {
        int tag = 0;
        str message;
        ber_status status = ber_decode(input, tag, message, x.message_limit);
        if (status == ber_status::incomplete) return;
        if (status == ber_status::invalid) {
            // The stream cannot be framed any more: say so and end it.
            log_line(log_ldap, level_info, "LDAP: closing the connection from %s: its input is no LDAP message",
                     &x.peer);
            x.output += notice_of_disconnection();
            input.clear();
            x.close = true;
            return;
        }
        x.handled++;
        if (tag != ber_tag::sequence) continue;
        handle_message(x, message);
    }
}

str ldap_message(int64_t message_id, int operation_tag, const str& content) {
    str out;
    ldap_append_message(out, message_id, operation_tag, content);
    return out;
}

void ldap_append_message(str& out, int64_t message_id, int operation_tag, const str& content) {
    // SEQUENCE { INTEGER messageID, operation }: every octet before the
    // operation's content, then the content.
    unsigned char id[8], operation[ber_max_header];
    int id_length = ber_integer_octets(message_id, id);
    int operation_length = ber_header(operation_tag, content.length(), operation);
    unsigned char head[2 * ber_max_header + 2 + 8];
    int n = ber_header(ber_tag::sequence, 2 + id_length + operation_length + content.length(), head);
    n += ber_header(ber_tag::integer, id_length, head + n);
    for (int i = 0; i < id_length; i++) head[n++] = id[i];
    for (int i = 0; i < operation_length; i++) head[n++] = operation[i];
    out.append(head, n);
    out += content;
}

str ldap_result_body(ldap_result code, const str& diagnostic) {
    return ber_encode(ber_tag::enumerated, ber_integer_content(static_cast<int>(code))) +
           ber_encode(ber_tag::octet_string, str()) + ber_encode(ber_tag::octet_string, diagnostic);
}

void ldap_bind(ldap_exchange& x, int64_t message_id, const str& request) {
    str rest = request;
    int tag = 0, auth_tag = 0;
    str version, name, password;
    if (ber_decode(rest, tag, version) != ber_status::complete || ber_decode(rest, tag, name) != ber_status::complete ||
        ber_decode(rest, auth_tag, password) != ber_status::complete) {
        answer_bind(x, message_id, ldap_result::protocol_error);
        return;
    }
    log_line(log_ldap, level_detail, "Received bindRequest for user %s", &name);
    // A bind starts over: whatever it ends with, an earlier bind no longer
    // speaks for the connection.
    x.user = 0;
    if (auth_tag != ber_tag::simple_password) {
        answer_bind(x, message_id, ldap_result::auth_method_not_supported);
        return;
    }
    if (name.empty() && password.empty()) {
        // Anonymous: accepted, and the connection stays unbound.
        answer_bind(x, message_id, ldap_result::success);
        return;
    }
    if (!x.tls && ctrl_read_registry(setting::ldap_bind_requires_tls).equals("true")) {
        answer_bind(x, message_id, ldap_result::confidentiality_required);
        return;
    }
    int user = bind_account(name);
    str account = user > 0 ? user_address(user) : name.to_lower();
    // An account blocked from this source after too many wrong passwords
    // is refused at once, its right password too: no password is checked,
    // so a pause would slow down nothing but the server's answer, and the
    // block, already made, is not counted again.
    if (refuse_blocked(x, message_id, name, account)) return;
    wait_until_cool(x.source, account);
    // The pause released the lock; the tables may have changed meanwhile.
    if (refuse_blocked(x, message_id, name, account)) return;
    user = bind_account(name);
    bool accepted = user > 0 && users.get(user, "type").equals("extensions") && !password.empty();
    if (accepted) {
        str web_pass = get_extension_setting(user, "web_pass");
        accepted = !web_pass.empty() && same_secret(web_pass, password);
    }
    if (!accepted) {
        log_line(log_ldap, level_event, "LDAP bind for user %s from %s not accepted", &name, &x.peer);
        fail_attempt(x.source, account, str("ldap"));
        answer_bind(x, message_id, ldap_result::invalid_credentials);
        return;
    }
    x.user = user;
    authentication_result(rtimestamp::current(), x.source, true, false, str("ldap"), str(), str(), account);
    answer_bind(x, message_id, ldap_result::success);
}

void ldap_extended(ldap_exchange& x, int64_t message_id, const str& request) {
    str rest = request;
    int tag = 0;
    str oid;
    if (ber_decode(rest, tag, oid) != ber_status::complete) {
        x.output += ldap_message(message_id, ber_tag::extended_response,
                                 ldap_result_body(ldap_result::protocol_error, str("Malformed extendedRequest")));
        return;
    }
    if (!oid.equals(start_tls_oid)) {
        x.output += ldap_message(message_id, ber_tag::extended_response,
                                 ldap_result_body(ldap_result::operations_error, str("Not Supported")));
        return;
    }
    if (x.tls) {
        x.output += ldap_message(message_id, ber_tag::extended_response,
                                 ldap_result_body(ldap_result::operations_error, str("TLS already started")));
        return;
    }
    log_line(log_ldap, level_detail, "LDAP: StartTLS from %s", &x.peer);
    x.output += ldap_message(message_id, ber_tag::extended_response, ldap_result_body(ldap_result::success, str("Ok")));
    x.start_tls = true;
}

namespace {

void handle_message(ldap_exchange& x, const str& message) {
    str rest = message;
    int tag = 0;
    str id_content;
    int64_t message_id = 0;
    if (ber_decode(rest, tag, id_content) != ber_status::complete || tag != ber_tag::integer ||
        !ber_integer_value(id_content, message_id) || message_id < 0 || message_id > INT32_MAX) {
        log_line(log_ldap, level_info, "LDAP: message without a messageID from %s dropped", &x.peer);
        return;
    }
    str operation;
    if (ber_decode(rest, tag, operation) != ber_status::complete) {
        log_line(log_ldap, level_info, "LDAP: message %d from %s without its operation dropped",
                 static_cast<int>(message_id), &x.peer);
        return;
    }
    // Controls may follow; this server honours none and none is critical
    // to what it answers.
    switch (tag & 0x1F) {
    case op_bind: ldap_bind(x, message_id, operation); return;
    case op_unbind:
        // The client is done: no answer, the connection ends.
        x.close = true;
        return;
    case op_search: ldap_search(x, message_id, operation); return;
    case op_extended: ldap_extended(x, message_id, operation); return;
    case op_modify:
    case op_add:
    case op_delete:
    case op_modify_dn:
    case op_compare: refuse_operation(x, message_id, tag & 0x1F); return;
    default:
        // Abandon has no answer; neither has what no client should send.
        log_line(log_ldap, level_detail, "LDAP: operation %d from %s ignored", tag & 0x1F, &x.peer);
        return;
    }
}

void refuse_operation(ldap_exchange& x, int64_t message_id, int operation) {
    int response_tag = 0x60 | (operation + 1);
    x.output += ldap_message(message_id, response_tag,
                             ldap_result_body(ldap_result::unwilling_to_perform, str("The directory is read-only")));
}

str notice_of_disconnection() {
    str content = ldap_result_body(ldap_result::protocol_error, str("Malformed message")) +
                  ber_encode(0x8A, str(notice_of_disconnection_oid));
    return ldap_message(0, ber_tag::extended_response, content);
}

void answer_bind(ldap_exchange& x, int64_t message_id, ldap_result code) {
    str diagnostic;
    switch (code) {
    case ldap_result::success: break;
    case ldap_result::protocol_error: diagnostic = str("Malformed bindRequest"); break;
    case ldap_result::auth_method_not_supported: diagnostic = str("Only simple binds are supported"); break;
    case ldap_result::confidentiality_required: diagnostic = str("StartTLS is required before a bind"); break;
    default: diagnostic = str("Wrong user name or password"); break;
    }
    x.output += ldap_message(message_id, ber_tag::bind_response, ldap_result_body(code, diagnostic));
}

bool refuse_blocked(ldap_exchange& x, int64_t message_id, const str& name, const str& account) {
    if (!account_refused(account, x.source)) return false;
    log_line(log_ldap, level_event, "LDAP bind for user %s from %s not accepted: the account is blocked from there",
             &name, &x.peer);
    answer_bind(x, message_id, ldap_result::invalid_credentials);
    return true;
}

int bind_account(const str& name) {
    int backslash = 0;
    while (backslash < name.length() && name.at(backslash) != '\\') backslash++;
    if (backslash >= name.length()) return 0;
    // The domain must be named: an unknown one is not the "localhost"
    // domain's, or any name would reach that domain's accounts.
    int domain = find_domain_exact(name.left(backslash));
    if (domain <= 0) return 0;
    return find_user(domain, name.substr(backslash + 1), false, false);
}

}  // namespace
