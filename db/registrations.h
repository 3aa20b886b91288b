// The registrations of one account: whether a row is current, the current
// rows for an event package, their removal, the password and check-sync
// pushes, the answer to GetRegisterPolicy and the table of the web pages.
// Control side, under ctrl_run_mutex; expired rows met on the way are
// deleted, and credentials are only ever those of the account that must
// prove itself: the one registered, or the one subscribing.
#pragma once

#include <set>

#include "core/clock.h"
#include "core/str.h"

// True when the row's `date` is empty or not yet past; a past row is
// deleted (with its `regidx` rows).
bool registration_is_current(int registration, const rtimestamp& now);
// The current rows of the account (`tuser`) for the event (empty: device
// registrations), with the subscriptions that cover it through `regidx`.
std::set<int> registrations_of_user(int account, const str& event);
// The current device registrations of all extensions of the domain.
int count_domain_registrations(int domain);
void delete_registrations_to(int account);
// One SetPassword with the extension's password per current registration.
void push_password_to_registrations(int account);
// "check-sync;reboot=false" to each device registration of the account.
void resync_registered_phones(int account);
// The SetRegisterPolicy answer of a GetRegisterPolicy; Found when the To
// URI names an account. Credentials only when From is an extension of the
// To account's domain: for a REGISTER (empty event package) those of the
// To account, which must be an extension (else not found), so that one
// extension never registers contacts for another; for a subscription
// those of the subscribing From account.
void answer_register_policy(const str& call_id, const str& from, const str& to, const str& event = str());
// The accounts and domains that a registration's From and To name.
struct registration_parties {
    int from_account = 0;
    int from_domain = 0;
    int to_account = 0;
    int to_domain = 0;
};
// The parties answer_register_policy found for the Call-ID, when it found
// both and the request names the same From and To while the domain and
// account tables have not changed since: the decision that follows its
// challenge then needs no look-ups of its own. Each answer is taken once.
bool take_policy_parties(const str& call_id, const str& from, const str& to, registration_parties& out);
// The registrations the account made (`fuser`), as an HTML table.
str html_registrations_table(int account, const str& link, const str& t1, const str& t2, const str& t3, const str& t4,
                             const str& t5, const str& t6);
