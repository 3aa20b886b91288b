// The pattern engine: a non-backtracking matcher, the "!pattern!replacement!flags" substitution used
// by dial plans, routing, forwarding and phone recognition, and ENUM domains of numbers. Subjects come
// from outside: no call may crash, read past its inputs or run unbounded; failures give empty texts.
#pragma once

#include <map>

#include "core/str.h"

// Named substitutions of a replacement: "\x" gives the text stored for x.
using regex_substitutions = std::map<char, str>;

// The parts of a rule, each empty when the rule does not have it.
struct regex_rule_parts {
    str pattern;
    str replacement;
    str flags;
};

// The first byte of the rule is the delimiter; the bytes after it up to each
// further delimiter (or the end) are the pattern, the replacement and the
// flags. Anything after a fourth delimiter is ignored.
regex_rule_parts split_rule(const str& rule);

// The first text of the subject the pattern matches, trying the start of the
// subject, each byte and its end in that order; empty when there is none.
// With fold set, classes compare letters without case. The pattern is used
// as it is: no rule splitting, no literal-prefix test.
str regex_search(const str& subject, const str& pattern, bool fold);

// Whether the engine can use the pattern at all: false for one it cannot
// parse (a class or group without its closing bracket, a backslash at the
// end), which then matches nothing.
bool regex_usable(const str& pattern);

// Applies the rule to the subject: on a match the replacement with "\1".."\9"
// replaced by the captured groups and "\x" by named[x] (or x itself); the
// matched text when the rule has no replacement; empty when nothing matches.
// The flag "i" folds letter case in classes.
str regex_replace(const str& subject, const str& rule, const regex_substitutions& named);
str regex_replace(const str& subject, const str& rule);

// The digits of the number in reverse order, each followed by ".", then the
// suffix: "+442079460148" with "e164.arpa" gives
// "8.4.1.0.6.4.9.7.0.2.4.4.e164.arpa". A leading "+" and bytes that are
// neither digits nor letters are dropped; any letter gives an empty text.
str e164_to_enum_domain(const str& number, const str& suffix);
