// Search filters: decoding of every choice the server meets, the bounds on
// nesting, and the three-valued and/or/not evaluation over a table of
// leaves.
#include <gtest/gtest.h>
#include <strings.h>

#include <map>
#include <string>

#include "ldap/ber.h"
#include "ldap/ldap_filter.h"
#include "tests/test_text.h"

namespace {

str octets(const std::string& text) { return ber_encode(0x04, z(text)); }
str equality(const std::string& a, const std::string& v) { return ber_encode(0xA3, octets(a) + octets(v)); }
str present(const std::string& a) { return ber_encode(0x87, z(a)); }
str substrings(const std::string& a, int kind, const std::string& v) {
    return ber_encode(0xA4, octets(a) + ber_encode(0x30, ber_encode(kind, z(v))));
}
str group(int tag, std::initializer_list<str> members) {
    str content;
    for (const str& m : members) content += m;
    return ber_encode(tag, content);
}

bool parse(const str& element, ldap_filter& filter) {
    str buffer = element;
    int tag = 0;
    str content;
    if (ber_decode(buffer, tag, content) != ber_status::complete) return false;
    return parse_ldap_filter(tag, content, filter);
}

TEST(ldap_filter, decodes_the_leaves) {
    ldap_filter f;
    ASSERT_TRUE(parse(equality("telephoneNumber", "0301234567"), f));
    EXPECT_EQ(f.type, ldap_filter_type::equality);
    EXPECT_EQ(s(f.attribute), "telephoneNumber");
    EXPECT_EQ(s(f.value), "0301234567");

    ASSERT_TRUE(parse(present("objectClass"), f));
    EXPECT_EQ(f.type, ldap_filter_type::present);
    EXPECT_EQ(s(f.attribute), "objectClass");

    struct {
        str element;
        bool searchable;
        std::string value;
        int substring_tag;
    } cases[] = {
        {substrings("cn", 0x80, "Jo"), true, "Jo", 0x80},
        {substrings("CN", 0x81, "oh"), true, "oh", 0x81},
        {substrings("telephoneNumber", 0x82, "4711"), true, "4711", 0x82},
        {substrings("mail", 0x80, "jo"), false, "", 0},
        // The attribute name without a SEQUENCE behind it finds nothing.
        {ber_encode(0xA4, octets("cn") + octets("Jo")), false, "", 0},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(parse(c.element, f));
        EXPECT_EQ(f.type, ldap_filter_type::substrings);
        EXPECT_EQ(f.searchable, c.searchable) << c.value;
        EXPECT_EQ(s(f.value), c.value);
        EXPECT_EQ(f.substring_tag, c.substring_tag);
    }
}

TEST(ldap_filter, decodes_and_or_not_as_phones_send_them) {
    // (&(objectClass=person)(|(cn=Jo*)(telephoneNumber=Jo*))(!(cn=x)))
    str filter = group(0xA0, {equality("objectClass", "person"),
                              group(0xA1, {substrings("cn", 0x80, "Jo"), substrings("telephoneNumber", 0x80, "Jo")}),
                              group(0xA2, {equality("cn", "x")})});
    ldap_filter f;
    ASSERT_TRUE(parse(filter, f));
    EXPECT_EQ(f.type, ldap_filter_type::and_);
    ASSERT_EQ(f.children.size(), 3u);
    EXPECT_EQ(f.children[1].type, ldap_filter_type::or_);
    EXPECT_EQ(f.children[1].children.size(), 2u);
    EXPECT_EQ(f.children[2].type, ldap_filter_type::not_);
    EXPECT_EQ(f.children[2].children.size(), 1u);
}

TEST(ldap_filter, refuses_what_does_not_decode) {
    str deep = equality("cn", "x");
    for (int i = 0; i <= ldap_filter_max_depth; i++) deep = group(0xA2, {deep});
    str wide;
    for (int i = 0; i <= ldap_filter_max_members; i++) wide += present("cn");
    const struct {
        const char* name;
        str element;
    } cases[] = {
        {"not with two members", group(0xA2, {present("cn"), present("sn")})},
        {"not without a member", ber_encode(0xA2, str())},
        {"member cut short", ber_encode(0xA0, z(std::string("\x87\x05"
                                                            "cn",
                                                            4)))},
        {"assertion without its value", ber_encode(0xA3, octets("cn"))},
        {"universal tag", octets("cn")},
        {"unknown choice", ber_encode(0xAA, str())},
        {"nested too deep", deep},
        {"too many members", ber_encode(0xA1, wide)},
    };
    for (const auto& c : cases) {
        ldap_filter f;
        EXPECT_FALSE(parse(c.element, f)) << c.name;
    }
}

TEST(ldap_filter, three_valued_evaluation) {
    // Leaves by their attribute: "t" true, "f" false, "u" undefined.
    auto test = [](const ldap_filter& leaf) {
        if (leaf.attribute.equals("t")) return ldap_truth::true_;
        if (leaf.attribute.equals("f")) return ldap_truth::false_;
        return ldap_truth::undefined;
    };
    const struct {
        const char* name;
        str element;
        ldap_truth expected;
    } cases[] = {
        {"leaf", present("t"), ldap_truth::true_},
        {"and all true", group(0xA0, {present("t"), present("t")}), ldap_truth::true_},
        {"and one false", group(0xA0, {present("t"), present("f"), present("u")}), ldap_truth::false_},
        {"and undefined", group(0xA0, {present("t"), present("u")}), ldap_truth::undefined},
        {"empty and", ber_encode(0xA0, str()), ldap_truth::true_},
        {"or one true", group(0xA1, {present("f"), present("u"), present("t")}), ldap_truth::true_},
        {"or all false", group(0xA1, {present("f"), present("f")}), ldap_truth::false_},
        {"or undefined", group(0xA1, {present("f"), present("u")}), ldap_truth::undefined},
        {"empty or", ber_encode(0xA1, str()), ldap_truth::false_},
        {"not true", group(0xA2, {present("t")}), ldap_truth::false_},
        {"not false", group(0xA2, {present("f")}), ldap_truth::true_},
        {"not undefined", group(0xA2, {present("u")}), ldap_truth::undefined},
        {"nested", group(0xA0, {group(0xA1, {present("f"), present("t")}), group(0xA2, {present("f")})}),
         ldap_truth::true_},
    };
    for (const auto& c : cases) {
        ldap_filter f;
        ASSERT_TRUE(parse(c.element, f)) << c.name;
        EXPECT_EQ(evaluate_ldap_filter(f, test), c.expected) << c.name;
    }
}

TEST(ldap_filter, prefix_without_regard_to_case) {
    EXPECT_TRUE(begins_with_nocase(str("Johnson"), str("jo")));
    EXPECT_TRUE(begins_with_nocase(str("Johnson"), str()));
    EXPECT_FALSE(begins_with_nocase(str("Ajo"), str("jo")));
    EXPECT_FALSE(begins_with_nocase(str("J"), str("Jo")));
    // The same answers as strncasecmp in the C locale gives: ASCII letters
    // only are alike, and the comparison ends at a zero byte both hold.
    const struct {
        std::string text, prefix;
    } cases[] = {
        {"JOHN", "john"},
        {"john", "JOHN"},
        {"[x", "{x"},
        {"@a", "`a"},
        {"\xc4ra", "\xe4ra"},
        {"\xc4ra", "\xc4RA"},
        {std::string("a\0x", 3), std::string("A\0y", 3)},
        {std::string("a\0", 2), "ab"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(begins_with_nocase(z(c.text), z(c.prefix)),
                  strncasecmp(c.text.data(), c.prefix.data(), c.prefix.size()) == 0 && c.prefix.size() <= c.text.size())
            << c.text << " / " << c.prefix;
}

}  // namespace
