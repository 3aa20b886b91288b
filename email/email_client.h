// The e-mail client as the server process reaches it: its thread and the
// administrator event mails. Until the SMTP client is built an event mail is
// only recorded (and logged), so callers and tests see what would be sent;
// nothing leaves the machine. Any control-side thread may call.
#pragma once

#include <list>

#include "core/log.h"
#include "core/mutex.h"
#include "core/str.h"
#include "core/str_format.h"
#include "db/settings_registry.h"

struct admin_event_email {
    int event;
    str subject;
    str body;
};

inline mutex admin_event_emails_mutex;
inline std::list<admin_event_email> admin_event_emails;  // guarded by admin_event_emails_mutex
// Signalled when mail is queued for the client thread.
inline semaphore email_client_semaphore;

// Queues an e-mail to the performance list unless the event's setting is "false".
inline void send_admin_event_email(int event, const str& subject, const str& body, const str& attachment) {
    (void)attachment;
    if (ctrl_read_registry(event).equals("false")) return;
    {
        mutex_hold hold(admin_event_emails_mutex, "send_admin_event_email", __LINE__);
        admin_event_emails.push_back(admin_event_email{event, subject, body});
    }
    if (log_enabled(log_email, 7)) log_add_message(log_email, 7, str_format("E-mail queued: %s", &subject), str());
    email_client_semaphore.signal();
}

// The client thread: waits for queued mail, at most 60 seconds at a time.
inline void run_email_client() {
    for (;;) email_client_semaphore.wait(60000);
}
