// The small questions about an extension that every path of a call to it
// asks: its mailbox and forwarding delays, whether its mailbox is on,
// do-not-disturb, whether it can take a call, its black and white lists,
// anonymous callers, and whether its cell phones may ring. They read the
// account tables and change nothing. Control side, under ctrl_run_mutex.
#pragma once

#include <set>

#include "apps/common/account_checks.h"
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
// Some leg serves the extension.
bool extension_has_legs(int account);
// The text names an anonymous caller ("anonymous" or "Anonymous" in it).
bool is_anonymous_caller(const str& caller);
// The domain's canon is not exactly "false".
bool domain_keeps_canonical_names(int domain);
// Neither a digit other than a leading "+" nor fewer than 3 digits, and no
// account of its domain: the URI is nothing the system could call back.
bool is_bad_dial_target(const str& uri);

// The target's `cells` rows and cell_time; true when they shall ring.
bool prepare_cell_phones(int call_object, int domain, int target, std::set<int>& cell_rows, str& cell_time);
