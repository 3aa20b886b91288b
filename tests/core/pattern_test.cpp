// Tests of the pattern engine: the matcher's non-backtracking repetition and
// alternatives, group numbering, case folding, rule splitting, replacements,
// ENUM domains, malformed patterns and hostile pattern/subject pairs.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

#include "core/pattern.h"

namespace {

std::string pattern_bytes(const str& s) { return std::string(s.data(), static_cast<size_t>(s.length())); }
str make_pattern(const std::string& s) { return str(s.data(), static_cast<int>(s.size())); }

std::string search(const std::string& subject, const std::string& pattern, bool fold = false) {
    return pattern_bytes(regex_search(make_pattern(subject), make_pattern(pattern), fold));
}

std::string replace(const std::string& subject, const std::string& rule) {
    return pattern_bytes(regex_replace(make_pattern(subject), make_pattern(rule)));
}

struct replace_case {
    std::string rule, subject, result;
};

void check_replace(const replace_case* cases, size_t count) {
    for (size_t k = 0; k < count; k++) {
        const replace_case& c = cases[k];
        EXPECT_EQ(replace(c.subject, c.rule), c.result) << "rule " << c.rule << " subject " << c.subject;
    }
}

struct search_case {
    std::string pattern, subject, result;
    bool fold;
};

void check_search(const search_case* cases, size_t count) {
    for (size_t k = 0; k < count; k++) {
        const search_case& c = cases[k];
        EXPECT_EQ(search(c.subject, c.pattern, c.fold), c.result)
            << "pattern " << c.pattern << " subject " << c.subject;
    }
}

// ---- rules as dial plans and callers use them --------------------------------

TEST(regex_replace, dial_plan_style_rules) {
    const replace_case cases[] = {
        {"!^9(.*)$!\\1!", "912345", "12345"},
        {"!^9(.*)$!\\1!", "812345", ""},
        // The group takes every digit and nothing is retried.
        {"!^(.*)5$!x!", "12345", ""},
        {"!^.*5$!x!", "12345", "x"},
        // The literal-prefix test looks for "abc" in the subject.
        {"!abc|xyz!m!", "xyz", ""},
        {"!abc|xyz!m!", "abc", "m"},
        {"![a-z]+!ok!i", "ABC", "ok"},
        {"!^abc$!ok!i", "ABC", ""},
        {"!(a)*(b)!\\1\\2\\3\\4!", "aab", "aabb"},
        {"!^([0-9]{3})([0-9]*)$!\\2-\\1!", "2125551212", "5551212-212"},
        {"!^(\\+?[0-9]*)@.*!\\1!", "123@pbx.example.com", "123"},
        {"!^(\\+?[0-9]*)@.*!\\1!", "+123@pbx.example.com", "+123"},
        // Without a replacement the whole rule is the pattern.
        {"^12", "1234", "12"},
        {"!^1234$!!", "1234", ""},
        {"!a{,5}!x!", "aaaa", ""},
        {"!a{,5}!x!", "baaaaab", "x"},
        {"!^a{2,0}$!x!", "aa", "x"},
        {"!^a{2,0}$!x!", "aaa", ""},
        {"!^a{2,0}$!x!", "a", ""},
        // The group matched at "x" before that attempt failed.
        {"!(x)y|z!\\1!", "xz", "x"},
        {"!*!x!", "1*2", "x"},
        {"!*!x!", "12", ""},
        {"!a+!<\\0>!", "xaay", "<0>"},
    };
    check_replace(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(regex_search, basic_searches) {
    const search_case cases[] = {
        {"abc|xyz", "xyz", "xyz", false},
        {"l+", "hello", "ll", false},
        {"l+o", "hello", "llo", false},
        {"^$", "", "", false},
        {"[a\\-c]", "b", "b", false},
        // No literal-prefix test here: the optional "b" is optional.
        {"ab?c", "ac", "ac", false},
    };
    check_search(cases, sizeof(cases) / sizeof(cases[0]));
}

// ---- matching ---------------------------------------------------------------

TEST(regex_search, repetition_looks_ahead_once_and_never_backtracks) {
    const search_case cases[] = {
        // In the middle, as few repetitions as let the rest match.
        {"a*a", "aaab", "a", false},
        {"^a*ab", "aaab", "aaab", false},
        {"x.*y", "xaaybby", "xaay", false},
        // Last of its pattern: as many as possible, up to the maximum.
        {"x.*", "axbc", "xbc", false},
        {"a{1,3}", "aaaa", "aaa", false},
        {"a?", "aa", "a", false},
        {"^a{2,}$", "aaaa", "aaaa", false},
        {"^a{2,}$", "a", "", false},
        // A group that ends greedily eats what later items needed.
        {"(a*)a", "aaa", "", false},
        {"a*(a)", "aaa", "a", false},
        // Alternatives: the first non-empty match wins, not the longest.
        {"ab|abcd", "abcd", "ab", false},
        {"(ab|abcd)d", "abcd", "", false},
        {"(b|c)+", "abcbx", "bcb", false},
        {"x||y", "y", "y", false},
    };
    check_search(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(regex_search, atoms) {
    const search_case cases[] = {
        {".", "", "", false},
        {"a.c", "xabcx", "abc", false},
        // "^" and "$" are the ends wherever they stand.
        {"a^b", "ab", "", false},
        {"a$b", "ab", "", false},
        {"b$", "abab", "b", false},
        {"^b", "abab", "", false},
        // Bytes that mean nothing where an atom is expected stand for themselves.
        {"+", "1+1", "+", false},
        {"?x", "a?x", "?x", false},
        {"a)", "(a)", "a)", false},
        {"]", "a]", "]", false},
        {"a{2", "aa{2", "a{2", false},
        {"{}", "x{}", "{}", false},
        // "{}" after an atom means exactly zero times.
        {"xa{}", "xa", "x", false},
        // Escapes: the next byte, exactly.
        {"\\.", "ab.c", ".", false},
        {"\\(\\)", "f()", "()", false},
        {"\\*+", "a***b", "***", false},
    };
    check_search(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(regex_search, classes) {
    const search_case cases[] = {
        {"[0-9]+", "ab123c", "123", false},
        {"[^a-c]", "abc1", "1", false},
        {"[^a-c]", "abc", "", false},
        // "]" right after "[" or "[^" is a member.
        {"[]]", "a]b", "]", false},
        {"[^]]", "]]x", "x", false},
        // A backslash does not protect "]": the class holds "\" alone.
        {"[\\]]", "a\\]", "\\]", false},
        {"[-a]+", "x-a-", "-a-", false},
        {"[a-]+", "x-a-", "-a-", false},
        {"[a\\]]", "a]", "a]", false},
        {"[.]", "ab.", ".", false},
        // Folding applies to classes only.
        {"[A-C]", "xb", "b", true},
        {"[a-c]", "xB", "B", true},
        {"[A-C]", "xb", "", false},
        {"a", "A", "", true},
        {"\\a", "A", "", true},
    };
    check_search(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(regex_replace, group_numbers_follow_the_matching_order) {
    const replace_case cases[] = {
        {"!^(a)+$!\\1\\2\\3!", "aaa", "aaa"},
        {"!^(a)(b)?(c)$!\\1\\2\\3!", "abc", "abc"},
        // Numbers above 9 are counted but not stored.
        {"!(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)!\\9\\1!", "abcdefghij", "ia"},
        // A group that never matched gives nothing.
        {"!a|(b)![\\1]!", "a", "[]"},
        // Nested groups: the outer one is entered first.
        {"!((a)b)!\\1-\\2!", "xab", "ab-a"},
        // The look-ahead of "(x)?" matched "(a)" as group 1; matched again,
        // it is group 2.
        {"!^(x)?(a)!\\1\\2!", "a", "aa"},
        // A failing group gives its number back to the next group.
        {"!^(x)?(a)!\\1\\2!", "xa", "xa"},
    };
    check_replace(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(regex_replace, literal_prefix_and_flags) {
    const replace_case cases[] = {
        {"!ab-c/d_1.!x!", "zzab-c/d_1!", "x"},
        {"!ab-c/d_1.!x!", "zzab-c/d_2!", ""},
        // The test applies even where the pattern makes the prefix optional.
        {"!ab?c!x!", "ac", ""},
        {"!ab?c!x!", "abc", "x"},
        // A pattern of prefix bytes only skips the test and simply matches.
        {"!abc!x!", "xxabcxx", "x"},
        // The test is case-sensitive even when the rule folds.
        {"!ab[c]!x!i", "ABC", ""},
        {"!^[a-z]$!ok!xiy", "Q", "ok"},
        {"!^[a-z]$!ok!xy", "Q", ""},
        // Any first byte is the delimiter.
        {"#^([0-9]+)#<\\1>#", "42", "<42>"},
        // The replacement is the whole result.
        {"!b!X!", "abc", "X"},
        {"", "abc", ""},
    };
    check_replace(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(regex_replace, escapes_and_named_substitutions) {
    regex_substitutions named;
    named['r'] = make_pattern("registrar.example");
    named['\\'] = make_pattern("<bs>");
    str subject = make_pattern("123@localhost");
    EXPECT_EQ(pattern_bytes(regex_replace(subject, make_pattern("!^([0-9]*)@!\\1@\\r!"), named)),
              "123@registrar.example");
    EXPECT_EQ(pattern_bytes(regex_replace(subject, make_pattern("!^([0-9]*)@!\\1@\\r!"))), "123@r");
    EXPECT_EQ(pattern_bytes(regex_replace(subject, make_pattern("!^1!a\\\\b!"), named)), "a<bs>b");
    EXPECT_EQ(pattern_bytes(regex_replace(subject, make_pattern("!^1!a\\\\b!"))), "a\\b");
    // A capture number with no group of that number gives nothing.
    EXPECT_EQ(pattern_bytes(regex_replace(subject, make_pattern("!^1!<\\5>!"))), "<>");
    // A lone backslash at the end of the replacement gives nothing.
    EXPECT_EQ(pattern_bytes(regex_replace(subject, make_pattern("!^1!x\\!"))), "x");
}

TEST(split_rule, parts_end_at_each_delimiter) {
    struct {
        std::string rule, pattern, replacement, flags;
    } cases[] = {
        {"!a!b!i", "a", "b", "i"}, {"!a!b!i!ignored", "a", "b", "i"},
        {"!a!b", "a", "b", ""},    {"!a", "a", "", ""},
        {"!", "", "", ""},         {"", "", "", ""},
        {"^12", "12", "", ""},     {"!!x!", "", "x", ""},
    };
    for (const auto& c : cases) {
        regex_rule_parts parts = split_rule(make_pattern(c.rule));
        EXPECT_EQ(pattern_bytes(parts.pattern), c.pattern) << c.rule;
        EXPECT_EQ(pattern_bytes(parts.replacement), c.replacement) << c.rule;
        EXPECT_EQ(pattern_bytes(parts.flags), c.flags) << c.rule;
    }
}

// ---- ENUM ---------------------------------------------------------------------

TEST(e164_to_enum_domain, reverses_the_digits) {
    struct {
        std::string number, suffix, domain;
    } cases[] = {
        {"+442079460148", "e164.arpa", "8.4.1.0.6.4.9.7.0.2.4.4.e164.arpa"},
        {"+49 (30) 1234", "x", "4.3.2.1.0.3.9.4.x"},
        {"+49-30-1234", "e164.arpa", "4.3.2.1.0.3.9.4.e164.arpa"},
        {"0049", "x", "9.4.0.0.x"},
        {"49-30-abc", "x", ""},
        {"123Z", "x", ""},
        {"1+2", "x", "2.1.x"},
        {"12", "", "2.1."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pattern_bytes(e164_to_enum_domain(make_pattern(c.number), make_pattern(c.suffix))), c.domain)
            << c.number;
    }
}

// ---- malformed patterns --------------------------------------------------------

TEST(regex_search, malformed_patterns_match_nothing) {
    const std::string patterns[] = {
        "",      "[",    "[abc", "[^",  "[]",   "[^]", "(",   "(abc", "((a)",   "\\",  "abc\\",
        "(a\\)", "([)]", "[a-",  "a|[", "(a|b", "x(a", "a*(", "|",    "a{2}\\", "(()",
    };
    const std::string subjects[] = {"", "a", "abc", "[abc", "(abc", "abc\\", "a|b", "x(a)", "((a)"};
    for (const std::string& p : patterns) {
        for (const std::string& s : subjects) {
            EXPECT_EQ(search(s, p), "") << "pattern " << p << " subject " << s;
            EXPECT_EQ(replace(s, "!" + p + "!m!"), "") << "pattern " << p << " subject " << s;
        }
    }
    // A backslash does not protect a parenthesis from the group's count, but
    // inside the content it still escapes.
    EXPECT_EQ(search("(a)", "(\\(a)"), "");
    EXPECT_EQ(search("x(a)", "(\\(a))"), "(a)");
    // A class inside a group is skipped whole.
    EXPECT_EQ(search("a)b", "([)])"), ")");
    EXPECT_EQ(search("a(b", "[(]"), "(");
}

TEST(regex_search, subjects_with_any_bytes) {
    std::string subject("a\0b\xff", 4);
    EXPECT_EQ(search(subject, "b."), "b\xff");
    EXPECT_EQ(search(subject, "a.b"), subject.substr(0, 3));
    EXPECT_EQ(search(subject, "[^a-z]"), std::string("\0", 1));
    EXPECT_EQ(search(subject, std::string("\\\0", 2)), std::string("\0", 1));
}

// ---- hostile pairs -------------------------------------------------------------

std::string repeated(const std::string& piece, int times) {
    std::string out;
    for (int k = 0; k < times; k++) out += piece;
    return out;
}

// Each of these would take time exponential in the number of repeated items
// when every look-ahead re-ran the rest of the pattern; they must return, and
// with the exact answer.
TEST(regex_search, nested_repetition_is_bounded_and_exact) {
    std::string stars = repeated(".*", 30) + "x";
    std::string many_a = repeated("a", 500);
    EXPECT_EQ(search(many_a, stars), "");
    EXPECT_EQ(search(many_a + "x", stars), many_a + "x");

    std::string alternatives = repeated("(a|aa)*", 12) + "c";
    EXPECT_EQ(search(repeated("a", 300), alternatives), "");
    EXPECT_EQ(search(repeated("a", 300) + "c", alternatives), repeated("a", 300) + "c");

    std::string groups = repeated("(", 20) + "a*" + repeated(")*", 20) + "b";
    EXPECT_EQ(search(repeated("a", 500), groups), "");
}

// A subject far longer than any caller passes, against a pattern that fails
// at almost every start position: the work limit ends the search, which then
// reports no match.
TEST(regex_search, work_limit_ends_huge_searches) {
    std::string subject = repeated("x", 100000) + "d";
    EXPECT_EQ(search(subject, "x.*c|d"), "");
    // The same pair on a short subject is answered.
    EXPECT_EQ(search("xxxd", "x.*c|d"), "d");
}

TEST(regex_search, deep_patterns_do_not_exhaust_the_stack) {
    EXPECT_EQ(search("a", repeated("(", 5000) + "a" + repeated(")", 5000)), "");
    EXPECT_EQ(search("a", repeated("(", 1000) + "a" + repeated(")", 1000)), "");
    std::string long_chain = repeated("a?", 3000);
    EXPECT_EQ(search(repeated("a", 10), long_chain), "");
    // Modest depth is fine.
    EXPECT_EQ(search("xa", repeated("(", 50) + "a" + repeated(")", 50)), "a");
}

// ---- cross-check against a direct reading of the matching rules -----------------

// A plain recursive matcher that re-reads the pattern text at every step and
// re-runs every look-ahead. Exponential, so only for small random cases; the
// engine (which remembers evaluations) must give the same texts and groups.
struct reference_matcher {
    std::string s;
    bool fold = false;
    std::string captures[10];
    int next = 0;
    long long work = 0;
    bool gave_up = false;

    int units() const { return static_cast<int>(s.size()) + 2; }

    std::string decode(int a, int b) const {
        int n = static_cast<int>(s.size());
        int from = a < 1 ? 1 : a, to = b > n + 1 ? n + 1 : b;
        return to > from ? s.substr(static_cast<size_t>(from - 1), static_cast<size_t>(to - from)) : "";
    }

    static size_t class_end(const std::string& p, size_t i) {
        size_t j = i + 1;
        if (j < p.size() && p[j] == '^') j++;
        for (size_t k = j + 1; k < p.size(); k++)
            if (p[k] == ']') return k + 1;
        return std::string::npos;
    }

    static size_t atom_end(const std::string& p, size_t i) {
        if (p[i] == '[') return class_end(p, i);
        if (p[i] == '\\') return i + 1 < p.size() ? i + 2 : std::string::npos;
        if (p[i] != '(') return i + 1;
        int depth = 0;
        for (size_t k = i; k < p.size();) {
            if (p[k] == '[') {
                k = class_end(p, k);
                if (k == std::string::npos) return k;
                continue;
            }
            if (p[k] == '(') depth++;
            if (p[k] == ')' && --depth == 0) return k + 1;
            k++;
        }
        return std::string::npos;
    }

    static size_t quantifier(const std::string& p, size_t i, int& min, int& max) {
        min = max = 1;
        if (i >= p.size()) return i;
        if (p[i] == '*') return min = 0, max = INT32_MAX, i + 1;
        if (p[i] == '+') return max = INT32_MAX, i + 1;
        if (p[i] == '?') return min = 0, i + 1;
        if (p[i] != '{') return i;
        size_t close = p.find('}', i);
        if (close == std::string::npos) return i;
        std::string t = p.substr(i + 1, close - i - 1);
        size_t comma = t.find(',');
        min = std::atoi(t.c_str());
        int n = comma == std::string::npos ? 0 : std::atoi(t.c_str() + comma + 1);
        if (!t.empty() && t.back() == ',')
            max = INT32_MAX;
        else
            max = n < 1 ? min : n;
        return close + 1;
    }

    static char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

    bool in_class(const std::string& atom, char c) const {
        size_t from = 1;
        bool negate = atom[1] == '^';
        if (negate) from++;
        std::string m;
        for (size_t k = from; k + 1 < atom.size(); k++) {
            if (atom[k] == '\\' && k + 2 < atom.size()) k++;
            m += atom[k];
        }
        if (fold) c = lower(c);
        bool hit = false;
        for (size_t k = 0; k < m.size(); k++) {
            char lo = m[k], hi = m[k];
            if (k + 2 < m.size() && m[k + 1] == '-') hi = m[k + 2], k += 2;
            if (fold) lo = lower(lo), hi = lower(hi);
            if (c >= lo && c <= hi) hit = true;
        }
        return hit != negate;
    }

    int atom(const std::string& a, int pos) {
        int n = static_cast<int>(s.size());
        bool byte = pos >= 1 && pos <= n;
        char c = byte ? s[static_cast<size_t>(pos - 1)] : 0;
        switch (a[0]) {
        case '.': return byte ? 1 : -1;
        case '^': return pos == 0 ? 1 : -1;
        case '$': return pos == n + 1 ? 1 : -1;
        case '\\': return byte && c == a[1] ? 1 : -1;
        case '[': return byte && in_class(a, c) ? 1 : -1;
        case '(': {
            int number = next++;
            int r = alternatives(a.substr(1, a.size() - 2), pos);
            if (r > 0) {
                if (number <= 9) captures[number] = decode(pos, pos + r);
                return r;
            }
            next = number;
            return -1;
        }
        default: return byte && c == a[0] ? 1 : -1;
        }
    }

    int here(const std::string& p, int pos) {
        if (++work > 3000000) gave_up = true;
        if (gave_up) return -1;
        if (p.empty()) return 0;
        size_t e = atom_end(p, 0);
        if (e == std::string::npos) return -1;
        int min, max;
        size_t q = quantifier(p, e, min, max);
        std::string a = p.substr(0, e), rest = p.substr(q);
        int count = 0, cur = pos;
        while (cur < units() && count < max) {
            if (count >= min && alternatives(rest, cur) > 0) break;
            int one = atom(a, cur);
            if (one < 0) break;
            count++;
            cur += one;
        }
        if (count < min) return -1;
        int r = here(rest, cur);
        return r < 0 ? -1 : cur - pos + r;
    }

    int alternatives(const std::string& p, int pos) {
        for (size_t i = 0; i < p.size();) {
            if (p[i] == '|') {
                int r = here(p.substr(0, i), pos);
                return r > 0 ? r : alternatives(p.substr(i + 1), pos);
            }
            size_t e = atom_end(p, i);
            if (e == std::string::npos) break;
            int min, max;
            i = quantifier(p, e, min, max);
        }
        return here(p, pos);
    }

    bool search(const std::string& p) {
        for (int pos = 0; pos < units(); pos++) {
            next = 1;
            int r = alternatives(p, pos);
            if (r > 0 && !decode(pos, pos + r).empty()) {
                captures[0] = decode(pos, pos + r);
                return true;
            }
        }
        return false;
    }
};

std::string random_sequence(std::mt19937& rng, int depth) {
    static const char* atoms[] = {"a", "b", "a", "b", ".", "[ab]", "[^a]", "[A-B]", "^", "$", "\\b"};
    static const char* quantifiers[] = {"", "", "", "*", "+", "?", "{1,2}", "{2}", "{0,}"};
    std::string out;
    int items = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < items; k++) {
        if (depth < 3 && rng() % 4 == 0)
            out += "(" + random_sequence(rng, depth + 1) + ")";
        else
            out += atoms[rng() % (sizeof(atoms) / sizeof(atoms[0]))];
        out += quantifiers[rng() % (sizeof(quantifiers) / sizeof(quantifiers[0]))];
    }
    if (rng() % 5 == 0) out += "|" + random_sequence(rng, depth);
    return out;
}

TEST(regex_replace, agrees_with_a_direct_reading_of_the_rules) {
    std::mt19937 rng(20240611);
    const std::string all_groups = "\\1,\\2,\\3,\\4,\\5,\\6,\\7,\\8,\\9";
    int compared = 0, matched = 0;
    for (int round = 0; round < 4000; round++) {
        std::string pattern = random_sequence(rng, 0);
        int length = round % 3 == 0 ? 40 + static_cast<int>(rng() % 40) : static_cast<int>(rng() % 10);
        std::string subject;
        for (int k = 0; k < length; k++) subject += "abAB"[rng() % (round % 2 ? 4 : 2)];
        bool fold = rng() % 3 == 0;

        reference_matcher ref;
        ref.s = subject;
        ref.fold = fold;
        // "(" starts the pattern, so the literal-prefix test stays out of it.
        std::string rooted = "(" + pattern + ")";
        bool found = ref.search(rooted);
        if (ref.gave_up) continue;
        std::string expected;
        if (found) {
            for (int k = 1; k <= 9; k++) expected += (k > 1 ? "," : "") + ref.captures[k];
        }
        std::string rule = "!" + rooted + "!" + all_groups + (fold ? "!i" : "!");
        ASSERT_EQ(replace(subject, rule), expected)
            << "pattern " << rooted << " subject " << subject << (fold ? " folded" : "");
        ASSERT_EQ(search(subject, rooted, fold), found ? ref.captures[0] : "") << rooted << " " << subject;
        compared++;
        if (found) matched++;
    }
    EXPECT_GT(compared, 3000);
    EXPECT_GT(matched, 1000);
}

}  // namespace

// Parsed patterns are kept per thread by their text: a kept pattern gives
// the same answers with and without case folding, and after more patterns
// than are kept (so the store is emptied on the way) each still matches
// only its own subject. Malformed patterns stay unusable when found again.
TEST(regex_search, kept_patterns_answer_as_fresh_ones) {
    for (int round = 0; round < 2; round++) {
        EXPECT_EQ(search("ABC", "[a-c]+", true), "ABC");
        EXPECT_EQ(search("ABC", "[a-c]+", false), "");
        EXPECT_EQ(search("x(1", "(1"), "");
    }
    for (int round = 0; round < 2; round++) {
        for (int n = 0; n < 700; n++) {
            std::string pattern = "^" + std::to_string(n) + "$";
            ASSERT_EQ(search(std::to_string(n), pattern), std::to_string(n)) << n;
            ASSERT_EQ(search(std::to_string(n + 1), pattern), "") << n;
        }
    }
    // A pattern longer than the kept ones is parsed on each search.
    std::string ones = repeated("1", 300);
    EXPECT_EQ(search(ones, "^" + ones + "$"), ones);
}
