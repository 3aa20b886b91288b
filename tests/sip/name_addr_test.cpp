// Tests of name_addr values and the address-list split: display names, tags,
// parameters, bare and bracketed forms, malformed text.
#include <gtest/gtest.h>

#include <vector>

#include "sip/name_addr.h"
#include "sip_test_util.h"

TEST(NameAddr, QuotedDisplayNameTagAndParams) {
    name_addr a{str("\"Bob\" <sip:b@h>;tag=12;expires=60")};
    EXPECT_EQ(S(a.get_display_name()), "Bob");  // the first access parses
    EXPECT_TRUE(a.display_quoted);
    EXPECT_TRUE(a.bracketed);
    EXPECT_EQ(S(a.get_uri().text()), "sip:b@h");
    EXPECT_EQ(S(a.get_tag()), "12");
    ASSERT_EQ(a.params.size(), 1u);
    EXPECT_EQ(S(a.get_param(str("expires"))), "60");
    EXPECT_EQ(S(a.build_text()), "\"Bob\" <sip:b@h>;tag=12;expires=60");
}

TEST(NameAddr, UnquotedDisplayNameStaysUnquoted) {
    name_addr a{str("Bob Smith <sip:b@h>")};
    EXPECT_EQ(S(a.get_display_name()), "Bob Smith");
    a.set_tag(str("t1"));
    EXPECT_EQ(S(a.text()), "Bob Smith <sip:b@h>;tag=t1");
}

TEST(NameAddr, BareFormStaysBare) {
    name_addr a{str("sip:b@h;tag=7")};
    EXPECT_EQ(S(a.get_uri().text()), "sip:b@h");
    EXPECT_EQ(a.get_uri().param_count(), 0);
    EXPECT_EQ(S(a.get_tag()), "7");
    EXPECT_FALSE(a.bracketed);
    a.set_tag(str("8"));
    EXPECT_EQ(S(a.text()), "sip:b@h;tag=8");
    EXPECT_EQ(S(a.build_text()), "<sip:b@h>;tag=8");
    // A URI with its own parameters always needs the brackets.
    name_addr b{str("<sip:b@h;lr>")};
    b.set_tag(str("1"));
    EXPECT_EQ(S(b.text()), "<sip:b@h;lr>;tag=1");
    name_addr c{sip_uri(str("sip:b@h;transport=tcp"))};
    EXPECT_EQ(S(c.text()), "<sip:b@h;transport=tcp>");
    name_addr d{sip_uri(str("sip:b@h"))};
    EXPECT_EQ(S(d.text()), "sip:b@h");
}

TEST(NameAddr, ParametersPrintSoundly) {
    // A parameter without value prints without '='; values that are not
    // tokens are quoted, in the full and in the bare form.
    name_addr a{str("<sip:b@h>;audio;expires=60")};
    a.parse();
    ASSERT_EQ(a.params.size(), 2u);
    EXPECT_EQ(S(a.params[0].name), "audio");
    EXPECT_EQ(S(a.params[0].value), "");
    EXPECT_EQ(S(a.build_text()), "<sip:b@h>;audio;expires=60");

    name_addr q{str("sip:b@h;note=\"a b\";x")};
    EXPECT_EQ(S(q.get_param(str("note"))), "a b");
    q.set_tag(str("1"));
    EXPECT_EQ(S(q.text()), "sip:b@h;tag=1;note=\"a b\";x");
    EXPECT_EQ(S(q.build_text()), "<sip:b@h>;tag=1;note=\"a b\";x");

    name_addr inst{str("<sip:a@h>;+sip.instance=\"<urn:uuid:1>\"")};
    EXPECT_EQ(S(inst.get_param(str("+sip.instance"))), "<urn:uuid:1>");
    EXPECT_EQ(S(inst.build_text()), "<sip:a@h>;+sip.instance=\"<urn:uuid:1>\"");

    // A quoted tag, and more parameters than are quoted in place, some of
    // them quoted, keep their order and form.
    name_addr many{str("\"A\" <sip:a@h>;p1=1;p2=\"x y\";p3;p4=4;p5=5;p6=6;p7=7;p8=8;p9=\"z w\";p10=[::1]")};
    many.set_tag(str("a b"));
    EXPECT_EQ(S(many.build_text()),
              "\"A\" <sip:a@h>;tag=\"a b\";p1=1;p2=\"x y\";p3;p4=4;p5=5;p6=6;p7=7;p8=8;p9=\"z w\";p10=[::1]");
}

TEST(NameAddr, UnquotedValuesEndAtNonTokens) {
    name_addr a{str("<sip:b@h>;received=192.0.2.1;v6=2001:db8::1;next=1;ip=[2001:db8::1];q=0.5")};
    EXPECT_EQ(S(a.get_param(str("received"))), "192.0.2.1");
    EXPECT_EQ(S(a.get_param(str("v6"))), "2001");
    EXPECT_EQ(S(a.get_param(str("next"))), "1");
    EXPECT_EQ(S(a.get_param(str("ip"))), "[2001:db8::1]");
    EXPECT_EQ(S(a.get_param(str("q"))), "0.5");
    EXPECT_EQ(S(a.build_text()), "<sip:b@h>;received=192.0.2.1;v6=2001;next=1;ip=[2001:db8::1];q=0.5");
    name_addr quoted{str("<sip:b@h>;v6=\"2001:db8::1\"")};
    EXPECT_EQ(S(quoted.get_param(str("v6"))), "2001:db8::1");
}

