// Dial-string patterns: whether an account name or a dialled number matches
// one entry of a permission list. Used by every list of allowed accounts or
// numbers (watchers, agents, paging, star codes); no state, no side effects.
#pragma once

#include "core/str.h"

namespace dial_pattern_detail {

// The byte at i, or 0 beyond the end (0 equals no pattern character).
inline int byte_at(const str& text, int i) { return i < text.length() ? static_cast<unsigned char>(text.at(i)) : 0; }

inline bool in_digit_set(int c) { return (c >= '0' && c <= '9') || c == '#' || c == '*' || c == '+' || c == '-'; }

// s from si against p from pi; backtracks only at "%" and "*".
inline bool match_from(const str& s, int si, const str& p, int pi) {
    int sn = s.length(), pn = p.length();
    if (pi >= pn) return si >= sn;
    int c = byte_at(s, si);
    switch (byte_at(p, pi)) {
    case '$': return in_digit_set(c) && match_from(s, si + 1, p, pi + 1);
    case '%':
        for (int i = si; i <= sn; i++) {
            if (match_from(s, i, p, pi + 1)) return true;
            if (!in_digit_set(byte_at(s, i))) return false;
        }
        return false;
    case '*':
        for (int i = si; i <= sn; i++)
            if (match_from(s, i, p, pi + 1)) return true;
        return false;
    case '?': return si < sn && match_from(s, si + 1, p, pi + 1);
    case '[': {
        int close = -1;
        for (int i = pi + 1; i < pn; i++)
            if (byte_at(p, i) == ']') {
                close = i;
                break;
            }
        if (close < 0 || close == pi + 1) return false;
        int k = pi + 1;
        while (k < close) {
            // A range's bounds stay inside the set; one that reaches past
            // the "]" has no upper bound and fails like a reversed one.
            if (k + 1 < close && byte_at(p, k + 1) == '-') {
                int lo = byte_at(p, k);
                int hi = k + 2 < close ? byte_at(p, k + 2) : 0;
                if (hi <= lo) return false;
                if (si < sn && c >= lo && c <= hi) return match_from(s, si + 1, p, close + 1);
                k += 3;
            } else {
                if (si < sn && byte_at(p, k) == c) return match_from(s, si + 1, p, close + 1);
                k += 1;
            }
        }
        return false;
    }
    case '\\':
        // A lone "\" at the end compares the end of the subject with 0.
        if (pi + 1 >= pn) return si >= sn && match_from(s, si, p, pi + 2);
        return si < sn && c == byte_at(p, pi + 1) && match_from(s, si + 1, p, pi + 2);
    default: return si < sn && c == byte_at(p, pi) && match_from(s, si + 1, p, pi + 1);
    }
}

}  // namespace dial_pattern_detail

// True when the subject matches the whole pattern: "$" one of 0-9 # * + -,
// "%" a run of those, "*" any run, "?" any one character, "[..]" a set with
// ranges, "\" escapes the next character; an empty pattern matches only an
// empty subject. Case matters.
inline bool match_dial_pattern(const str& subject, const str& pattern) {
    return dial_pattern_detail::match_from(subject, 0, pattern, 0);
}
