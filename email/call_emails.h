// The notification mails of calls to an extension: a missed call, and a
// call dropped because the caller's number is on the extension's or the
// domain's black list. Each is sent only when its gate setting is not
// exactly "false" and a recipient is set. Control side, under
// ctrl_run_mutex; the mails go out later from the mail thread.
#pragma once

#include "core/str.h"

// To the account's email_address, gated by its extension's email_missed.
void send_missed_call_email(int account, int call_object);
// To the account's email_address, gated by its extension's
// email_black_call; number is the caller's.
void send_blacklist_call_email(int account, int call_object, const str& number);
// To the domain's email_cdr, gated by the domain's email_dom_black_call.
void send_domain_blacklist_call_email(int call_object, const str& number, int domain);
