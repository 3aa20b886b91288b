// A voice message to its owner by e-mail: one HTML mail from the template
// "email_voicemail.htm" per address of the owner's `email_address`, with
// the WAV file attached ("attach") or without it ("plain"), as the owner's
// `email_vmail` asks; then the owner's `vmail_option`. Control side, under
// ctrl_run_mutex; the mails leave later from the mail thread.
#pragma once

#include "core/str.h"
#include "email/email_template.h"

// Mails the message and applies `vmail_option`: "read" marks it heard once
// a mail is queued; "delete" deletes it only when the SMTP server has
// accepted one of its mails (delete_mailed_message), so that a mail that
// fails for good keeps the message. Nothing for another style.
void send_voicemail_email(int message);

// The template variables of the message's mail.
email_variables voicemail_email_variables(int message);

// The mail thread's answer for a mail the SMTP server accepted: the message
// is deleted and its owner's message waiting updated, while the row still
// names the file it named when the mail was queued.
void delete_mailed_message(int message, const str& file);

// The owner's counts of new and saved voice messages.
void mailbox_counts(int owner, int& new_count, int& saved_count);
