// Message framing of stream buffers and the text list and layout helpers.
#include <gtest/gtest.h>

#include "net/text_framing.h"
#include "net/text_list.h"
#include "net_test_util.h"

namespace {

const std::string invite = "INVITE sip:a@b SIP/2.0\r\nCall-ID: 1\r\nContent-Length: 4\r\n\r\nbody";
const std::string options = "OPTIONS sip:a@b SIP/2.0\r\nCall-ID: 2\r\nContent-Length: 0\r\n\r\n";

std::string cut(const std::string& buffer, bool flag = true) { return s(cut_stream_message(z(buffer), flag)); }

}  // namespace

TEST(framing, header_block_end_and_split) {
    struct row {
        const char* text;
        int end;
    };
    const row rows[] = {
        {"A: 1\r\n\r\nbody", 8},  {"A: 1\n\nbody", 6}, {"A: 1\r\rbody", 6},      {"A: 1\r\n\nbody", 7},
        {"A: 1\n\r\nbody", 0},    {"\r\n\r\n", 0},     {"\r\n\r\nA\r\n\r\n", 9}, {"", 0},
        {"no blank line\r\n", 0},
    };
    for (const row& r : rows) EXPECT_EQ(header_block_end(str(r.text)), r.end) << r.text;
    EXPECT_EQ(message_start(z(std::string("\0 \t\r\nX", 6))), 5);
    EXPECT_EQ(message_start(str(" \r\n")), 3);
    EXPECT_EQ(s(get_message_headers(str("\r\nA: 1\r\n\r\nbody"))), "A: 1\r\n\r\n");
    EXPECT_EQ(s(get_message_body(str("\r\nA: 1\r\n\r\nbody"))), "body");
    EXPECT_EQ(s(get_message_body(str("A: 1\r\nbody"))), "");
    EXPECT_EQ(s(get_message_headers(str("A: 1\r\nbody"))), "");
}

TEST(framing, cutting_messages_from_a_stream) {
    // Two requests in one buffer: the first, then (after removal) the second.
    std::string buffer = invite + options;
    EXPECT_EQ(cut(buffer), invite);
    EXPECT_EQ(cut(buffer.substr(invite.size())), options);
    // Incomplete body, then complete.
    EXPECT_EQ(cut(invite.substr(0, invite.size() - 1)), "");
    EXPECT_EQ(cut(invite), invite);
    // Leading blank lines are skipped and not part of the result.
    EXPECT_EQ(cut("\r\n\r\n" + invite), invite);
    EXPECT_EQ(cut("\r\n\r\n"), "");  // a keep-alive holds no message

    std::string no_length = "MESSAGE sip:a@b SIP/2.0\r\nCall-ID: 3\r\n\r\nrest of buffer";
    EXPECT_EQ(cut(no_length, true), no_length.substr(0, no_length.size() - 14));
    EXPECT_EQ(cut(no_length, false), no_length);
    EXPECT_EQ(cut(options + "x", false), options);

    struct row {
        const char* header;
        int body;
    };
    const row rows[] = {{"l: 4", 4},
                        {"content-length: 4", 4},
                        {"CONTENT-LENGTH:4", 4},
                        {"Content-Length:   2  ", 2},
                        {"Content-Length: abc", 0},
                        {"Content-Length: +3", 3},
                        {"Content-Length: -0", 0}};
    for (const row& r : rows) {
        std::string m = std::string("X\r\n") + r.header + "\r\n\r\n";
        EXPECT_EQ(cut(m + "abcdef"), m + std::string("abcdef").substr(0, static_cast<size_t>(r.body))) << r.header;
    }
    // Ends of header blocks without CR, and with CR CR.
    EXPECT_EQ(cut("X\nl: 2\n\nabc"), "X\nl: 2\n\nab");
    EXPECT_EQ(cut("X\rl: 2\r\rabc"), "X\rl: 2\r\rab");
}

