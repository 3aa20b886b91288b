// Three small services of the call model: the charging step of prepaid
// trunk calls (driven by the "tocrg" timer of the caller's port), the CO
// lines bound to the leg that seized them, and client matter codes with
// the address book of callers. Control side, under ctrl_run_mutex.
#pragma once

#include "callcontrol/call_state.h"
#include "core/str.h"

// The timer name of the charging step.
inline const char* const c_charging_timer = "tocrg";

// One charging interval of the call's charged leg (its first leg other
// than the timer's): the extra amount (due at answer) is taken first; then
// either the interval's price is taken, added to the leg's cost and the
// next step armed on the port, with a tone when the domain asks for it (not
// at the first step) and the advice of charge, or, when the credit does not
// cover the price, the call is hung up.
void charging_step(int call_object, int timer_leg, const str& port, const str& extra, bool first_step);

// The CO line now belongs to the leg; its lamp shows it.
void attach_co_line_to_leg(int line, int leg);
// The account that seized the CO line lets it go; its lamp shows it.
void release_coline(int line);

// The caller of a call (a From with user=phone) in the address book of the
// owner (0: the domain's), kept the days given (0 or less: no expiry); the
// row that exists already, else a new one; 0 for any other caller.
int add_caller_to_adrbook(int call_object, int owner, int domain, int days);

// A client matter code by the domain's rule: "R<n>" n random digits that no
// address-book entry of the domain holds, "A<n>" the domain's next
// sequential code with at least n digits; empty for an empty or unknown
// rule. Every non-empty rule sets the call's code (an empty one clears it).
str generate_cmc(int call_object, int domain, const str& rule);

// Stores the call's client matter code; running recordings whose names wait
// for it are renamed.
void set_call_cmc(int call_object, const str& code);
