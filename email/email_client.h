// The e-mail client as the other subsystems reach it: its thread, the
// administrator event mails and the extension status mail. Until the SMTP
// client is built a mail is only logged and shown to the recorder a test
// installs; nothing leaves the machine. Any control-side thread may call.
#pragma once

#include "core/mutex.h"
#include "core/str.h"

struct admin_event_email {
    int event;
    str subject;
    str body;
};

// What a test watches in place of the SMTP client: each entry, when set, is
// called for every mail that would be queued. Empty in a running server.
struct email_recorder_table {
    void (*admin_event)(const admin_event_email& mail) = nullptr;
    void (*extension_status)(int account) = nullptr;
};
extern email_recorder_table email_recorders;

// Signalled when mail is queued for the client thread.
extern semaphore email_client_semaphore;

// Queues an e-mail to the performance list unless the event's setting is "false".
void send_admin_event_email(int event, const str& subject, const str& body, const str& attachment);
// The status e-mail of an extension, sent when its cfr setting changes.
void send_extension_status_email(int account);

// The client thread: waits for queued mail, at most 60 seconds at a time.
void run_email_client();