TEST(NameAddr, DisplayNameQuoting) {
    name_addr a;
    a.set_uri(sip_uri(str("sip:b@h")));
    a.set_display_name(str("Bob"));
    EXPECT_EQ(S(a.text()), "\"Bob\" <sip:b@h>");
    name_addr b{str("Bob <sip:b@h>")};
    b.set_display_name(str("Say \"hi\" \\o/"));
    EXPECT_EQ(S(b.text()), "\"Say \\\"hi\\\" \\\\o/\" <sip:b@h>");
    // Characters that would break an unquoted display name force quotes.
    name_addr c{str("Bob <sip:b@h>")};
    c.set_display_name(str("Doe, John"));
    EXPECT_EQ(S(c.text()), "\"Doe, John\" <sip:b@h>");
    name_addr d{str("\"a\\\"b\" <sip:x@y>")};
    EXPECT_EQ(S(d.get_display_name()), "a\"b");
    EXPECT_EQ(S(d.get_uri().text()), "sip:x@y");
}

TEST(NameAddr, TagGoesToTheTag) {
    name_addr a{str("<sip:b@h>;TAG=5")};
    EXPECT_EQ(S(a.get_tag()), "5");
    EXPECT_EQ(S(a.get_param(str("tag"))), "");
    a.set_param(str("Tag"), str("6"));
    EXPECT_EQ(S(a.get_tag()), "6");
    a.add_param(str("x"), str("1"));
    a.add_param(str("x"), str("2"));
    EXPECT_EQ(S(a.build_text()), "<sip:b@h>;tag=6;x=1;x=2");
    a.set_param(str("X"), str("3"));
    EXPECT_EQ(S(a.build_text()), "<sip:b@h>;tag=6;x=3;x=2");
    a.clear_params();
    EXPECT_EQ(S(a.build_text()), "<sip:b@h>;tag=6");
}

TEST(NameAddr, AssignReplacesTheWholeValue) {
    name_addr a{str("\"A\" <sip:a@h>;tag=old;expires=10")};
    EXPECT_EQ(S(a.get_tag()), "old");
    a.assign(str("<sip:b@h>;x=1"));
    EXPECT_EQ(S(a.get_tag()), "");
    EXPECT_EQ(S(a.get_display_name()), "");
    ASSERT_EQ(a.params.size(), 1u);
    EXPECT_EQ(S(a.params[0].name), "x");
    EXPECT_EQ(S(a.build_text()), "<sip:b@h>;x=1");
}

TEST(NameAddr, MalformedInput) {
    name_addr empty{str("")};
    EXPECT_TRUE(empty.is_empty());
    EXPECT_FALSE(empty.bracketed);
    name_addr open{str("\"unterminated <sip:a@h>")};
    EXPECT_EQ(S(open.get_display_name()), "unterminated <sip:a@h>");
    name_addr no_close{str("<sip:a@h;tag=1")};
    EXPECT_EQ(S(no_close.get_uri().text()), "sip:a@h;tag=1");
    EXPECT_EQ(S(no_close.get_tag()), "");
    name_addr open_value{str("<sip:a@h>;x=\"abc")};
    EXPECT_EQ(S(open_value.get_param(str("x"))), "\"abc");
    name_addr trailing_backslash{str("\"ab\\")};
    EXPECT_EQ(S(trailing_backslash.get_display_name()), "ab");
    name_addr ends{str("<sip:a@h>;a;b=;c")};
    ends.parse();
    ASSERT_EQ(ends.params.size(), 3u);
    EXPECT_EQ(S(ends.build_text()), "<sip:a@h>;a;b;c");
}

TEST(NameAddr, ListSplit) {
    std::vector<name_addr> list;
    parse_name_addr_list(list, str("\"Doe, J\" <sip:a@h>, <sip:b@h;x=\"1,2\">;q=1 ,sip:c@h"));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(S(list[0].get_display_name()), "Doe, J");
    EXPECT_EQ(S(list[1].get_uri().text()), "sip:b@h;x=\"1,2\"");
    EXPECT_EQ(S(list[2].text()), "sip:c@h");
    list.clear();
    parse_name_addr_list(list, str(" , ,, "));
    EXPECT_TRUE(list.empty());
    parse_name_addr_list(list, str("<sip:a@h>,,<sip:b@h>,"));
    EXPECT_EQ(list.size(), 2u);
    list.clear();
    parse_name_addr_list(list, str("\"a\\\\\" <sip:a@h>, <sip:b@h>"));
    EXPECT_EQ(list.size(), 2u);
    list.clear();
    parse_name_addr_list(list, str("\"unbalanced, <sip:a@h>"));
    EXPECT_EQ(list.size(), 1u);
}
