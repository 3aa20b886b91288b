// Hexadecimal and big-endian conversions, Base64 against the RFC 4648
// vectors and coreutils base64, random values and character encodings.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>

#include "net/bytes.h"
#include "net/udp.h"
#include "net_test_util.h"

namespace {

std::string bytes_hex(const str& b) { return s(bytes_to_hex(b, false)); }

// Output of a shell command fed with data through a temporary file.
std::string shell(const std::string& command, const std::string& input) {
    char name[] = "/tmp/net_bytes_XXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(fd);
    std::string full = command + " < " + name;
    FILE* p = popen(full.c_str(), "r");
    std::string out;
    char buffer[4096];
    size_t n;
    while (p && (n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    if (p) pclose(p);
    unlink(name);
    return out;
}

}  // namespace

TEST(bytes, hexadecimal_and_numbers) {
    EXPECT_EQ(s(bytes_to_hex(bytes({0x00, 0xab}), false)), "00ab");
    EXPECT_EQ(s(bytes_to_hex(bytes({0x00, 0xab}), true)), "00AB");
    EXPECT_EQ(s(bytes_to_hex(str(), true)), "");

    struct hex_row {
        const char* text;
        const char* hex;  // of the resulting bytes
    };
    const hex_row to_bytes[] = {{"00ab", "00ab"}, {"00AB", "00ab"}, {"1f2", "1f"}, {"0g", ""},
                                {"", ""},         {"zz", ""},       {"1", ""}};
    for (const hex_row& r : to_bytes) EXPECT_EQ(bytes_hex(hex_to_bytes(str(r.text))), r.hex) << r.text;
    EXPECT_EQ(bytes_hex(hex_to_bytes(z(std::string("ab\0cd", 5)))), "ab");  // a NUL ends the text

    EXPECT_EQ(hex_text_to_int(str("1f")), 31);
    EXPECT_EQ(hex_text_to_int(str("1F")), 31);
    EXPECT_EQ(hex_text_to_int(str("1f;x=1")), 0);
    EXPECT_EQ(hex_text_to_int(str("")), 0);
    EXPECT_EQ(hex_text_to_int(str("7fffffff")), 2147483647);
    EXPECT_EQ(hex_text_to_int(str("80000000")), -1) << "refused, not wrapped";
    EXPECT_EQ(hex_text_to_int(str("ffffffffff")), -1);

    EXPECT_EQ(s(uint_to_hex_text(0, 0)), "0");
    EXPECT_EQ(s(uint_to_hex_text(255, 0)), "FF");
    EXPECT_EQ(s(uint_to_hex_text(255, 4)), "00FF");
    EXPECT_EQ(s(uint_to_hex_text(0x12345, 2)), "45");
    EXPECT_EQ(s(uint_to_hex_text(0xffffffffu, 0)), "FFFFFFFF");

    EXPECT_EQ(bytes_to_int(bytes({1, 2})), 258);
    EXPECT_EQ(bytes_to_int(bytes({0xff, 0xff, 0xff, 0xff})), -1);
    EXPECT_EQ(bytes_to_int(bytes({1, 0, 0, 0, 2})), 2);
    EXPECT_EQ(bytes_to_int(str()), 0);
    EXPECT_EQ(bytes_hex(int_to_bytes(258, 2)), "0102");
    EXPECT_EQ(bytes_hex(int_to_bytes(258, 6)), "000000000102");
    EXPECT_EQ(bytes_hex(int_to_bytes(258, 0)), "");
    EXPECT_EQ(bytes_hex(int_to_bytes(0x11223344u, 3)), "223344");
    EXPECT_EQ(bytes_hex(wide_int_to_bytes(0x1122334455667788ull, 16)), "1122334455667788");
    EXPECT_EQ(bytes_hex(wide_int_to_bytes(0x1122334455667788ull, 5)), "7788");
    EXPECT_EQ(bytes_hex(wide_int_to_bytes(0x1122334455667788ull, 20)), "00001122334455667788");
    str now = current_time_hex();
    EXPECT_EQ(now.length(), 8);
    long t = strtol(s(now).c_str(), nullptr, 16);
    EXPECT_LE(std::labs(t - static_cast<long>(time(nullptr))), 2);
}

TEST(bytes, base64_rfc4648_vectors) {
    struct row {
        const char* plain;
        const char* encoded;
    };
    const row rows[] = {{"", ""},
                        {"f", "Zg=="},
                        {"fo", "Zm8="},
                        {"foo", "Zm9v"},
                        {"foob", "Zm9vYg=="},
                        {"fooba", "Zm9vYmE="},
                        {"foobar", "Zm9vYmFy"}};
    for (const row& r : rows) {
        EXPECT_EQ(s(base64_encode(str(r.plain), 18)), r.encoded) << r.plain;
        EXPECT_EQ(s(base64_decode(str(r.encoded))), r.plain) << r.encoded;
    }
}

TEST(bytes, base64_line_breaks_and_lenient_decoding) {
    str sixty(static_cast<unsigned char>('x'), 60);
    std::string encoded = s(base64_encode(sixty, 18));
    ASSERT_EQ(encoded.size(), 72u + 2u + 8u);
    EXPECT_EQ(encoded.substr(72, 2), "\r\n");
    EXPECT_EQ(encoded.find('\r'), 72u);
    EXPECT_EQ(s(base64_encode(sixty, 0x7fffffff)).find('\r'), std::string::npos);
    EXPECT_EQ(s(base64_encode(str("ab"), 18)), "YWI=");
    EXPECT_EQ(s(base64_encode(str(static_cast<unsigned char>('x'), 54), 18)).find('\r'), std::string::npos)
        << "no break after the last full line";

    // Characters outside the alphabet are skipped wherever they stand;
    // everything behind the first "=" is ignored.
    str all = random_bytes(200);
    std::string text = s(base64_encode(all, 18));
    std::string noisy;
    for (size_t i = 0; i < text.size(); i++) {
        noisy += text[i];
        if (i % 7 == 3) noisy += " \r\n\t*";
    }
    EXPECT_EQ(bytes_hex(base64_decode(z(noisy))), bytes_hex(all));
    EXPECT_EQ(s(base64_decode(str("Zm8=Zm9v"))), "fo");
    EXPECT_EQ(s(base64_decode(str("Zm9vY"))), "foo");  // leftover bits dropped
}

TEST(bytes, base64_agrees_with_coreutils) {
    if (system("base64 --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "coreutils base64 is not available";
    for (int n : {0, 1, 2, 3, 57, 1000, 4099}) {
        std::string data = s(random_bytes(n));
        EXPECT_EQ(s(base64_encode(z(data), 0x7fffffff)), shell("base64 -w 0", data)) << n;
        // coreutils wraps at 76 characters: 19 groups per line, LF only.
        std::string ours = s(base64_encode(z(data), 19));
        std::string lf;
        for (char c : ours)
            if (c != '\r') lf += c;
        std::string theirs = shell("base64 -w 76", data);
        if (!theirs.empty() && theirs.back() == '\n') theirs.pop_back();
        EXPECT_EQ(lf, theirs) << n;
        std::string encoded = shell("base64", data);
        EXPECT_EQ(s(base64_decode(z(encoded))), data) << n;
        EXPECT_EQ(shell("base64 -d -i", ours), data) << n;
    }
}

TEST(bytes, random_values) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; i++) {
        std::string r = s(random_string(10));
        ASSERT_EQ(r.size(), 10u);
        for (char c : r) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) << r;
        seen.insert(r);
    }
    EXPECT_EQ(seen.size(), 50u);
    EXPECT_EQ(random_string(0).length(), 0);
    EXPECT_EQ(random_bytes(32).length(), 32);
    EXPECT_NE(bytes_hex(random_bytes(16)), bytes_hex(random_bytes(16)));
    for (int i = 0; i < 1000; i++) {
        int v = get_random();
        EXPECT_GE(v, 0);
        EXPECT_LT(random_below(7), 7u);
    }
    EXPECT_EQ(random_below(1), 0u);
    EXPECT_EQ(random_below(0), 0u);

    // Small requests come from a per-thread block: odd sizes that cross the
    // block's end never hand the same bytes out twice.
    std::set<std::string> blocks;
    for (int i = 0; i < 2000; i++) blocks.insert(bytes_hex(random_bytes(i % 2 ? 13 : 24)));
    EXPECT_EQ(blocks.size(), 2000u);

    // Every character is about equally likely (36 * 1000 draws; a bias of a
    // modulo without rejection would stay far inside this bound too, so
    // the check is only that no character is missing or dominant).
    int counts[36] = {};
    str many = random_string(36000);
    for (int i = 0; i < many.length(); i++) {
        int c = many.at(i);
        counts[c <= '9' ? c - '0' : c - 'a' + 10]++;
    }
    for (int i = 0; i < 36; i++) {
        EXPECT_GT(counts[i], 800) << i;
        EXPECT_LT(counts[i], 1200) << i;
    }
}

TEST(bytes, character_encodings) {
    EXPECT_EQ(s(utf8_to_html_entities(str("caf\xc3\xa9"))), "caf&#233;");
    EXPECT_EQ(s(utf8_to_html_entities(str("\xe2\x82\xac 5"))), "&#8364; 5");
    EXPECT_EQ(s(utf8_to_html_entities(str("plain ASCII"))), "plain ASCII");
    EXPECT_EQ(s(utf8_to_html_entities(str("\xf0\x9f\x98\x80"))), "&#128512;");
    EXPECT_EQ(s(utf8_to_html_entities(str("a\xc3"
                                          "b"))),
              "a")
        << "a bad second byte drops both";
    EXPECT_EQ(s(utf8_to_html_entities(str("x\xe2\x82"))), "x&#8320;") << "missing bytes read as 0";
    EXPECT_EQ(s(utf8_to_html_entities(str("\x80\xff"))), "\x80\xff");

    EXPECT_EQ(bytes_hex(utf8_to_utf16le(str("A\xc3\xa9\xe2\x82\xac"))), "4100e900ac20");
    EXPECT_EQ(bytes_hex(utf8_to_utf16le(str("\xf0\x9f\x98\x80"
                                            "B"))),
              "4200")
        << "four-byte characters are skipped";
    EXPECT_EQ(bytes_hex(utf8_to_utf16le(str("\xe9"
                                            "ABC"))),
              "4300")
        << "a bad sequence of three is dropped whole";
    EXPECT_EQ(bytes_hex(utf8_to_utf16le(str("\x80"))), "8000");

    EXPECT_EQ(s(utf16_unit_to_utf8(0x41)), "A");
    EXPECT_EQ(bytes_hex(utf16_unit_to_utf8(0xe9)), "c3a9");
    EXPECT_EQ(bytes_hex(utf16_unit_to_utf8(0x20ac)), "e282ac");
    EXPECT_EQ(bytes_hex(utf16be_to_utf8(bytes({0x00, 0x41, 0x20, 0xac, 0x01}))), "41e282acc480");
    EXPECT_EQ(bytes_hex(utf16be_to_utf8(bytes({0xd8, 0x3d, 0xde, 0x00}))), "eda0bdedb880")
        << "surrogates are not combined";
}

TEST(bytes, dscp_texts) {
    struct row {
        const char* text;
        int tos;
    };
    const row rows[] = {{"cs5", 160}, {"CS5", 160}, {"af41", 136}, {"AF41", 136}, {"ef", 184},
                        {"EF", 184},  {"184", 184}, {"255", 224},  {"-3", 0},     {"cs9", 224},
                        {"best", 0},  {"cs10", 0},  {"", 0},       {" 46 ", 46},  {"af", 0}};
    for (const row& r : rows) EXPECT_EQ(dscp_to_tos(str(r.text)), r.tos) << r.text;
}
