// The notification mails: their gates, variables and the multipart/related
// form that carries a template's inline pictures. No mail carries an
// account's SIP password; the welcome mail carries the web password, which
// is what its owner needs to log in.
#include "email/call_emails.h"

#include "core/clock.h"
#include "core/html_text.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_settings.h"
#include "db/party_display.h"
#include "db/registrations.h"
#include "db/tables.h"
#include "db/time_zones.h"
#include "email/email_client.h"
#include "email/email_hooks.h"
#include "email/mime_builder.h"
#include "net/bytes.h"
#include "settings/branding.h"
#include "settings/settings_registry.h"
#include "sip/name_addr.h"
#include "webfiles/help_links.h"
#include "webfiles/web_file_store.h"

namespace {

str decimal(long long n) { return str_format("%d", static_cast<int>(n)); }

str party(const str& value, int domain) { return format_party_for_display(value, domain, str()); }

// The caller's number of a From value, for the click-to-dial links.
str caller_number(const str& from) { return name_addr(from).get_uri().get_user(); }

str help_site() { return product_string(setting::app_help); }

// A single HTML part, or with the template's pictures a multipart/related
// message whose picture parts carry their names as Content-Id.
void send_html_to_user(int account, const str& subject, const str& document, const str& image_list) {
    str body = encoded_html_body(document);
    str images = image_list.trim(str(" \t\r\n"));
    if (images.empty()) {
        send_email_to_user(account, subject, str(c_text_html_utf8), str("base64"), body);
        return;
    }
    str boundary = mime_make_boundary();
    str content_type = str_format("multipart/related;boundary=\"%s\"", &boundary);
    str text("This is a multi-part message in MIME format.\r\n");
    mime_add_boundary(text, boundary);
    mime_add_header(text, str("Content-Transfer-Encoding"), str("base64"));
    mime_add_part_body(text, str(c_text_html_utf8), body, true);
    while (!images.empty()) {
        str image = images.word(0, str(" "));
        images = images.words_from(1, str(" ")).trim(str(" \t\r\n"));
        mime_add_boundary(text, boundary);
        mime_add_header(text, str("Content-Transfer-Encoding"), str("base64"));
        mime_add_header(text, str("Content-Id"), str_format("<%s>", &image));
        mime_add_part_body(text, str("image/png"), base64_encode(get_web_file(image), 18), true);
    }
    mime_add_final_boundary(text, boundary);
    send_email_to_user(account, subject, content_type, str(), text);
}

bool wanted(int account, const char* gate) {
    if (get_extension_setting(account, "email_address").empty()) return false;
    return !get_extension_setting(account, str(gate)).equals("false");
}

email_variables extension_notice_variables(int account, const str& num) {
    email_variables v;
    v[str("extension")] = user_name(account);
    v[str("name")] = display_name(account);
    v[str("help")] = help_site();
    v[str("num")] = num;
    return v;
}

// The registrations of the status mail, one table row each.
str registration_rows(const std::set<int>& rows) {
    str out;
    rtimestamp now = rtimestamp::current();
    for (int row : rows) {
        str date = registrations.get(row, "date");
        int remaining = 0;
        if (!date.empty()) {
            rtimestamp expiry(date);
            remaining = static_cast<int>((expiry.value - now.value) / 1000000000);
            if (remaining <= 0) continue;
        }
        if (!registrations.get(row, "event").empty()) continue;
        str contact = html_escape(registrations.get(row, "contact"));
        str adr = html_escape(registrations.get(row, "adr"));
        str agent = html_escape(registrations.get(row, "user_agent"));
        out += str_format("<tr><td>%s (%s)</td><td>%s</td><td>%d</td></tr>\r\n", &contact, &adr, &agent, remaining);
    }
    return out;
}

}  // namespace

str encoded_html_body(const str& document) { return base64_encode(utf8_to_html_entities(document), 18); }

bool expand_template_mail(const char* name, int domain, email_variables& variables, str& subject, str& document) {
    str text = load_email_template(str(name), domain);
    if (text.empty()) {
        log_line(log_email, level_event, "E-mail template %S not found: no mail sent", name);
        return false;
    }
    document = expand_email_template(text, variables, str(name));
    subject = subject_from_html(document);
    return true;
}

void send_missed_call_email(int account, int call_object) {
    if (!wanted(account, "email_missed")) return;
    int domain = user_domain(account);
    str from = cobjs.get(call_object, "from");
    email_variables v;
    v[str("from")] = party(from, domain);
    v[str("to")] = party(cobjs.get(call_object, "to"), domain);
    v[str("dest")] = caller_number(from);
    str start = cobjs.get(call_object, "ss");
    if (!start.empty()) {
        str text = local_time_text(start.field(0, '.').to_int(), user_timezone(account));
        v[str("start")] = text.left(text.length() - 1).trim(str(" \t"));
    }
    v[str("user")] = decimal(account);
    v[str("ext")] = user_address(account);
    v[str("lang")] = user_web_language(account);
    str subject, document;
    if (!expand_template_mail("email_missed.htm", domain, v, subject, document)) return;
    send_html_to_user(account, subject, document, v[str("images")]);
}

