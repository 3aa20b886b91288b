// The call and message lists of the status, user and console pages: active
// calls, voice messages, the call log and the call history. Control side,
// under ctrl_run_mutex.
#pragma once

#include "core/str.h"

// The calls of the domain when domain_only, else all calls; times and
// states in the language given, else the domain's (the system's for all
// calls).
str html_active_calls(bool domain_only, const str& page, int domain, const str& language = str());
// The account's voice messages in row order, one row each with its check
// box, date, caller, duration, delete and play links and its marks
// (unread, urgent or private, recorded call); rows of type "record" are
// left out. The page is the target of the delete links. The icons'
// captions are in the language (the session's).
str html_mailbox(int account, const str& page, const str& language);
// The legend of the mailbox's icons when the account has any message.
str html_mailbox_legend(int account, const str& page, const str& language);
// The console's form of the mailbox: every message, console icons, no
// check box.
str html_pac_mailbox(int account, const str& page, const str& language);
// A party of the account's call log: the account itself as its number
// alone; any other as its display text, a signed click-to-dial link and a
// link that opens the address book form filled with its names and number;
// the links' captions in the language.
str html_call_party_cell(int account, int domain, const str& party, const str& language);
// The missed calls (all false) or the other calls (all true) among the
// newest cdr_list_size records of the account's call log, newest start
// first; the empty text for account 0. Dates and captions in the language
// given, else the account's.
str ext_call_log(int account, const str& page, bool all, const str& language = str());
// The console's call log: the matching records from the newest down,
// cdr_list_size of them from the skip-th on, with links to the page's
// previous and next pages.
str pac_html_missed(int account, const str& page, bool all, int skip, const str& language = str());
// The start stamp of a call record and its talk time in whole seconds
// (empty when it was not answered).
void cdr_start_and_duration(int row, str& start, str& duration);
// The newest call records, at most max_rows (none for 0 or less): of the
// domain with domain_only, else of the whole system, with the domain's
// cell; dates and directions in the language given, else the domain's (the
// system's for the whole system).
str html_call_history(bool domain_only, int domain, int max_rows, const str& language = str());
