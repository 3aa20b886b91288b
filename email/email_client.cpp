// The e-mail client's entry points. A mail is logged and handed to the
// recorder when a test installed one; nothing is kept, so a running server
// never accumulates mails that no client sends.
#include "email/email_client.h"

#include "core/log_helpers.h"
#include "db/account_settings.h"
#include "settings/settings_registry.h"

email_recorder_table email_recorders;
semaphore email_client_semaphore;

void send_admin_event_email(int event, const str& subject, const str& body, const str& attachment) {
    (void)attachment;
    if (ctrl_read_registry(event).equals("false")) return;
    if (email_recorders.admin_event) email_recorders.admin_event(admin_event_email{event, subject, body});
    log_line(log_email, 7, "E-mail queued: %s", &subject);
    email_client_semaphore.signal();
}

void send_extension_status_email(int account) {
    if (email_recorders.extension_status) email_recorders.extension_status(account);
}

namespace {

void queue_email(const queued_email& mail) {
    if (email_recorders.queued) email_recorders.queued(mail);
    log_line(log_email, 7, "E-mail queued: %s", &mail.subject);
    email_client_semaphore.signal();
}

}  // namespace

void send_plain_email(const str& to, const str& subject, const str& body, const str& content_type, const str& headers) {
    if (ctrl_read_registry(setting::email_from).trim(str(" \t")).empty()) {
        log_line(log_email, 4, str("No from address for sending text email"));
        return;
    }
    if (to.trim(str(" \t")).empty()) {
        log_line(log_email, 4, str("No valid destination address for sending email"));
        return;
    }
    queued_email mail;
    mail.to = to;
    mail.subject = subject;
    mail.content_type = content_type;
    mail.headers = headers;
    mail.body = body;
    queue_email(mail);
}

void send_email_to_user(int user, const str& subject, const str& content_type, const str& encoding, const str& body) {
    if (user <= 0) {
        log_line(log_email, 4, "Cannot send Email to user %d", user);
        return;
    }
    if (ctrl_read_registry(setting::email_from).trim(str(" \t")).empty()) {
        log_line(log_email, 4, str("No valid source address for sending email to user"));
        return;
    }
    if (get_extension_setting(user, str("email_address")).trim(str(" \t;")).empty()) {
        log_line(log_email, 4, str("No valid destination address for sending email to user"));
        return;
    }
    queued_email mail;
    mail.user = user;
    mail.subject = subject;
    mail.content_type = content_type;
    mail.encoding = encoding;
    mail.body = body;
    queue_email(mail);
}

void run_email_client() {
    for (;;) email_client_semaphore.wait(60000);
}