void send_mailbox_full_email(int account, int, int count) {
    if (!wanted(account, "email_mb_full")) return;
    email_variables v = extension_notice_variables(account, decimal(count));
    str subject, document;
    if (!expand_template_mail("email_mb_full.htm", user_domain(account), v, subject, document)) return;
    send_email_to_user(account, subject, str(c_text_html_utf8), str("base64"), encoded_html_body(document));
    log_line(log_email, level_trace, "Sent mailbox full email for extension %s", &v[str("extension")]);
}

void send_blacklist_call_email(int account, int, const str& number) {
    if (!wanted(account, "email_black_call")) return;
    email_variables v = extension_notice_variables(account, number);
    str subject, document;
    if (!expand_template_mail("email_black_call.htm", user_domain(account), v, subject, document)) return;
    send_email_to_user(account, subject, str(c_text_html_utf8), str("base64"), encoded_html_body(document));
    log_line(log_email, level_trace, "Sent call dropped due to blacklisted number email for extension %s",
             &v[str("extension")]);
}

void send_domain_blacklist_call_email(int, const str& number, int domain) {
    str address = domains.get(domain, "email_cdr");
    if (address.empty()) return;
    if (domains.get(domain, "email_dom_black_call").equals("false")) return;
    email_variables v;
    v[str("help")] = help_site();
    v[str("num")] = number;
    v[str("domain")] = domains.get(domain, "display");
    str subject, document;
    if (!expand_template_mail("email_dom_black_call.htm", domain, v, subject, document)) return;
    send_email_to_address(domain, address, subject, str(c_text_html_utf8), str("base64"), encoded_html_body(document));
    log_line(log_email, level_trace, "Sent call dropped due to blacklisted number email for domain %s",
             &v[str("domain")]);
}

void send_welcome_email(int account) {
    if (get_extension_setting(account, "email_address").empty()) return;
    int domain = user_domain(account);
    email_variables v;
    v[str("extension")] = user_name(account);
    v[str("name")] = display_name(account);
    v[str("domain")] = domain_name(domain);
    v[str("lang")] = user_web_language(account);
    v[str("password")] = get_extension_setting(account, "web_pass");
    v[str("link")] = web_base_url();
    v[str("help")] = help_site();
    // The link texts come from helplinks.txt, which only a page's help link
    // reads otherwise: a mail sent before any such page (after a restart)
    // would carry the bare help address.
    load_help_links(v[str("lang")]);
    bool any_link = false;
    for (const char* link : {"getting_start_link", "pbx_uguide_link", "pw_pin_change_link"}) {
        v[str(link)] = get_help_link(str(link), str(), false);
        any_link = any_link || !v[str(link)].empty();
    }
    // The template's language only tests for equal texts: "true" lets it
    // leave out the help list when helplinks.txt names no help pages.
    if (any_link) v[str("help_links")] = str("true");
    str subject, document;
    if (!expand_template_mail("email_welcome.htm", domain, v, subject, document)) return;
    send_email_to_user(account, subject, str(c_text_html_utf8), str("base64"), encoded_html_body(document));
}

email_variables extension_status_variables(int account) {
    email_variables v;
    v[str("name")] = user_name(account);
    for (const char* column : {"dnd", "cfr", "cfa", "cfd", "cfb", "cfn", "call_redial", "call_return"})
        v[str(column)] = get_extension_setting(account, str(column));
    bool mailbox = email_hooks.mailbox_enabled && email_hooks.mailbox_enabled(account);
    v[str("mb_timeout")] = mailbox ? decimal(email_hooks.mb_timeout ? email_hooks.mb_timeout(account) : 20) : str();
    v[str("cfn_timeout")] = decimal(email_hooks.cfn_timeout ? email_hooks.cfn_timeout(account) : 20);
    std::set<int> rows = registrations_of_user(account, str());
    v[str("registrations")] = decimal(static_cast<long long>(rows.size()));
    int new_count = 0, saved_count = 0;
    if (email_hooks.mailbox_counts) email_hooks.mailbox_counts(account, new_count, saved_count);
    v[str("messages")] = str_format("%d/%d", new_count, saved_count);
    v[str("user")] = decimal(account);
    v[str("lang")] = user_web_language(account);
    v[str("regtable")] = registration_rows(rows);
    return v;
}

void send_extension_status_email(int account) {
    if (email_recorders.extension_status) email_recorders.extension_status(account);
    if (!wanted(account, "email_status")) return;
    email_variables v = extension_status_variables(account);
    str subject, document;
    if (!expand_template_mail("email_extstatus.htm", user_domain(account), v, subject, document)) return;
    send_email_to_user(account, subject, str(c_text_html_utf8), str("base64"), encoded_html_body(document));
}
