// The e-mail client's entry points. A mail is logged and handed to the
// recorder when a test installed one; nothing is kept, so a running server
// never accumulates mails that no client sends.
#include "email/email_client.h"

#include "core/log_helpers.h"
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

void run_email_client() {
    for (;;) email_client_semaphore.wait(60000);
}
