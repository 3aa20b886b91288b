// The filter of an LDAP searchRequest as a tree, and the three-valued
// evaluation of and, or and not over its leaves. Pure functions on
// outside input: nesting and breadth are bounded, and a filter that does
// not decode is refused as a whole.
#pragma once

#include <vector>

#include "core/str.h"

// The filter choices, by the low five bits of their tag (RFC 4511 4.5.1).
enum class ldap_filter_type {
    and_ = 0,
    or_ = 1,
    not_ = 2,
    equality = 3,
    substrings = 4,
    greater_or_equal = 5,
    less_or_equal = 6,
    present = 7,
    approximate = 8,
    extensible = 9,
};

struct ldap_filter {
    ldap_filter_type type = ldap_filter_type::present;
    int tag = 0;    // the element's tag octet
    str attribute;  // equality, substrings, ordering, approximate, present
    str value;      // equality: the assertion; substrings: the text searched (below)
    // Substrings: the attribute is "cn" or "telephoneNumber" (in any case)
    // and its substrings came as a SEQUENCE; value is then the first of them
    // (initial, any or final alike) and substring_tag that element's tag.
    bool searchable = false;
    int substring_tag = 0;
    std::vector<ldap_filter> children;  // and, or: the members; not: the one negated
};

// Deepest nesting and most members of one and/or that a filter may have.
constexpr int ldap_filter_max_depth = 10;
constexpr int ldap_filter_max_members = 64;

// The filter of one element (its tag and content); false when it does not
// decode (an unknown choice, a truncated or over-long member, a not
// without exactly one member, nesting or breadth beyond the bounds).
bool parse_ldap_filter(int tag, const str& content, ldap_filter& filter);

// Kleene's three values, as RFC 4511 evaluates filters: an entry is
// returned only for true.
enum class ldap_truth { false_, true_, undefined };

// The value of the filter, the leaves given by test (any callable taking
// a leaf and returning ldap_truth): and is false with any false member,
// else undefined with any undefined one, else true; or the mirror; not
// swaps true and false and keeps undefined.
template <typename Test>
ldap_truth evaluate_ldap_filter(const ldap_filter& filter, Test& test) {
    switch (filter.type) {
    case ldap_filter_type::and_:
    case ldap_filter_type::or_: {
        bool is_and = filter.type == ldap_filter_type::and_;
        ldap_truth decisive = is_and ? ldap_truth::false_ : ldap_truth::true_;
        bool undefined = false;
        for (const ldap_filter& member : filter.children) {
            ldap_truth t = evaluate_ldap_filter(member, test);
            if (t == decisive) return decisive;
            if (t == ldap_truth::undefined) undefined = true;
        }
        if (undefined) return ldap_truth::undefined;
        return is_and ? ldap_truth::true_ : ldap_truth::false_;
    }
    case ldap_filter_type::not_: {
        if (filter.children.size() != 1) return ldap_truth::undefined;
        ldap_truth t = evaluate_ldap_filter(filter.children.front(), test);
        if (t == ldap_truth::true_) return ldap_truth::false_;
        if (t == ldap_truth::false_) return ldap_truth::true_;
        return ldap_truth::undefined;
    }
    default: return test(filter);
    }
}

// Whether the first characters of text, as many as prefix has, equal the
// prefix without regard to case (ASCII); an empty prefix matches all.
bool begins_with_nocase(const str& text, const str& prefix);
// The same for texts given by their bytes (inline: a search compares the
// names of every entry).
inline bool begins_with_nocase(const char* text, int text_length, const char* prefix, int prefix_length) {
    if (prefix_length > text_length) return false;
    // Compared in place, as strncasecmp compares in the C locale (ASCII
    // letters alike, the end at a zero byte both hold): a view of the
    // text's start would count a reference on its block, which the
    // searches of other connections read at the same time, and the call
    // costs more than the letter or two of a prefix.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    for (int i = 0; i < prefix_length; i++) {
        char a = lower(text[i]);
        if (a != lower(prefix[i])) return false;
        if (a == 0) return true;
    }
    return true;
}
