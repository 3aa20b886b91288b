#include "email/call_emails.h"

#include "core/log_helpers.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_settings.h"
#include "db/tables.h"
#include "email/email_client.h"
#include "net/bytes.h"
#include "sip/name_addr.h"

namespace {

const char* const html_type = "text/html;charset=\"utf-8\"";

// The subject doubles as the document's title, so that a mail reader that
// shows only the body still names the event.
str html_document(const str& title, const str& body) {
    return str_format("<html><head><title>%s</title></head><body>%s</body></html>\r\n", &title, &body);
}

str encoded(const str& document) { return base64_encode(utf8_to_html_entities(document), 18); }

str caller_number(const str& from) { return name_addr(from).get_uri().get_user(); }

}  // namespace

void send_missed_call_email(int account, int call_object) {
    if (get_extension_setting(account, str("email_address")).empty()) return;
    if (get_extension_setting(account, str("email_missed")) == "false") return;
    str from = cobjs.get(call_object, str("from"));
    str to = cobjs.get(call_object, str("to"));
    str number = caller_number(from);
    str ext = user_address(account);
    str title = str_format("Missed call from %s", &number);
    str body = str_format("<p>Extension %s missed a call.</p><p>From: %s<br>To: %s</p>", &ext, &from, &to);
    send_email_to_user(account, title, str(html_type), str("base64"), encoded(html_document(title, body)));
}

void send_blacklist_call_email(int account, int call_object, const str& number) {
    (void)call_object;
    if (get_extension_setting(account, str("email_address")).empty()) return;
    if (get_extension_setting(account, str("email_black_call")) == "false") return;
    str extension = user_name(account);
    str title = str_format("Call from black-listed number %s dropped", &number);
    str body = str_format("<p>A call from %s to extension %s was dropped because the number is on the black list.</p>",
                          &number, &extension);
    if (send_email_to_user(account, title, str(html_type), str("base64"), encoded(html_document(title, body))))
        log_line(log_email, 8, "Sent call dropped due to blacklisted number email for extension %s", &extension);
}

void send_domain_blacklist_call_email(int call_object, const str& number, int domain) {
    (void)call_object;
    str address = domains.get(domain, str("email_cdr"));
    if (address.empty()) return;
    if (domains.get(domain, str("email_dom_black_call")) == "false") return;
    str name = domains.get(domain, str("display"));
    str title = str_format("Call from black-listed number %s dropped", &number);
    str body = str_format("<p>A call from %s was dropped because the number is on the black list of the domain %s.</p>",
                          &number, &name);
    if (send_email_to_address(domain, address, title, str(html_type), str("base64"),
                              encoded(html_document(title, body))))
        log_line(log_email, 8, "Sent call dropped due to blacklisted number email for domain %s", &name);
}
