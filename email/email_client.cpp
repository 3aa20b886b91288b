// The senders: sender address, recipients, one spool file per recipient.
#include "email/email_client.h"

#include "core/log_helpers.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_settings.h"
#include "db/tables.h"
#include "email/mail_spool.h"
#include "email/mime_builder.h"
#include "net/bytes.h"
#include "net/text_list.h"
#include "settings/settings_registry.h"

email_recorder_table email_recorders;

namespace {

void record(int user, const str& to, const str& subject, const str& content_type, const str& encoding,
            const str& body) {
    if (!email_recorders.queued) return;
    queued_email mail;
    mail.user = user;
    mail.to = to;
    mail.subject = subject;
    mail.content_type = content_type;
    mail.encoding = encoding;
    mail.body = body;
    email_recorders.queued(mail);
}

// The sender of a domain's mail: the system's when email_global is "true",
// else the domain's own; a domain without a sender of its own (a new one
// has none, and its pages do not offer one) mails as the system does.
str domain_sender(int domain) {
    str system = normalize_mail_address(ctrl_read_registry(setting::email_from));
    if (ctrl_read_registry(setting::email_global).equals("true")) return system;
    if (domain <= 0) return str();
    str own = normalize_mail_address(domains.get(domain, "email_from"));
    return own.empty() ? system : own;
}

// The file of a message to delete after its mail: the mail thread deletes
// the row only while it still names this file, so a row number used again
// for another message is left alone.
str message_file(int row) { return row > 0 ? messages.get(row, "filename") : str(); }

}  // namespace

void send_admin_event_email(int event, const str& subject, const str& body, const str& attachment) {
    if (ctrl_read_registry(event).equals("false")) return;
    if (email_recorders.admin_event) email_recorders.admin_event(admin_event_email{event, subject, body});
    send_text_email(ctrl_read_registry(setting::email_list_performance), subject, body, attachment);
}

void send_text_email(const str& to_list, const str& subject, const str& body, const str& attachment) {
    if (attachment.empty()) {
        send_plain_email(to_list, subject, wrap_text_lines(body, 72), str("text/plain"), str());
        return;
    }
    send_email_with_attachment(to_list, subject, body, str("text/plain"), attachment, str("text/plain"));
}

void send_email_with_attachment(const str& to_list, const str& subject, const str& body, const str& body_type,
                                const str& attachment, const str& attachment_type) {
    str boundary = mime_make_boundary();
    str content_type = str_format("multipart/mixed;boundary=\"%s\"", &boundary);
    str text("This is a multi-part message in MIME format.\r\n\r\n");
    mime_add_boundary(text, boundary);
    mime_add_header(text, str("Content-Transfer-Encoding"), str("base64"));
    mime_add_part_body(text, body_type, base64_encode(body, 18), true);
    mime_add_boundary(text, boundary);
    mime_add_header(text, str("Content-Transfer-Encoding"), str("base64"));
    mime_add_part_body(text, attachment_type, base64_encode(attachment, 18), true);
    mime_add_final_boundary(text, boundary);
    send_plain_email(to_list, subject, text, content_type, str());
}

void send_plain_email(const str& to_list, const str& subject, const str& body, const str& content_type,
                      const str& transfer_encoding) {
    record(0, to_list, subject, content_type, transfer_encoding, body);
    str from = normalize_mail_address(ctrl_read_registry(setting::email_from));
    if (from.empty()) {
        log_line(log_email, level_trace, str("No from address for sending text email"));
        return;
    }
    str name = ctrl_read_registry(setting::sys_name);
    str full_subject = name.empty() ? subject : str_format("%s: %s", &name, &subject);
    for (const str& item : split_to_list(to_list, ';')) {
        str display_name, address;
        if (!parse_mail_address(item, display_name, address)) continue;
        send_email(0, from, format_mail_address(display_name, address), full_subject, content_type, transfer_encoding,
                   body);
    }
}

void send_test_email() {
    send_text_email(ctrl_read_registry(setting::email_list_performance), str("Test"), str("This is a test email."),
                    str());
}

void status_mail_setting_changed(int account, const str& setting, const str&, const str&) {
    if (setting.equals("cfr")) send_extension_status_email(account);
}

bool send_email_to_user(int user, const str& subject, const str& content_type, const str& encoding, const str& body,
                        int delete_message_when_sent) {
    int domain = user > 0 ? user_domain(user) : 0;
    if (user <= 0 || domain <= 0) {
        log_line(log_email, level_event, "Cannot send Email to user %d", user);
        return false;
    }
    record(user, str(), subject, content_type, encoding, body);
    str from = domain_sender(domain);
    if (from.empty()) {
        log_line(log_email, level_detail, str("No valid source address for sending email to user"));
        return false;
    }
    std::list<str> items = split_to_list(get_extension_setting(user, "email_address"), ';');
    if (items.empty()) {
        log_line(log_email, level_trace, str("No valid destination address for sending email to user"));
        return false;
    }
    bool result = true;
    for (const str& item : items) {
        str to = normalize_mail_address(item);
        if (to.empty()) continue;
        if (!send_email(domain, from, to, subject, content_type, encoding, body, delete_message_when_sent,
                        message_file(delete_message_when_sent)))
            result = false;
    }
    return result;
}

bool send_email_to_address(int domain, const str& address, const str& subject, const str& content_type,
                           const str& encoding, const str& body, int delete_message_when_sent) {
    str from = domain_sender(domain);
    if (from.empty()) {
        log_line(log_email, level_detail, str("No valid source address for sending email to user"));
        return false;
    }
    // A ";" list is several recipients, each a mail of its own: taken whole,
    // it would be one address of the server's choosing.
    bool queued = false, result = true;
    for (const str& item : split_to_list(address, ';')) {
        str to = normalize_mail_address(item);
        if (to.empty()) continue;
        queued = true;
        if (!send_email(domain, from, to, subject, content_type, encoding, body, delete_message_when_sent,
                        message_file(delete_message_when_sent)))
            result = false;
    }
    if (!queued) {
        log_line(log_email, level_trace, str("No valid destination address for sending email to user"));
        return false;
    }
    return result;
}
