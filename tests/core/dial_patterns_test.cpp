// Dial-string patterns under backtracking: results of patterns with many
// "*" and "%", and that a long subject against many stars finishes at once
// (the results of position pairs are remembered, never tried again).
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/dial_patterns.h"
#include "tests/test_text.h"

namespace {

TEST(dial_patterns, many_wildcards) {
    struct pattern_case {
        std::string subject;
        std::string pattern;
        bool match;
    };
    const std::string a30(30, 'a'), d40(40, '1');
    const pattern_case cases[] = {
        {"", "****", true},
        {"", "%%%%", true},
        {"", "*%*%", true},
        {"abc", "****", true},
        {"abc", "*a*b*c*", true},
        {"abc", "*a*c*b*", false},
        {"12345", "%%%%%%", true},
        {"123a5", "%%%%%%", false},
        {"123a5", "%*%", true},
        {"123a5", "%a%", true},
        {"123a5", "%b%", false},
        {a30, "*a*a*a*a*a*a*a*a*a*a*", true},
        {a30, "*a*a*a*a*a*a*a*a*a*a*b", false},
        {a30 + "b", "*a*a*a*a*a*a*a*a*a*a*b", true},
        {d40, "%1%1%1%1%1%1%1%1%1%1%2", false},
        {d40 + "2", "%1%1%1%1%1%1%1%1%1%1%2", true},
        {"*90123", "\\*90*", true},
        {"190123", "\\*90*", false},
        {"x1y2z3", "*[0-9]*[0-9]*[0-9]", true},
        {"x1y2z", "*[0-9]*[0-9]*[0-9]", false},
        {"4711", "*?*?*?*?*", true},
        {"471", "*?*?*?*?*", false},
    };
    for (const pattern_case& c : cases)
        EXPECT_EQ(match_dial_pattern(z(c.subject), z(c.pattern)), c.match)
            << "subject \"" << c.subject << "\" pattern \"" << c.pattern << "\"";
}

TEST(dial_patterns, long_subject_against_many_stars_is_quick) {
    // Without remembered results these take about C(n, k) steps each.
    const std::string subject(2000, 'a');
    std::string stars, percents;
    for (int i = 0; i < 40; i++) stars += "*a";
    stars += "*b";
    const std::string digits(2000, '5');
    for (int i = 0; i < 40; i++) percents += "%5";
    percents += "%6";
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(match_dial_pattern(z(subject), z(stars)));
    EXPECT_TRUE(match_dial_pattern(z(subject + "b"), z(stars)));
    EXPECT_FALSE(match_dial_pattern(z(digits), z(percents)));
    EXPECT_TRUE(match_dial_pattern(z(digits + "6"), z(percents)));
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 2.0);
}

TEST(dial_patterns, a_pair_too_large_to_remember_is_no_match) {
    // 100 000 characters against 64 wildcards exceed the table: no match,
    // and no long search either; without wildcards no table is needed.
    const std::string subject(100000, '7');
    EXPECT_FALSE(match_dial_pattern(z(subject), z(std::string(64, '*'))));
    EXPECT_TRUE(match_dial_pattern(z(subject), z(subject)));
    EXPECT_TRUE(match_dial_pattern(z(subject), str("*")));
    // Long subjects and patterns need no deep recursion either.
    EXPECT_TRUE(match_dial_pattern(str("7"), z(std::string(5000, '*'))));
    EXPECT_TRUE(match_dial_pattern(z(subject), z(std::string(20, '*'))));
}

}  // namespace
