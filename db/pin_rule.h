// The one rule for a new mailbox PIN, wherever it is set (the mailbox's
// own dialogue, the web forms, SOAP, the renewal of weak credentials),
// and the one comparison of a typed PIN with the stored one. Control
// side, under ctrl_run_mutex.
#pragma once

#include "core/str.h"

enum class pin_fault {
    none,
    too_short,  // fewer digits than the account's domain asks for
    trivial,    // one digit repeated, a run up or down, the extension's own name
    weak,       // below the setting password_policy
};

// Scores 2 per neighbour pair whose codes differ by more than 1 and 1 per
// pair that differs by exactly 1: strong with at least 4 characters and 4
// points ("medium") or 6 and 6 ("high"); any other policy: strong.
bool check_pin_strength(const str& pin);
// Empty, the extension's own name, one digit repeated, or a run up or down
// (9 to 0 and 0 to 9 continue a run).
bool trivial_pin(const str& pin, const str& extension);
// The length a new PIN of the account must have at least: the domain's
// `mb_pinsize` (4 when 0, empty or no number), raised to the length the
// policy asks for, so that the phone, which collects that many digits,
// can always reach a PIN the rule takes.
int new_pin_length(int account);
// Why the account may not take the PIN as its new mailbox PIN; none when
// it may.
pin_fault new_pin_fault(int account, const str& pin);
// The dictionary word of the page's error for a refused PIN.
const char* pin_fault_word(pin_fault fault);

// The typed PIN opens what the stored PIN guards; an account without a
// PIN is opened by nothing typed.
bool pin_matches(const str& typed, const str& stored);
