// The call and message lists of the status, user and console pages: active
// calls, voice messages, the call log and the call history. Not built yet:
// each gives the empty text until the administration pages fill them in.
// Control side, under ctrl_run_mutex.
#pragma once

#include "core/str.h"

// The calls of the domain when domain_only, else all calls.
str html_active_calls(bool domain_only, const str& page, int domain);
str html_mailbox(int account, const str& page);
str html_mailbox_legend(int account, const str& page);
str html_pac_mailbox(int account, const str& page);
// The missed calls (all false) or the other calls (all true) of the
// account's call log; the empty text for account 0.
str ext_call_log(int account, const str& page, bool all);
str pac_html_missed(int account, const str& page, bool all);
// The newest call records, at most max_rows: of the domain with
// domain_only, else of the whole system.
str html_call_history(bool domain_only, int domain, int account, bool time_limit, int max_rows, const str& text1,
                      const str& text2, bool flag);
