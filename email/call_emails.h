// The notification mails to extensions and domains, each filled from its
// template of the web file store: a missed call, a full mailbox, a call
// dropped because the caller is on the extension's or the domain's black
// list, the welcome data and the extension's status. Each is sent only
// when its gate (an extension or domain column) is not exactly "false" and
// a recipient is set; a template that is found nowhere sends nothing.
// Control side, under ctrl_run_mutex; the mails go out later from the
// mail thread.
#pragma once

#include "core/constant_strings.h"
#include "core/str.h"
#include "email/email_template.h"

// Every template mail is of the type c_text_html_utf8 (constant strings).

// To the account's email_address, gated by its extension's email_missed.
void send_missed_call_email(int account, int call_object);
// Gated by email_mb_full; count is the mailbox's number of messages.
void send_mailbox_full_email(int account, int call_object, int count);
// To the account's email_address, gated by its extension's
// email_black_call; number is the caller's.
void send_blacklist_call_email(int account, int call_object, const str& number);
// To the domain's email_cdr, gated by the domain's email_dom_black_call.
void send_domain_blacklist_call_email(int call_object, const str& number, int domain);
// The account's welcome data, ungated: its callers decide.
void send_welcome_email(int account);

// The expanded template, base64 of its text with every multi-byte UTF-8
// sequence as a character reference, and the subject from its title.
// False, logged, when the template is found nowhere: no mail is sent then.
bool expand_template_mail(const char* name, int domain, email_variables& variables, str& subject, str& document);
// The encoded body of an HTML mail.
str encoded_html_body(const str& document);
// The variables of the status mail (without regtable's rows when the
// account has no current registration).
email_variables extension_status_variables(int account);
