// BER elements: the length forms both ways, incomplete and invalid input,
// and INTEGER contents in their fewest octets.
#include <gtest/gtest.h>

#include "ldap/ber.h"
#include "tests/test_text.h"

namespace {

std::string bytes(std::initializer_list<int> list) {
    std::string out;
    for (int b : list) out += static_cast<char>(b);
    return out;
}

struct decode_case {
    const char* name;
    std::string input;
    ber_status status;
    int tag;
    int value_length;
    int left;  // bytes after the element
};

TEST(ber, decode_table) {
    const std::string v300(300, 'x');
    const decode_case cases[] = {
        {"empty", "", ber_status::incomplete, 0, 0, 0},
        {"tag only", bytes({0x30}), ber_status::incomplete, 0, 0, 1},
        {"short form", bytes({0x04, 0x03}) + "abc" + "rest", ber_status::complete, 0x04, 3, 4},
        {"short form, zero length", bytes({0x05, 0x00}), ber_status::complete, 0x05, 0, 0},
        {"short form, content missing", bytes({0x04, 0x05}) + "abc", ber_status::incomplete, 0, 0, 5},
        {"long form one octet", bytes({0x04, 0x81, 0x03}) + "abc", ber_status::complete, 0x04, 3, 0},
        {"long form two octets", bytes({0x30, 0x82, 0x01, 0x2C}) + v300, ber_status::complete, 0x30, 300, 0},
        {"long form four octets", bytes({0x04, 0x84, 0, 0, 0, 2}) + "ab" + "z", ber_status::complete, 0x04, 2, 1},
        {"long form, length octets missing", bytes({0x04, 0x84, 0, 0}), ber_status::incomplete, 0, 0, 4},
        {"long form, content missing", bytes({0x04, 0x82, 0x01, 0x00}) + "abc", ber_status::incomplete, 0, 0, 7},
        {"five length octets", bytes({0x04, 0x85, 0, 0, 0, 0, 1, 'a'}), ber_status::invalid, 0, 0, 8},
        {"indefinite length", bytes({0x30, 0x80, 0, 0}), ber_status::invalid, 0, 0, 4},
        {"length beyond 2^31", bytes({0x04, 0x84, 0xFF, 0xFF, 0xFF, 0xFF}), ber_status::invalid, 0, 0, 6},
        {"high tag number", bytes({0x1F, 0x01, 0x00}), ber_status::invalid, 0, 0, 3},
    };
    for (const decode_case& c : cases) {
        str buffer = z(c.input);
        int tag = 0;
        str value;
        ber_status status = ber_decode(buffer, tag, value);
        EXPECT_EQ(status, c.status) << c.name << ": " << ber_status_name(status);
        EXPECT_EQ(buffer.length(), c.left) << c.name;
        if (c.status != ber_status::complete) continue;
        EXPECT_EQ(tag, c.tag) << c.name;
        EXPECT_EQ(value.length(), c.value_length) << c.name;
    }
}

TEST(ber, decode_respects_the_callers_limit) {
    str buffer = z(bytes({0x30, 0x82, 0x10, 0x00}));
    int tag = 0;
    str value;
    EXPECT_EQ(ber_decode(buffer, tag, value, 4095), ber_status::invalid);
    EXPECT_EQ(ber_decode(buffer, tag, value, 4096), ber_status::incomplete);
}

TEST(ber, encode_length_forms) {
    struct {
        int length;
        std::string head;
    } cases[] = {
        {0, bytes({0x04, 0x00})},
        {127, bytes({0x04, 0x7F})},
        {128, bytes({0x04, 0x81, 0x80})},
        {200, bytes({0x04, 0x81, 0xC8})},
        {255, bytes({0x04, 0x81, 0xFF})},
        {256, bytes({0x04, 0x82, 0x01, 0x00})},
        {300, bytes({0x04, 0x82, 0x01, 0x2C})},
        {65535, bytes({0x04, 0x82, 0xFF, 0xFF})},
        {65536, bytes({0x04, 0x84, 0x00, 0x01, 0x00, 0x00})},
    };
    for (const auto& c : cases) {
        std::string value(static_cast<size_t>(c.length), 'v');
        std::string encoded = s(ber_encode(0x04, z(value)));
        EXPECT_EQ(encoded, c.head + value) << c.length;
        // And back.
        str buffer = z(encoded);
        int tag = 0;
        str decoded;
        ASSERT_EQ(ber_decode(buffer, tag, decoded), ber_status::complete) << c.length;
        EXPECT_EQ(s(decoded), value);
    }
}

TEST(ber, integers) {
    struct {
        int64_t value;
        std::string content;
    } cases[] = {
        {0, bytes({0x00})},         {1, bytes({0x01})},          {127, bytes({0x7F})},
        {128, bytes({0x00, 0x80})}, {300, bytes({0x01, 0x2C})},  {-1, bytes({0xFF})},
        {-128, bytes({0x80})},      {-129, bytes({0xFF, 0x7F})}, {2147483647, bytes({0x7F, 0xFF, 0xFF, 0xFF})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(s(ber_integer_content(c.value)), c.content) << c.value;
        int64_t back = 0;
        ASSERT_TRUE(ber_integer_value(z(c.content), back));
        EXPECT_EQ(back, c.value);
    }
    int64_t v = 0;
    EXPECT_FALSE(ber_integer_value(str(), v));
    EXPECT_FALSE(ber_integer_value(z(std::string(9, '\x01')), v));
    // A redundant leading octet is still read by value.
    ASSERT_TRUE(ber_integer_value(z(bytes({0x00, 0x00, 0x05})), v));
    EXPECT_EQ(v, 5);
}

}  // namespace
