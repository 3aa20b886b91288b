// Routing of dialled calls: the loop guard, the feature numbers of an
// extension's domain (call return, redial, intercom, cell phones, speed
// dial, emergency numbers, pickup, retrieve and connect codes, star codes),
// then the destination account's application, a mailbox or the dial plans.
// Control side, under ctrl_run_mutex; ports are reached through bus posts.
#pragma once

#include "core/str.h"
#include "sip/sip_uri.h"

// Sends the call object on to the destination on behalf of the caller
// (0: none). The dialled text is kept as the extension's last dialled
// destination and used in log lines.
void route_dialled_call(int caller, int call_object, const sip_uri& destination, const str& dialled);

// True when the call object has been routed more often than max_loop
// allows; otherwise counts this routing.
bool count_redirect_loop(int call_object);

// Whether the number takes routing's feature path in the domain: a leading
// "*", the exact and prefix codes, or an emergency number (whose position
// in e911 is written to emergency_index).
bool is_feature_number(int domain, const str& number, int& emergency_index);
// Whether the number starts with one of the domain's star codes that the
// star-code interpreter carries out.
bool is_star_code(int domain, const str& number);

// The codes that join the caller to an existing call (retrieve, pickup,
// take over a trunk leg, connect to a leg) and the star codes; true when
// the call was taken.
bool handle_dialled_code(int call_object, int leg, int caller, int domain, const str& number);

// Whether the number is one of the domain's e911 entries as they stand.
bool is_domain_emergency_number(int domain, const str& number);
// The same, and "911" everywhere.
bool is_emergency_number(int domain, const str& number);
// Whether the number, as dialled in the domain, is an emergency number in
// either form (as it stands, or an entry's global form).
bool dials_emergency_number(int domain, const str& number);

// The emergency handling of an extension's call: the alert mail, the
// replacement destination from the caller's edest (name-addr text, empty
// when none) and the call's priority "911".
str handle_emergency_call(int call_object, int caller, int domain, const str& number, int emergency_index);
