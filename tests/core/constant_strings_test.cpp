// Tests of the program-wide constant strings: the texts whose names mislead,
// the raw address bytes, kept edge characters, and a sweep over every entry.
// The sweep reads the constant list itself; it must not restate the texts.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/constant_strings.h"

namespace {

struct entry {
    const char* name;
    const str* value;
    const char* literal;
    int literal_length;
    bool raw;
};

#define TARVELO_CONSTANT(name, text) {#name, &name, text, static_cast<int>(sizeof(text) - 1), false},
#define TARVELO_BYTES(name, bytes, length) {#name, &name, bytes, length, true},
const entry all_entries[] = {
#include "core/constant_strings.def"
};
#undef TARVELO_CONSTANT
#undef TARVELO_BYTES

// A raw entry's stated length must be its literal's whole byte count.
#define TARVELO_CONSTANT(name, text)
#define TARVELO_BYTES(name, bytes, length) \
    static_assert(sizeof(bytes) - 1 == (length), #name " length differs from its bytes");
#include "core/constant_strings.def"
#undef TARVELO_CONSTANT
#undef TARVELO_BYTES

bool same_bytes(const str& s, const void* data, int length) {
    return s.length() == length && (length == 0 || std::memcmp(s.data(), data, length) == 0);
}

TEST(constant_strings, texts_that_the_names_do_not_suggest) {
    struct {
        const char* name;
        const str& value;
        const char* text;
    } cases[] = {
        {"c_ok", c_ok, "Ok"},
        {"c_busy", c_busy, "Busy Here"},
        {"c_call_id", c_call_id, "Call-Id"},
        {"c_not_supported", c_not_supported, "Not Implemented"},
        {"c_180_ringing", c_180_ringing, "Ringing"},
        {"c_related_call", c_related_call, "In-Reply-To"},
        {"c_application_xml", c_application_xml, "text/xml"},
        {"c_telc", c_telc, "+"},
        {"c_allow_events_list", c_allow_events_list, "refer"},
        {"bi_space5", bi_space5, "space50"},
        {"bi_spaceh", bi_spaceh, "space5"},
        {"c_conferece_join", c_conferece_join, "conf_join"},
        {"c_text_plain_utf8", c_text_plain_utf8, "text/plain;charset=\"us-ascii\""},
        {"c_text_html_utf8", c_text_html_utf8, "text/html;charset=\"utf-8\""},
        {"c_anonymous_invalid", c_anonymous_invalid, "\"Anonymous\" <sip:anonymous@anonymous.invalid>"},
        {"c_lexpires", c_lexpires, "expires"},
        {"c_source", c_source, "src"},
    };
    for (const auto& c : cases) EXPECT_TRUE(c.value.equals(c.text)) << c.name;
    // Byte-exact, not case-insensitive: the tempting spellings must differ.
    EXPECT_FALSE(c_ok.equals("OK"));
    EXPECT_TRUE(c_ok.equals_nocase("OK"));
    EXPECT_FALSE(c_call_id.equals("Call-ID"));
    EXPECT_FALSE(bi_space5 == bi_spaceh);
}

TEST(constant_strings, raw_addresses_hold_their_bytes) {
    const unsigned char any4[4] = {0, 0, 0, 0};
    const unsigned char loop4[4] = {127, 0, 0, 1};
    unsigned char any6[16] = {};
    unsigned char loop6[16] = {};
    loop6[15] = 1;
    EXPECT_TRUE(same_bytes(c_0_0_0_0, any4, 4));
    EXPECT_TRUE(same_bytes(c_127_0_0_1, loop4, 4));
    EXPECT_TRUE(same_bytes(c_0000000000000000, any6, 16));
    EXPECT_TRUE(same_bytes(c_0000000000000001, loop6, 16));
    EXPECT_NE(c_0000000000000001, c_0000000000000000);
    EXPECT_NE(c_0_0_0_0, c_127_0_0_1);

    // A routable unicast IPv4 address: not any, loopback, private,
    // link-local, multicast or reserved.
    ASSERT_EQ(c_public_ip_adr.length(), 4);
    const unsigned char* a = c_public_ip_adr.udata();
    EXPECT_NE(a[0], 0);
    EXPECT_NE(a[0], 10);
    EXPECT_NE(a[0], 127);
    EXPECT_LT(a[0], 224);
    EXPECT_FALSE(a[0] == 169 && a[1] == 254);
    EXPECT_FALSE(a[0] == 172 && (a[1] & 0xf0) == 16);
    EXPECT_FALSE(a[0] == 192 && a[1] == 168);
    EXPECT_FALSE(a[0] == 100 && (a[1] & 0xc0) == 64);
}

TEST(constant_strings, leading_and_trailing_characters_are_kept) {
    EXPECT_TRUE(c_selected.equals(" selected=\"selected\""));
    EXPECT_EQ(c_selected.at(0), ' ');
    EXPECT_TRUE(c_transporte.equals(";transport="));
    EXPECT_TRUE(c_subscription_state_active.equals("active;expires="));
    EXPECT_EQ(c_subscription_state_active.at(c_subscription_state_active.length() - 1), '=');
    EXPECT_TRUE(c_sipc.equals("sip:"));
    EXPECT_TRUE(c_tftps.equals("tftp/"));
    EXPECT_TRUE(c_wav.equals(".wav"));
    EXPECT_TRUE(c_multipart_mime.equals("multipart/mixed;boundary="));
}

TEST(constant_strings, lists_are_single_texts_in_order) {
    EXPECT_TRUE(c_supported_list.equals("100rel, replaces, norefersub"));
    EXPECT_TRUE(c_allow_list.equals("INVITE, ACK, CANCEL, BYE, REFER, PRACK, INFO, UPDATE"));
    EXPECT_EQ(c_supported_list.left(c_100rel.length()), c_100rel);
}

// Every entry: its constant has exactly its literal's bytes (so nothing was
// cut at an embedded quote or zero), is not empty, and text constants are
// printable. Two constants compare equal exactly when their literals do.
TEST(constant_strings, every_entry_matches_its_literal) {
    const int n = static_cast<int>(sizeof(all_entries) / sizeof(all_entries[0]));
    ASSERT_GT(n, 300);
    for (const entry& e : all_entries) {
        EXPECT_GT(e.literal_length, 0) << e.name;
        EXPECT_TRUE(same_bytes(*e.value, e.literal, e.literal_length)) << e.name;
        if (e.raw) continue;
        for (int i = 0; i < e.literal_length; i++) {
            unsigned char c = static_cast<unsigned char>(e.literal[i]);
            EXPECT_TRUE(c >= 0x20 && c < 0x7f) << e.name << " byte " << i;
        }
    }
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++) {
            const entry& a = all_entries[i];
            const entry& b = all_entries[j];
            bool literals_equal =
                a.literal_length == b.literal_length && std::memcmp(a.literal, b.literal, a.literal_length) == 0;
            EXPECT_EQ(*a.value == *b.value, literals_equal) << a.name << " vs " << b.name;
            EXPECT_NE(a.value, b.value) << a.name << " vs " << b.name;
        }
}

TEST(constant_strings, a_copy_changed_leaves_the_constant_alone) {
    str copy = c_from;
    copy += ":";
    copy.set_char(0, 'f');
    EXPECT_TRUE(copy.equals("from:"));
    EXPECT_TRUE(c_from.equals("From"));
    EXPECT_EQ(c_from.length(), 4);
}

}  // namespace
