// The dial-plan notation and its conversion to expressions and Request-URI
// templates, the refusal of patterns outside it, and whole rules applied by
// the pattern engine.
#include <gtest/gtest.h>

#include "core/pattern.h"
#include "routing/dial_patterns.h"
#include "tests/test_text.h"

namespace {

TEST(dial_patterns, patterns_and_their_expressions) {
    struct {
        const char* pattern;
        const char* expression;
    } cases[] = {
        {"*", "^(\\+?[0-9]*)@.*"},
        {"", "^()@.*"},
        {"+", "^(\\+)@.*"},
        {"+*", "^\\+([0-9]*)@.*"},
        {"+49*", "^\\+49([0-9]*)@.*"},
        {"+4930123", "^(\\+4930123)@.*"},
        {"9*", "^9([0-9]*)@.*"},
        {"00*", "^00([0-9]*)@.*"},
        {"110", "^(110)@.*"},
        {"12|34x", "^(12|34[0-9])@.*"},
        {"|12||34|", "^(12|34)@.*"},
        {"9xXx", "^(9[0-9]{3})@.*"},
        {"[2-9]xx", "^([2-9][0-9]{2})@.*"},
        {"[2-9][0-9]x", "^([2-9][0-9][0-9])@.*"},
        {"1[23", "^(1)@.*"},
        {"1[23|45", "^(1|45)@.*"},
        // Outside the notation: unchanged.
        {"1x*", "1x*"},
        {"+1xxx", "+1xxx"},
        {"^00(.*)", "^00(.*)"},
        {"||", "||"},
        {"9*1", "9*1"},
    };
    for (const auto& k : cases) EXPECT_EQ(s(dial_pattern_to_regex(str(k.pattern))), k.expression) << k.pattern;
}

TEST(dial_patterns, replacements_and_their_templates) {
    struct {
        const char* replacement;
        const char* uri;
    } cases[] = {
        {"", "sip:\\1@\\r;user=phone"},
        {"*", "sip:\\1@\\r;user=phone"},
        {"0*", "sip:0\\1@\\r;user=phone"},
        {"+1*", "sip:\\+1\\1@\\r;user=phone"},
        {"+*", "sip:\\+\\1@\\r;user=phone"},
        {"911", "sip:911@\\r;user=phone"},
        {"+4930123", "sip:\\+4930123@\\r;user=phone"},
        {"+49x", "+49x"},
        {"sip:\\1@carrier.example", "sip:\\1@carrier.example"},
        {"0*1", "0*1"},
    };
    for (const auto& k : cases) EXPECT_EQ(s(dial_replacement_to_uri(str(k.replacement))), k.uri) << k.replacement;
    EXPECT_TRUE(is_all_digits(str("")));
    EXPECT_TRUE(is_all_digits(str("0123456789")));
    EXPECT_FALSE(is_all_digits(str("12a")));
    EXPECT_FALSE(is_all_digits(str("+1")));
}

TEST(dial_patterns, patterns_in_neither_notation_are_refused) {
    const char* accepted[] = {"*",  "",     "+",          "9*", "+49*", "110", "12|34x", "[2-9]xx", "1[23",
                              ".*", "(.*)", "^00(.*)@.*", "^1", "0.*",  "1?2", "9{3}",   "\\+49.*"};
    for (const char* p : accepted) EXPECT_TRUE(dial_pattern_refusal(str(p)).empty()) << p;
    const char* refused[] = {"1x*", "+1xxx", "||", "9*1", "a", "9xxx*", "^(12", "^1\\"};
    for (const char* p : refused) {
        str why = dial_pattern_refusal(str(p));
        EXPECT_NE(s(why).find(std::string("\"") + p + "\""), std::string::npos) << s(why);
        EXPECT_FALSE(dial_pattern_in_notation(str(p))) << p;
    }
}

TEST(dial_patterns, whole_rules_through_the_engine) {
    regex_substitutions vars{{'r', str("carrier.example")}};
    struct {
        const char* pattern;
        const char* replacement;
        const char* trunk;
        const char* subject;
        const char* result;
    } cases[] = {
        {"9*", "0*", "3", "91234@pbx.example", "sip:01234@carrier.example;user=phone"},
        {"9*", "0*", "3", "81234@pbx.example", ""},
        {"+49*", "+49*", "3", "+4930123@pbx.example", "sip:+4930123@carrier.example;user=phone"},
        {"*", "", " 12 ", "+12125551234@x", "sip:+12125551234@carrier.example;user=phone"},
        {"xxx", "*", "*", "123@x", "sip:123@carrier.example;user=phone"},
        {"xxx", "*", "*", "1234@x", ""},
        // Deny and extension entries keep their replacement; an empty one
        // yields the matched text.
        {"110", "", "-", "110@x", "110@x"},
        {"1xx", "\\1", "+", "123@X.Example", "123"},
        // A "+" trunk text is not an integer text: the template stays.
        {"9*", "0*", "+3", "91@x", "0*"},
    };
    for (const auto& k : cases) {
        str rule = dial_plan_rule(str(k.pattern), str(k.replacement), str(k.trunk));
        EXPECT_EQ(s(apply_dial_rule(str(k.subject), rule, vars)), k.result) << s(rule) << " on " << k.subject;
    }
    EXPECT_EQ(s(dial_plan_rule(str("9*"), str("0*"), str("2"))), "!^9([0-9]*)@.*!sip:0\\1@\\r;user=phone!i");
}

}  // namespace
