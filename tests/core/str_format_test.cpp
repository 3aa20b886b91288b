// Tests of str_format: each conversion, flags and widths, and formats that
// end early. The cases are a table of (format result, expected bytes); a
// failing case names its format.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "core/str_format.h"

namespace {

std::string format_bytes(const str& s) { return std::string(s.data(), static_cast<size_t>(s.length())); }

struct format_case {
    const char* format;
    str result;
    std::string expected;
};

TEST(str_format, conversions) {
    const str two_bytes("\x0a\xff", 2);
    const str empty;
    const str markup("a<b & \"c\" 'd'>");
    const str with_nul("x\0y", 3);
    const str word("word");
    const format_case cases[] = {
        // d: zero flag and width
        {"%02d:%02d", str_format("%02d:%02d", 5, 7), "05:07"},
        {"%03d", str_format("%03d", -5), "-05"},
        {"%05d", str_format("%05d", 123456), "123456"},
        {"%010d", str_format("%010d", 42), "0000000042"},
        {"%012d", str_format("%012d", 42), "42"},
        {"%0d", str_format("%0d", 9), "9"},
        // d: space padding and plain
        {"%5d", str_format("%5d", 42), "   42"},
        {"%2d", str_format("%2d", 7), " 7"},
        {"%2d 123", str_format("%2d", 123), "123"},
        {"%4d neg", str_format("%4d", -7), "  -7"},
        {"%d min", str_format("%d", INT_MIN), "-2147483648"},
        {"%d max", str_format("%d", INT_MAX), "2147483647"},
        {"%d zero", str_format("%d", 0), "0"},
        // u ignores flag and width
        {"%u", str_format("%u", UINT_MAX), "4294967295"},
        {"%5u", str_format("%5u", 7u), "7"},
        {"%05u", str_format("%05u", 7u), "7"},
        // c: the low byte
        {"%c", str_format("%c", 65), "A"},
        {"%c 321", str_format("%c", 321), "A"},
        {"%c nul", str_format("a%cb", 0), std::string("a\0b", 3)},
        // x: exactly four upper-case digits
        {"%x beef", str_format("%x", 0xBEEFu), "BEEF"},
        {"%x 70000", str_format("%x", 70000u), "1170"},
        {"%x 10", str_format("%x", 10u), "000A"},
        {"%x 0", str_format("%x", 0u), "0000"},
        {"%8x", str_format("%8x", 0x12345678u), "5678"},
        // s, S
        {"%s", str_format("<%s>", &word), "<word>"},
        {"%s nul", str_format("%s", &with_nul), std::string("x\0y", 3)},
        {"%s empty", str_format("[%s]", &empty), "[]"},
        {"%S", str_format("%S!", "hi"), "hi!"},
        {"%S null", str_format("a%Sb", static_cast<const char*>(nullptr)), "ab"},
        // h, H
        {"%h", str_format("%h", &two_bytes), "0aff"},
        {"%H", str_format("%H", &two_bytes), "0AFF"},
        {"%h empty", str_format("<%h>", &empty), "<>"},
        // m
        {"%m", str_format("%m", &markup), "a&lt;b &amp; &quot;c&quot; &apos;d&apos;&gt;"},
        // percent, unknown bytes, early ends
        {"100%%", str_format("100%%"), "100%"},
        {"a%qb", str_format("a%qb%d", 3), "ab3"},
        {"%-5d", str_format("%-5d"), "5d"},
        {"trailing %", str_format("abc%"), "abc"},
        {"trailing %05", str_format("abc%05"), "abc"},
        {"plain", str_format("no conversions"), "no conversions"},
        {"empty format", str_format(""), ""},
        {"null format", str_format(nullptr), ""},
        // several in a row, arguments taken in order
        {"mixed", str_format("%S=%d;%x;%s%%", "n", -1, 0xabu, &word), "n=-1;00AB;word%"},
    };
    for (const format_case& c : cases) EXPECT_EQ(format_bytes(c.result), c.expected) << "format " << c.format;
}

TEST(str_format, long_runs_and_dumps) {
    // Runs and dumps longer than any internal chunk come out whole.
    std::string plain(5000, 'p');
    EXPECT_EQ(format_bytes(str_format(plain.c_str())), plain);

    std::string raw;
    for (int i = 0; i < 1000; i++) raw += static_cast<char>(i * 7);
    str data(raw.data(), static_cast<int>(raw.size()));
    std::string expected;
    const char* digits = "0123456789abcdef";
    for (unsigned char b : raw) {
        expected += digits[b >> 4];
        expected += digits[b & 15];
    }
    EXPECT_EQ(format_bytes(str_format("%h", &data)), expected);
    EXPECT_EQ(format_bytes(str_format("[%5d]%h", 1, &data)), "[    1]" + expected);
}

}  // namespace
