// Whether a failed trunk call may try the next dial-plan entry, by the
// trunk's `failover` policy, and the mail that tells the administrators a
// trunk failed. Control side, under ctrl_run_mutex.
#pragma once

#include "core/str.h"

// The policy alone: "always"; "only_5xx" for 500 and above and 408;
// "except_busy" for all but 486; anything else (compared exactly) never.
bool failover_policy_allows(const str& policy, int code);
// True when the trunk's policy allows failover for the code; the failure
// mail is sent first.
bool trunk_failover_allowed(int trunk, int code, const str& destination);
// The failure mail of the trunk under the switch email_trunk_failover.
void send_trunk_failure_email(int trunk, int code, const str& destination);
