// Dial-plan entries in the short notation for telephone numbers become the
// two halves of a rule of the pattern engine: an expression over the
// subject "user@host" and a Request-URI template. Pure text functions,
// usable from either side.
#pragma once

#include "core/pattern.h"
#include "core/str.h"

// True when every byte is a digit; the empty text counts as all digits.
bool is_all_digits(const str& text);

// The expression of an entry's pattern: "*", "+digits*", "+digits",
// "digits*", digits, or alternatives of digits, runs of x and [classes]
// joined by "|", each anchored as "^...@.*". Anything else comes back
// unchanged (the administrator's own expression).
str dial_pattern_to_regex(const str& pattern);

// The Request-URI template of an entry's replacement: "", "*", "digits*",
// digits and their "+" forms give "sip:...@\r;user=phone"; anything else
// comes back unchanged.
str dial_replacement_to_uri(const str& replacement);

// True when the pattern is in the notation the conversion covers.
bool dial_pattern_in_notation(const str& pattern);

// Why an entry's pattern may not be saved, or empty when it may: a pattern
// outside the notation is taken only as an expression the engine can use
// that holds one of the characters only expressions have (^ $ . ( ) \ ? { }),
// so that a mistyped notation, which would never match a number, is refused.
str dial_pattern_refusal(const str& pattern);

// The rule "!expression!template!i" of an entry; the replacement is
// converted only for loopback ("*") and integer trunk texts.
str dial_plan_rule(const str& pattern, const str& replacement, const str& trunk);

// Applies a dial-plan rule to the subject: the template with its escapes
// replaced on a match, the matched text when the rule has no template (a
// deny entry without replacement still denies), empty without a match.
str apply_dial_rule(const str& subject, const str& rule, const regex_substitutions& variables);