TEST(framing, lengths_that_can_never_be_framed_close_the_stream) {
    struct row {
        const char* length;
        bool invalid;
    };
    const row rows[] = {
        {"-1", true},         {"-100", true},
        {"2147483647", true}, {"99999999999999999999", true},  // would wrap a 32-bit integer
        {"67108864", true},                                    // beyond the default bound
        {"4", false},
    };
    for (const row& r : rows) {
        std::string m = std::string("INVITE x SIP/2.0\r\nContent-Length: ") + r.length + "\r\n\r\nbody and more";
        bool invalid = false;
        str result = cut_stream_message(z(m), true, invalid);
        EXPECT_EQ(invalid, r.invalid) << r.length;
        if (r.invalid) {
            EXPECT_TRUE(result.empty()) << r.length;
        }
    }
    bool invalid = false;
    EXPECT_TRUE(cut_stream_message(z(invite), true, invalid, 20).empty());
    EXPECT_TRUE(invalid) << "a caller's own bound applies to the whole message";
    EXPECT_EQ(s(cut_stream_message(z(invite), true, invalid, static_cast<int>(invite.size()))), invite);
    EXPECT_FALSE(invalid);
    // The two-argument form simply yields no message.
    EXPECT_EQ(cut("X\r\nContent-Length: -5\r\n\r\nabc"), "");
}

// The framing reads a usual header block in one pass; every other block
// goes through header_block_end and get_header_value. Both must frame
// alike: each case is cut by the framing and by those functions.
TEST(framing, one_pass_agrees_with_the_general_reading) {
    const char* const blocks[] = {
        "REGISTER sip:a SIP/2.0\r\nContent-Length: 4\r\n\r\n",
        "REGISTER sip:a SIP/2.0\r\ncontent-length:4\r\n\r\n",
        "REGISTER sip:a SIP/2.0\r\nl: 2\r\n\r\n",
        "REGISTER sip:a SIP/2.0\r\nL \t:\t3 \r\n\r\n",
        "REGISTER sip:a SIP/2.0\r\nContent-Length  :  4  \r\n\r\n",
        "REGISTER sip:a SIP/2.0\r\nContent-Lengthx: 4\r\nCall-ID: l: 2\r\nCSeq: 1 X\r\n\r\n",
        "REGISTER sip:a SIP/2.0\r\nContact: <sip:l@b>;l=3\r\nContent-Length: 1\r\n\r\n",
        "REGISTER sip:a SIP/2.0\r\nl\r\nContent-Length: 4\r\n\r\n",
        "REGISTER sip:a SIP/2.0\r\nContent-Length:\r\n\r\n",
        "REGISTER sip:a SIP/2.0\r\nContent-Length: 2\r\nl: 5\r\n\r\n",
        "REGISTER sip:a SIP/2.0\r\nContent-Length: 3x\r\n\r\n",
        "REGISTER sip:a SIP/2.0\r\nCall-ID: 1\r\n\r\n",
        "l: 3\r\n\r\n",
        // Folded, a leading colon, bare breaks: the general reading.
        "REGISTER sip:a SIP/2.0\r\nContent-Length:\r\n 4\r\n\r\n",
        "REGISTER sip:a SIP/2.0\r\nX: a\r\n l: 4\r\nl: 2\r\n\r\n",
        "REGISTER sip:a SIP/2.0\r\n:l: 3\r\n\r\n",
        "REGISTER sip:a SIP/2.0\nContent-Length: 4\n\n",
        "REGISTER sip:a SIP/2.0\rContent-Length: 4\r\r",
        "REGISTER sip:a SIP/2.0\r\nContent-Length: 2\r\n\n",
        "REGISTER sip:a SIP/2.0\nl: 2\r\n\r\n",
        "REGISTER sip:a SIP/2.0\r\n\tl: 2\r\n\r\n",
        // Not complete yet.
        "REGISTER sip:a SIP/2.0\r\nContent-Length: 4\r\n",
        "REGISTER sip:a SIP/2.0\r\nContent-Length: 4\r\n\r",
        "REGISTER sip:a SIP/2.0\r\nContent-Length: 4",
        "",
    };
    const char* const bodies[] = {"", "ab", "abcdefgh"};
    for (const char* block : blocks) {
        for (const char* body : bodies) {
            for (bool no_body : {true, false}) {
                std::string text = std::string("\r\n") + block + body;
                // The general reading.
                str candidate = z(text).substr(message_start(z(text)));
                int end = header_block_end(candidate);
                std::string expected;
                if (end > 0) {
                    str value = get_header_value(candidate.left(end), str("Content-Length"), str("l"), ':', str::lws);
                    int length = end + value.to_int();
                    if (!no_body && value.empty()) length = candidate.length();
                    if (candidate.length() >= length) expected = s(candidate.left(length));
                }
                EXPECT_EQ(cut(text, no_body), expected) << block << body << no_body;
            }
        }
    }
}

