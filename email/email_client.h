// The e-mail client as the other subsystems reach it: the senders that
// queue a finished mail to an account or an address, the administrator
// event mails and the plain-text mails, and the mail thread. Every mail is
// queued as a file of the mail spool (email/mail_spool.h) and sent by the
// mail thread (email/smtp_client.h). The senders run on control-side
// threads holding ctrl_run_mutex.
#pragma once

#include <type_traits>

#include "core/mutex.h"
#include "core/str.h"

struct admin_event_email {
    int event;
    str subject;
    str body;
};

// What a test watches besides the spool: each entry, when set, is called
// for every mail a producer asks for. Empty in a running server.
// A mail with its addressee as send_plain_email and send_email_to_user are
// asked for it (user 0 for a plain mail, else to empty); called before the
// sender and the addressees are checked.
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
#define HOOK(name, use, ...) std::type_identity_t<__VA_ARGS__> name = nullptr;
#include "email/email_recorders.def"
#undef HOOK
};
extern email_recorder_table email_recorders;

// Queues the event's mail to the addresses of email_list_performance unless
// the event's setting is exactly "false".
void send_admin_event_email(int event, const str& subject, const str& body, const str& attachment);
// A plain-text mail to the ";"-separated list: wrapped to 72 columns, or,
// with an attachment, as a multipart/mixed mail of two base64 parts.
void send_text_email(const str& to_list, const str& subject, const str& body, const str& attachment);
// The multipart/mixed form: the body and the attachment as base64 parts.
void send_email_with_attachment(const str& to_list, const str& subject, const str& body, const str& body_type,
                                const str& attachment, const str& attachment_type);
// One mail per address of the ";"-separated list, from the system's sender
// (email_from) and without a domain, so that the system's SMTP server and
// credentials apply. The subject gets sys_name in front when that is set.
// An empty transfer encoding means none.
void send_plain_email(const str& to_list, const str& subject, const str& body, const str& content_type,
                      const str& transfer_encoding);
// The administrators' test mail ("Test") of the web interface's test
// action, to email_list_performance.
void send_test_email();
// The status e-mail of an extension (email_extstatus.htm), sent when its
// cfr setting changes; gated by its email_status.
void send_extension_status_email(int account);
// The listener of account_setting_listeners that sends it.
void status_mail_setting_changed(int account, const str& setting, const str& old_value, const str& value);

// A mail to every address of the account (its extension's email_address,
// ";"-separated), from the system's sender when email_global is "true",
// else from the domain's. False when nothing could be queued for want of a
// sender or addressee, or when a queueing failed. With a voice message row,
// the first of these mails that the SMTP server accepts deletes that
// message (email_hooks.delete_mailed_message).
bool send_email_to_user(int user, const str& subject, const str& content_type, const str& encoding, const str& body,
                        int delete_message_when_sent = 0);
// A mail to the address, or to each address of a ";" list, on behalf of the
// domain; the voice message row as with send_email_to_user.
bool send_email_to_address(int domain, const str& address, const str& subject, const str& content_type,
                           const str& encoding, const str& body, int delete_message_when_sent = 0);
