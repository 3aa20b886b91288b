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
// A mail with its addressee, as send_plain_email and send_email_to_user
// queue it (user 0 for a plain mail, else to empty).
struct queued_email {
    int user = 0;
    str to;
    str subject;
    str content_type;
    str encoding;
    str headers;
    str body;
};

struct email_recorder_table {
    void (*admin_event)(const admin_event_email& mail) = nullptr;
    void (*extension_status)(int account) = nullptr;
    void (*queued)(const queued_email& mail) = nullptr;
};
extern email_recorder_table email_recorders;

// Signalled when mail is queued for the client thread.
extern semaphore email_client_semaphore;

// Queues an e-mail to the performance list unless the event's setting is "false".
void send_admin_event_email(int event, const str& subject, const str& body, const str& attachment);
// The status e-mail of an extension, sent when its cfr setting changes.
void send_extension_status_email(int account);

// A mail from the system's sender address (email_from) to the address;
// refused with a log line when no sender address is set or the address is
// empty. headers: extra header lines, each ending in CRLF.
void send_plain_email(const str& to, const str& subject, const str& body, const str& content_type, const str& headers);
// A mail to the account's e-mail addresses (its extension's email_address);
// refused with a log line when the account has none or no sender address is
// set. encoding is the body's Content-Transfer-Encoding.
void send_email_to_user(int user, const str& subject, const str& content_type, const str& encoding, const str& body);

// The client thread: waits for queued mail, at most 60 seconds at a time.
void run_email_client();