TEST(text_list, lists_in_text) {
    std::list<str> items = split_to_list(str(",a,,b,"), ',');
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(s(items.front()), "a");
    EXPECT_EQ(s(items.back()), "b");
    EXPECT_TRUE(split_to_list(str(""), ',').empty());
    EXPECT_EQ(s(split_to_list(str(" a "), ',').front()), " a ");  // items are not trimmed
    std::set<str> set = split_to_set(str("b a b"), ' ');
    EXPECT_EQ(s(join_set(set)), "a b");
    EXPECT_EQ(s(join_list({str("a"), str("b"), str("c")})), "a b c");
    EXPECT_EQ(s(join_list({})), "");
    EXPECT_TRUE(list_contains(str("100 200"), str("200"), ' '));
    EXPECT_FALSE(list_contains(str("100 200"), str("20"), ' '));
    EXPECT_TRUE(in_word_list(str("x"), str("")));
    EXPECT_TRUE(in_word_list(str("x"), str("a  x")));
    EXPECT_FALSE(in_word_list(str("y"), str("a  x")));
}

TEST(text_list, numbers_paths_and_xml) {
    struct row {
        const char* in;
        const char* out;
    };
    const row increments[] = {{"", "1"},      {"9", "10"},      {"99", "100"}, {"0019", "0020"},
                              {"199", "200"}, {"ab41", "ab42"}, {"a9", "a9"},  {"x", "x"}};
    for (const row& r : increments) EXPECT_EQ(s(increment_decimal_text(str(r.in))), r.out) << r.in;
    EXPECT_EQ(ms_text_to_seconds(str("1499")), 1);
    EXPECT_EQ(ms_text_to_seconds(str("1500")), 2);
    EXPECT_EQ(ms_text_to_seconds(str("")), 0);
    EXPECT_EQ(s(strip_trailing_slash(str("/tmp/"))), "/tmp");
    EXPECT_EQ(s(strip_trailing_slash(str("/tmp//"))), "/tmp/");
    EXPECT_EQ(s(strip_trailing_slash(str("c:\\x\\"))), "c:\\x");
    EXPECT_EQ(s(strip_trailing_slash(str("/tmp"))), "/tmp");
    EXPECT_EQ(s(xml_element_text(str("<Result>OK</Result>"), str("result"))), "ok");
    EXPECT_EQ(s(xml_element_text(str("<a><Results x='1'>Yes</Results></a>"), str("result"))), "");
    EXPECT_EQ(s(xml_element_text(str("<r>1</R>"), str("r"))), "1");
    EXPECT_EQ(s(xml_element_text(str("<x>no</x>"), str("r"))), "");
}

class layout_test : public logging_test {};

TEST_F(layout_test, wrapping_lines) {
    EXPECT_EQ(s(wrap_text_lines(str("aaaa bbbb cccc"), 10)), "aaaa bbbb\r\ncccc\r\n");
    EXPECT_EQ(s(wrap_text_lines(str("- aaaa bbbb cccc"), 10)), "- aaaa\r\n  bbbb\r\n  cccc\r\n");
    EXPECT_EQ(s(wrap_text_lines(str("  o aa bb cc dd"), 10)), "  o aa bb\r\n    cc dd\r\n");
    EXPECT_EQ(s(wrap_text_lines(str("one\r\n\r\ntwo"), 10)), "one\r\n\r\ntwo\r\n");
    clear_log();
    EXPECT_EQ(s(wrap_text_lines(str("123456789012345 x"), 10)), "123456789012345\r\nx\r\n");
    EXPECT_TRUE(was_logged("9 Warning: Line break for 123456789012345 x was not possible")) << log_text();
    // A room of 0 or less cannot hold anything: every word stands alone.
    EXPECT_EQ(s(wrap_text_lines(str("ab cd"), 0)), "ab\r\ncd\r\n");
}

TEST(text_list, folding_long_lines) {
    EXPECT_EQ(s(fold_long_line(str("short"), 60)), "short");
    EXPECT_EQ(s(fold_long_line(str("aaaa bbbb cccc"), 10)), "aaaa bbbb\r\n  cccc");
    EXPECT_EQ(s(fold_long_line(str("aaa bbb ccc"), 6)), "aaa\r\n  bbb\r\n  ccc");
    EXPECT_EQ(s(fold_long_line(str("abcdefghijkl"), 5)), "abcde\r\n  fgh\r\n  ijk\r\n  l");
    // Tiny widths terminate (taken as 3) and keep every character.
    for (int width : {-4, 0, 1, 2, 3}) {
        std::string folded = s(fold_long_line(str("abcdefgh ij"), width));
        std::string letters;
        for (char c : folded)
            if (c != ' ' && c != '\r' && c != '\n') letters += c;
        EXPECT_EQ(letters, "abcdefghij") << width;
    }
}
