// What the account list and the accounts XML show of one account: the
// values of its cells, computed per account type, and how many entries a
// view of the list holds. Control side, under ctrl_run_mutex.
#pragma once

#include <set>

#include "core/str.h"

struct http_session;

// The cells of one account. status, picture, ipaddr and device are ready
// HTML (every stored value in them escaped); the others are raw texts
// that the writer escapes.
struct account_cell_values {
    str admin, display, picture, status, mac, cell, email, ipaddr, device, ani, dpname, bpname, rec, codec;
    // The names as the list shows them: "none" and "custom" in the list's
    // language.
    str dpname_shown, bpname_shown;
};

// The cells of the account of that type. The registrations are the
// account's current device registrations (registrations_of_user with an
// empty event); they matter for extensions only. Reading the voice
// messages tidies the account's message rows, and a CO line whose seizure
// is too old is released on the way.
account_cell_values account_cells(int account, const str& type, const http_session& session, int domain,
                                  const str& language, const std::set<int>& registrations);

// The name of the extension's dial plan (its own, else the domain's
// default; "none" for none) and of its button profile ("none" without
// one, "custom" for a profile without a name).
str account_dial_plan_name(int account, int domain);
str account_profile_name(int account);

// The CO line account's state as plain text: the caller's and the
// callee's user parts while a call uses it, "[name]" of the account that
// seized it; empty when free. A line whose call has gone is logged, and a
// seizure older than seize_timeout is released.
str co_line_status(int account);

// How many entries of the domain's account order the view lists: all of
// them for "" and "all"; extensions for "a_extensions", the registered or
// unregistered ones for "r_extensions" and "u_extensions"; else the
// accounts whose type equals the view. Hidden aliases count.
int count_listed_accounts(int domain, const str& view);

// A device's web address as a link target: only http and https addresses
// (anything else a device sends could run script in the page); empty
// otherwise.
str device_link(const str& www);
