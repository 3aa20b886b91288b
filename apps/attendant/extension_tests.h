// The small questions about an extension that every path of a call to it
// asks: its mailbox and forwarding delays, whether its mailbox is on,
// do-not-disturb, whether it can take a call, its black and white lists,
// anonymous callers, and whether its cell phones may ring. They read the
// account tables and change nothing. Control side, under ctrl_run_mutex.
#pragma once

#include <set>

#include "core/str.h"

// The delay that means "no mailbox".
inline constexpr int no_mailbox_delay = 100000;

// Seconds before the mailbox takes an unanswered call: the extension's
// mb_timeout, else the domain's, else 20; no_mailbox_delay without a mailbox.
int get_mb_timeout(int account);
// Seconds before forward on no answer: cfn_timeout of the extension, else
// of the domain, else 20.
int get_cfn_timeout(int account);
// An extension whose mb_enable is not exactly "false".
bool mailbox_enabled(int account);
// dnd exactly "true", unless the caller's disturb list admits the account.
bool user_in_dnd(int account, int caller);
// Not in do-not-disturb, registered and with a free line.
bool extension_can_take_call(int account);
// Some leg serves the extension.
bool extension_has_legs(int account);
// The type of the address-book entry of the number: the account's own entry
// first, else the domain's (the account's domain when an account is
// given); empty when there is none.
str adrbook_number_type(int account, const str& number, int domain);
// The text names an anonymous caller ("anonymous" or "Anonymous" in it).
bool is_anonymous_caller(const str& caller);
// The domain's canon is not exactly "false".
bool domain_keeps_canonical_names(int domain);
// Neither a digit other than a leading "+" nor fewer than 3 digits, and no
// account of its domain: the URI is nothing the system could call back.
bool is_bad_dial_target(const str& uri);

// Whether the extension's cell phones may ring now by its cell_night rule.
bool may_call_cell_phone(int account);
// The target's `cells` rows and cell_time; true when they shall ring.
bool prepare_cell_phones(int call_object, int domain, int target, std::set<int>& cell_rows, str& cell_time);
