// The mail thread: sends the spool's files one at a time through the SMTP
// server of the system or of the message's domain (plain, STARTTLS or TLS
// from the first byte, AUTH PLAIN or LOGIN), removes a sent or refused
// file and keeps one that failed for a transient reason for a later
// attempt. The pieces of the dialogue that are pure text are here for the
// tests; only the mail thread runs the dialogue.
#pragma once

#include "core/str.h"
#include "email/mail_spool.h"

// Statistics of the web status pages and the SNMP agent; written by the
// mail thread under spool_mutex, read without a lock.
extern int emails_sent;
extern int email_failures;
extern int last_email_failed;  // 1 when the last finished attempt failed

// The thread body; never returns.
void run_email_client();

// Consumes the complete lines of the buffer and returns the code of the
// final line, 0 while none has arrived. Lines of a 250 reply that name the
// AUTH mechanisms or STARTTLS set mechanism ("PLAIN" before "LOGIN") and
// use_starttls (when smtp_starttls is "true").
int parse_smtp_reply(str& buffer, str& mechanism, bool& use_starttls);
// The first CRLF-ended line, cut off without its CRLF; empty and the buffer
// unchanged when it holds no CRLF.
str cut_reply_line(str& buffer);
// "EHLO " email_domain (or localhost) CRLF.
str ehlo_line();
// base64 of NUL, the user name, NUL, the password.
str auth_plain_response(const spool_message& message);
// The bracketed address of a From or To value for MAIL FROM and RCPT TO.
str smtp_path(const str& value);
str angle_bracket(const str& text);
// The body as DATA carries it: a line that begins with "." gets a second
// one, which the receiving server removes again.
str smtp_data_body(const str& body);
// The header lines, the empty line and the body of DATA, up to and with the
// final ".". head gets the header lines alone, for the log.
str smtp_message_text(const spool_message& message, long long now, str& head);
