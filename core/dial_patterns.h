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

// The largest table of remembered results (subject positions times pattern
// positions) a match may use; a larger pair is no match.
inline constexpr long max_memo_cells = long(1) << 22;

// One match of s against p. Backtracking happens only at "%" and "*"; the
// result for each pair of positions is remembered once it is known, so that
// a pattern of many stars takes time in proportion to the table, never
// exponential time. Every step consumes at least one pattern position, so
// the recursion is no deeper than the pattern is long.
struct matcher {
    const str& s;
    const str& p;
    int sn, pn;
    unsigned char* memo;  // 0 unknown, 1 no, 2 yes; null without wildcards

    bool from(int si, int pi) {
        if (pi >= pn) return si >= sn;
        if (!memo) return step(si, pi);
        unsigned char& cell = memo[long(si) * pn + pi];
        if (!cell) cell = step(si, pi) ? 2 : 1;
        return cell == 2;
    }

    bool step(int si, int pi) {
        int c = byte_at(s, si);
        switch (byte_at(p, pi)) {
        case '$': return in_digit_set(c) && from(si + 1, pi + 1);
        case '%':
            for (int i = si; i <= sn; i++) {
                if (from(i, pi + 1)) return true;
                if (!in_digit_set(byte_at(s, i))) return false;
            }
            return false;
        case '*':
            for (int i = si; i <= sn; i++)
                if (from(i, pi + 1)) return true;
            return false;
        case '?': return si < sn && from(si + 1, pi + 1);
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
                    if (si < sn && c >= lo && c <= hi) return from(si + 1, close + 1);
                    k += 3;
                } else {
                    if (si < sn && byte_at(p, k) == c) return from(si + 1, close + 1);
                    k += 1;
                }
            }
            return false;
        }
        case '\\':
            // A lone "\" at the end compares the end of the subject with 0.
            if (pi + 1 >= pn) return si >= sn;
            return si < sn && c == byte_at(p, pi + 1) && from(si + 1, pi + 2);
        default: return si < sn && c == byte_at(p, pi) && from(si + 1, pi + 1);
        }
    }
};

}  // namespace dial_pattern_detail

// True when the subject matches the whole pattern: "$" one of 0-9 # * + -,
// "%" a run of those, "*" any run, "?" any one character, "[..]" a set with
// ranges, "\" escapes the next character; an empty pattern matches only an
// empty subject. Case matters.
inline bool match_dial_pattern(const str& subject, const str& pattern) {
    using namespace dial_pattern_detail;
    matcher m{subject, pattern, subject.length(), pattern.length(), nullptr};
    bool wild = false;
    for (int i = 0; i < m.pn && !wild; i++) wild = byte_at(pattern, i) == '*' || byte_at(pattern, i) == '%';
    if (!wild) return m.from(0, 0);
    long cells = long(m.sn + 1) * m.pn;
    if (cells > max_memo_cells) return false;
    std::vector<unsigned char> memo(static_cast<size_t>(cells), 0);
    m.memo = memo.data();
    return m.from(0, 0);
}
