// The pause a failed password costs, shared by every service that checks
// one (web logins, Basic credentials, LDAP binds): the source address and
// the claimed account cool down after a failure, and the failure is
// counted at the access lists. Control side, under ctrl_run_mutex; the
// waits release it.
#pragma once

#include "core/str.h"

// How long a failed attempt holds its source address and its account
// (5000; tests shorten it).
extern int credential_failure_pause_ms;

// Waits, ctrl_run_mutex released, while the source (address bytes) or the
// account (its address, or the name as given when none was found) cools
// down after a failure; the caller looks its rows up again afterwards.
void wait_until_cool(const str& source, const str& account);
// A failed check: both cool down, the failure is counted per account and
// source at the access lists (reason names the service: "http", "ldap"),
// and the pause is paid here, ctrl_run_mutex released. Without pause_now
// the answer goes out at once and the source and account pay the pause at
// their next attempt (wait_until_cool): a phone asked again at once for
// its password is not held past its own patience.
void fail_attempt(const str& source, const str& account, const str& reason, bool pause_now = true);
// Releases ctrl_run_mutex for that many milliseconds (nothing for 0 or less).
void pause_unlocked_ms(int ms);
