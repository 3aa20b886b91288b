// Tests of the page escapers and the URL decoders: one table of cases per
// function, with the empty text, line breaks, UTF-8 bytes, broken escapes
// and the separators that stay literal when they arrive encoded.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/html_text.h"
#include "tests/test_text.h"

namespace {

struct text_case {
    std::string in, out;
};

// "é" in UTF-8, and a character of three bytes.
const std::string e_acute = "\xc3\xa9";
const std::string euro = "\xe2\x82\xac";

TEST(html_escape, content_with_line_breaks_blanks_and_markup) {
    text_case cases[] = {
        {"", ""},
        {"a<b", "a&#60;b"},
        {"<>&", "&#60;&#62;&#38;"},
        {"  x", "&nbsp;&nbsp;x"},
        {"a b", "a b"},
        {"a\r\nb", "a<br>\nb"},
        {"a\n\rb", "a<br>\nb"},
        // Two LF are two breaks: the empty line the user wrote stays.
        {"a\n\nb", "a<br>\n<br>\nb"},
        {"a\r\n\r\nb", "a<br>\n<br>\nb"},
        {"x\r", "x<br>\n"},
        {"a\n  b c", "a<br>\n&nbsp;&nbsp;b c"},
        {"say \"hi\" it's", "say &#34;hi&#34; it&#39;s"},
        {"\" onmouseover='x'", "&#34; onmouseover=&#39;x&#39;"},
        {e_acute + "\t", e_acute + "\t"},
    };
    for (const auto& c : cases) EXPECT_EQ(s(html_escape(z(c.in))), c.out) << c.in;
}

TEST(html_escape_numeric, attribute_values) {
    text_case cases[] = {
        {"", ""},
        {"\"<>&'", "&#34;&#60;&#62;&#38;&#39;"},
        {"a\r\n  b", "a\r\n  b"},
        {e_acute, e_acute},
    };
    for (const auto& c : cases) EXPECT_EQ(s(html_escape_numeric(z(c.in))), c.out) << c.in;
}

TEST(octal_escape, javascript_string_literals) {
    text_case cases[] = {
        {"", ""},
        {std::string("<\"'&>\n\t\0", 8), "\\x3c\\x22\\x27\\x26\\x3e\\x0a\\x09\\x00"},
        {"\"x\\", "\\x22x\\x5c"},
        {"</script><script>alert(1)</script>", "\\x3c/script\\x3e\\x3cscript\\x3ealert(1)\\x3c/script\\x3e"},
        {"\r\x1f\x20", "\\x0d\\x1f "},
        {"a b.c", "a b.c"},
        {"\x7f" + e_acute + euro, "\x7f" + e_acute + euro},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(s(octal_escape(z(c.in))), c.out) << c.in;
        EXPECT_EQ(s(backslash_escape(z(c.in))), c.out) << c.in;
    }
}

TEST(url_encode, unreserved_bytes_stay) {
    text_case cases[] = {
        {"", ""},
        {"a b/c", "a+b%2fc"},
        {"~+", "%7e%2b"},
        {"az_AZ.09-", "az_AZ.09-"},
        {e_acute, "%c3%a9"},
        {euro, "%e2%82%ac"},
        {std::string("\0\r\n%", 4), "%00%0d%0a%25"},
    };
    for (const auto& c : cases) EXPECT_EQ(s(url_encode(z(c.in))), c.out) << c.in;
}

TEST(url_decode, plus_and_escapes) {
    text_case cases[] = {
        {"", ""},     {"x+y%21", "x y!"}, {"%c3%A9", e_acute},    {"100%", "100%"},
        {"%4", "%4"}, {"%41", "A"},       {"%zz %4g", "%zz %4g"}, {"%2B", "+"},
    };
    for (const auto& c : cases) EXPECT_EQ(s(url_decode(z(c.in))), c.out) << c.in;
}

TEST(form_decode, name_value_lines) {
    text_case cases[] = {
        {"", ""},
        {"a=1&b=x+y%21", "a:1\nb:x y!"},
        // Encoded separators stay part of the name or value.
        {"a%3Db=c%26d", "a=b:c&d"},
        {"a=b=c", "a:b:c"},
        {"a=", "a:"},
        {"a&b", "a\nb"},
        {"a=1&&b=2", "a:1\n\nb:2"},
        {"v=%", "v:%"},
        {"v=%4", "v:%4"},
        {"v=%41", "v:A"},
        // A "%" before a separator does not swallow it.
        {"v=%&w=1", "v:%\nw:1"},
        // A pair that would make lines of its own is dropped.
        {"a=1&b=x%0D%0AFrom:y&c=3", "a:1\nc:3"},
        {"a=1&b%0A=2", "a:1"},
        {"a=x\ry&b=2", "b:2"},
    };
    for (const auto& c : cases) EXPECT_EQ(s(form_decode(z(c.in))), c.out) << c.in;
}

TEST(parse_query_arguments, fills_the_argument_map) {
    struct {
        std::string in;
        std::map<std::string, std::string> out;
    } cases[] = {
        {"", {}},
        {"page.htm?Name=%20x%20&flag&x=1&x=2", {{"name", "x"}, {"x", "2"}}},
        {"a=b=c", {{"b", "c"}}},
        {"a%3Db=c", {{"a=b", "c"}}},
        {"/dir/page.htm?a=1", {{"a", "1"}}},
        {"a=+%09x+y%0D%0A", {{"a", "x y"}}},
        {"A=1&a=2&B=", {{"a", "2"}, {"b", ""}}},
        {"%20N%20=v", {{" n ", "v"}}},
        {"=v&x", {}},
        {"v=%&w=%41", {{"v", "%"}, {"w", "A"}}},
        {"t=a%26b%3Fc", {{"t", "a&b?c"}}},
    };
    for (const auto& c : cases) {
        std::map<str, str> arguments;
        parse_query_arguments(z(c.in), arguments);
        std::map<std::string, std::string> got;
        for (const auto& [name, value] : arguments) got[s(name)] = s(value);
        EXPECT_EQ(got, c.out) << c.in;
    }
}

TEST(parse_query_arguments, a_body_value_replaces_a_query_value) {
    std::map<str, str> arguments;
    parse_query_arguments(str("page.htm?a=1&b=2"), arguments);
    parse_query_arguments(str("b=3&c=4"), arguments);
    EXPECT_EQ(s(arguments[str("a")]), "1");
    EXPECT_EQ(s(arguments[str("b")]), "3");
    EXPECT_EQ(s(arguments[str("c")]), "4");
}

}  // namespace
