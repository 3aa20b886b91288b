// Tests of STUN message encoding and parsing, hostile lengths included.
#include <gtest/gtest.h>

#include "net/ip_port.h"
#include "sip/stun_message.h"
#include "sip_test_util.h"

TEST(Stun, EncodesTheBindingResponse) {
    stun_message m(257, str("0123456789abcdef"));
    m.attribute_values[0] = stun_address_value(1, parse_ip_adr(str("192.0.2.10")), 5060);
    std::string bytes = S(m.encode());
    ASSERT_EQ(bytes.size(), 32u);
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x01\x01\x00\x0c", 4));
    EXPECT_EQ(bytes.substr(4, 16), "0123456789abcdef");
    EXPECT_EQ(bytes.substr(20), std::string("\x00\x01\x00\x08\x00\x01\x13\xc4\xc0\x00\x02\x0a", 12));
    stun_message v6(257, str("0123456789abcdef"));
    v6.attribute_values[0] = stun_address_value(2, parse_ip_adr(str("2001:db8::1")), 5060);
    EXPECT_EQ(read_be16(v6.encode(), 2), 24);
    stun_message bare(1, str());
    EXPECT_EQ(bare.transaction_id.length(), 16);
    EXPECT_EQ(read_be16(bare.encode(), 2), 0);
    stun_message order(1, str("0123456789abcdef"));
    order.attribute_values[0] = str("A");
    order.attribute_values[14] = str("F");
    order.attribute_values[7] = str("never written");
    std::string ordered = S(order.encode());
    EXPECT_EQ(read_be16(T(ordered), 20), 15);
    EXPECT_EQ(read_be16(T(ordered), 25), 1);
    EXPECT_EQ(ordered.size(), 30u);
}

TEST(Stun, ParsesAndSurvivesBadLengths) {
    std::string request = std::string("\x00\x01\x00\x00", 4) + "0123456789abcdef";
    stun_message r(T(request));
    EXPECT_EQ(r.message_type, 1);
    EXPECT_EQ(S(r.transaction_id), "0123456789abcdef");
    for (const str& v : r.attribute_values) EXPECT_TRUE(v.empty());

    std::string two = std::string("\x01\x01\x00\x18", 4) + "0123456789abcdef" +
                      std::string(
                          "\x00\x01\x00\x02"
                          "ab"
                          "\x00\x63\x00\x02"
                          "zz"
                          "\x00\x01\x00\x04"
                          "wxyz",
                          20);
    two[3] = 20;
    stun_message t(T(two));
    EXPECT_EQ(S(t.attribute_values[0]), "wxyz");

    std::string liar = std::string("\x00\x01\x7f\xff", 4) + "short";
    stun_message l(T(liar));
    EXPECT_EQ(S(l.transaction_id), "short");
    std::string cut =
        std::string("\x00\x01\x00\x08", 4) + "0123456789abcdef" + std::string("\x00\x01\xff\xff", 4) + "ab";
    cut[3] = 6;
    stun_message c(T(cut));
    EXPECT_EQ(S(c.attribute_values[0]), "ab");
    stun_message tiny(T(std::string("\x00", 1)));
    EXPECT_EQ(tiny.message_type, 0);
}
