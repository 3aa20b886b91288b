// Dial-string patterns: whether an account name or a dialled number matches
// one entry of a permission list. Used by every list of allowed accounts or
// numbers (watchers, agents, paging, star codes); no state, no side effects.
#pragma once

#include <vector>

#include "core/str.h"

namespace dial_pattern_detail {

// The byte at i, or 0 beyond the end (0 equals no pattern character).
inline int byte_at(const str& text, int i) { return i < text.length() ? static_cast<unsigned char>(text.at(i)) : 0; }

inline bool in_digit_set(int c) { return (c >= '0' && c <= '9') || c == '#' || c == '*' || c == '+' || c == '-'; }

// The largest table of results (subject positions times pattern positions)
// a match may use; a larger pair is no match.
inline constexpr long max_memo_cells = long(1) << 22;

// The position of the "]" of the set that opens at pi when c is in it,
// else -1 (also for a set without "]" or an empty one).
inline int set_match(const str& p, int pn, int pi, int c) {
    int close = -1;
    for (int i = pi + 1; i < pn; i++)
        if (byte_at(p, i) == ']') {
            close = i;
            break;
        }
    if (close < 0 || close == pi + 1) return -1;
    int k = pi + 1;
    while (k < close) {
        // A range's bounds stay inside the set; one that reaches past the
        // "]" has no upper bound and fails like a reversed one.
        if (k + 1 < close && byte_at(p, k + 1) == '-') {
            int lo = byte_at(p, k);
            int hi = k + 2 < close ? byte_at(p, k + 2) : 0;
            if (hi <= lo) return -1;
            if (c >= lo && c <= hi) return close;
            k += 3;
        } else {
            if (byte_at(p, k) == c) return close;
            k += 1;
        }
    }
    return -1;
}

// One step of a pattern without wildcards: the positions after the
// character at si matched the pattern element at pi, or false. A lone "\"
// at the end compares the end of the subject with 0: it sets done with
// the result instead.
inline bool advance(const str& s, int sn, const str& p, int pn, int& si, int& pi, int& done) {
    int c = byte_at(s, si);
    int pc = byte_at(p, pi);
    switch (pc) {
    case '$':
        if (!in_digit_set(c)) return false;
        si++, pi++;
        return true;
    case '[': {
        int close = si < sn ? set_match(p, pn, pi, c) : -1;
        if (close < 0) return false;
        si++, pi = close + 1;
        return true;
    }
    case '\\':
        if (pi + 1 >= pn) {
            done = si >= sn;
            return true;
        }
        if (si >= sn || c != byte_at(p, pi + 1)) return false;
        si++, pi += 2;
        return true;
    case '?':
        if (si >= sn) return false;
        si++, pi++;
        return true;
    default:
        if (si >= sn || c != pc) return false;
        si++, pi++;
        return true;
    }
}

}  // namespace dial_pattern_detail

// True when the subject matches the whole pattern: "$" one of 0-9 # * + -,
// "%" a run of those, "*" any run, "?" any one character, "[..]" a set with
// ranges, "\" escapes the next character; an empty pattern matches only an
// empty subject. Case matters.
inline bool match_dial_pattern(const str& subject, const str& pattern) {
    using namespace dial_pattern_detail;
    const int sn = subject.length(), pn = pattern.length();
    bool wild = false;
    for (int i = 0; i < pn && !wild; i++) wild = byte_at(pattern, i) == '*' || byte_at(pattern, i) == '%';
    if (!wild) {
        // One pass: without wildcards nothing is ever retried.
        int si = 0, pi = 0, done = -1;
        while (pi < pn) {
            if (!advance(subject, sn, pattern, pn, si, pi, done)) return false;
            if (done >= 0) return done == 1;
        }
        return si >= sn;
    }
    // The table of whether the subject from si matches the pattern from pi,
    // filled from the ends: time and memory in proportion to the table,
    // never exponential, and no recursion whatever the lengths.
    const long width = long(sn) + 1;
    if (width * (pn + 1) > max_memo_cells) return false;
    std::vector<unsigned char> table(static_cast<size_t>(width * (pn + 1)), 0);
    auto at = [&](int pi, int si) -> unsigned char& { return table[size_t(long(pi) * width + si)]; };
    at(pn, sn) = 1;
    for (int pi = pn - 1; pi >= 0; pi--) {
        int pc = byte_at(pattern, pi);
        for (int si = sn; si >= 0; si--) {
            int c = byte_at(subject, si);
            bool yes = false;
            if (pc == '*') {
                yes = at(pi + 1, si) || (si < sn && at(pi, si + 1));
            } else if (pc == '%') {
                yes = at(pi + 1, si) || (si < sn && in_digit_set(c) && at(pi, si + 1));
            } else {
                int s2 = si, p2 = pi, done = -1;
                if (advance(subject, sn, pattern, pn, s2, p2, done)) yes = done >= 0 ? done == 1 : at(p2, s2) != 0;
            }
            at(pi, si) = yes;
        }
    }
    return at(0, 0) != 0;
}
