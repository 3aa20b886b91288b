// Tests of the SIP text syntax helpers: character classes, quoting, the
// quote-aware parameter and item look-ups, %XX escaping. Pure functions only.
#include <gtest/gtest.h>

#include "sip/sip_syntax.h"
#include "sip_test_util.h"

TEST(SipSyntax, CharacterClassesFollowTheSipGrammar) {
    for (char c : std::string("aZ09-.!%*_+`'~")) EXPECT_TRUE(is_token_char(static_cast<unsigned char>(c))) << c;
    for (char c : std::string(" \"(),/:;<=>?@[\\]{}\t"))
        EXPECT_FALSE(is_token_char(static_cast<unsigned char>(c))) << c;
    EXPECT_TRUE(user_class.has(';') && user_class.has('?') && user_class.has('/'));
    EXPECT_FALSE(user_class.has(':') || user_class.has('@') || user_class.has('['));
    EXPECT_TRUE(param_class.has(':') && param_class.has('['));
    EXPECT_FALSE(param_class.has(';') || param_class.has('=') || param_class.has(','));
    EXPECT_TRUE(header_class.has('?'));
    EXPECT_FALSE(header_class.has('&') || header_class.has('='));
    for (int b = 0x80; b < 0x100; b++) EXPECT_FALSE(unreserved_class.has(static_cast<unsigned char>(b)));
    EXPECT_TRUE(is_token(str()));
    EXPECT_FALSE(is_token(str("a b")));
}

TEST(SipSyntax, QuotingEscapesWhatAQuotedStringCannotHold) {
    EXPECT_EQ(S(quote(str("a\"b\\c"))), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(S(quote(str("a\tb"))), "\"a\tb\"");
    EXPECT_EQ(S(quote_param_value(str("a\tb"))), "\"a\\\tb\"");
    // A line break can never be carried inside a header value.
    EXPECT_EQ(S(quote_param_value(str("a\r\nb"))), "\"a  b\"");
    EXPECT_EQ(S(quote(str("x\r\nVia: evil"))), "\"x  Via: evil\"");
}

// A value with nothing to escape is made in one block, the others by the
// walk that escapes: both give the value between quotes.
TEST(SipSyntax, QuotingPlainAndEscapedValues) {
    struct row {
        std::string value, quoted, param_quoted;
    } rows[] = {
        {"", "\"\"", "\"\""},
        {"a", "\"a\"", "\"a\""},
        {"example.com", "\"example.com\"", "\"example.com\""},
        {"sip:127.0.0.1:5060", "\"sip:127.0.0.1:5060\"", "\"sip:127.0.0.1:5060\""},
        {"a b,c;d=e", "\"a b,c;d=e\"", "\"a b,c;d=e\""},
        {"\"", "\"\\\"\"", "\"\\\"\""},
        {"end\\", "\"end\\\\\"", "\"end\\\\\""},
        {"\r", "\" \"", "\" \""},
        {"x\n", "\"x \"", "\"x \""},
        {"\x7f", "\"\x7f\"", "\"\\\x7f\""},
        {"\xc3\xa4", "\"\xc3\xa4\"", "\"\\\xc3\\\xa4\""},
        {std::string(1, '\0'), std::string("\"") + '\0' + "\"", std::string("\"\\") + '\0' + "\""},
        {std::string(300, 'r'), "\"" + std::string(300, 'r') + "\"", "\"" + std::string(300, 'r') + "\""},
    };
    for (const row& r : rows) {
        EXPECT_EQ(S(quote(T(r.value))), r.quoted) << r.value;
        EXPECT_EQ(S(quote_param_value(T(r.value))), r.param_quoted) << r.value;
    }
}

TEST(SipSyntax, Unquote) {
    EXPECT_EQ(S(unquote(str("\"abc\" rest"))), "abc");
    EXPECT_EQ(S(unquote(str("\"a\\\"b\""))), "a\"b");
    EXPECT_EQ(S(unquote(str("\"a\\\\b\""))), "a\\\\b");
    EXPECT_EQ(S(unquote(str("\"open"))), "open");
    EXPECT_EQ(S(unquote(str("\""))), "");
}

TEST(SipSyntax, GetTextParam) {
    str auth("username=\"bob\", nonce=\"a,b\", realm=x");
    EXPECT_EQ(S(get_text_param(auth, str("nonce"), ',')), "a,b");
    EXPECT_EQ(S(get_text_param(auth, str("NONCE"), ',')), "a,b");
    EXPECT_EQ(S(get_text_param(auth, str("username"), ',')), "bob");
    EXPECT_EQ(S(get_text_param(auth, str("realm"), ',')), "x");
    EXPECT_EQ(S(get_text_param(auth, str("opaque"), ',')), "");
    str via("z9hG4bK-1;rport;received=1.2.3.4");
    EXPECT_EQ(S(get_text_param(str("branch=z9hG4bK-1;rport"), str("rport"), ';')), "");
    EXPECT_EQ(S(get_text_param(via, str("received"), ';')), "1.2.3.4");
    EXPECT_EQ(S(get_text_param(str("a=\"q\\\"x\\\\y\""), str("a"), ';')), "q\"x\\\\y");
    // An unbalanced quote hides everything after it.
    EXPECT_EQ(S(get_text_param(str("a=\"x;b=2"), str("b"), ';')), "");
    EXPECT_EQ(S(get_text_param(str("a=1;b=2"), str("b"), ';')), "2");
}

// Values longer than a step of the scan, with the quote, escape, "=" or
// separator that ends a stretch at every place of such a step.
TEST(SipSyntax, GetTextParamReadsLongValuesAtEveryOffset) {
    for (int pad = 0; pad < 34; pad++) {
        std::string filler(static_cast<size_t>(pad), 'x');
        std::string list = "username=\"" + filler + "\", realm=\"" + filler + "a,b=\\\"c\", nonce=" + filler +
                           ", uri=\"sip:" + filler + "@h\"";
        str text(list.c_str());
        EXPECT_EQ(S(get_text_param(text, str("username"), ',')), filler) << pad;
        EXPECT_EQ(S(get_text_param(text, str("realm"), ',')), filler + "a,b=\"c") << pad;
        EXPECT_EQ(S(get_text_param(text, str("nonce"), ',')), filler) << pad;
        EXPECT_EQ(S(get_text_param(text, str("uri"), ',')), "sip:" + filler + "@h") << pad;
        EXPECT_EQ(S(get_text_param(text, str("opaque"), ',')), "") << pad;
    }
}

// Several names in one walk give what one look-up per name gives: the
// first item of each, quotes respected, names without regard to case.
TEST(SipSyntax, GetTextParamsAgreeWithSingleLookUps) {
    const char* lists[] = {
        "username=\"bob\", realm=\"a,b=c\", nonce=\"n1\", uri=\"sip:x\", response=\"r\"",
        "nonce=first, NONCE=second, realm= , response=\"q\\\"x\"",
        "algorithm=MD5,username=\"x\",nonce",
        "a=1=2, =3, uri=\"open",
        "",
    };
    const str names[] = {str("response"), str("nonce"), str("username"), str("uri"), str("realm"), str("a=1")};
    for (const char* list : lists) {
        str text(list);
        str values[6];
        const str* name_list[6];
        str* value_list[6];
        for (int k = 0; k < 6; k++) {
            name_list[k] = &names[k];
            value_list[k] = &values[k];
            values[k] = str("stale");
        }
        get_text_params(text, name_list, value_list, 6, ',');
        for (int k = 0; k < 6; k++)
            EXPECT_EQ(S(values[k]), S(get_text_param(text, names[k], ','))) << list << " / " << S(names[k]);
    }
    str values[2];
    const str* name_list[] = {&names[1], &names[4]};
    str* value_list[] = {&values[0], &values[1]};
    get_text_params(str(lists[1]), name_list, value_list, 2, ',');
    EXPECT_EQ(S(values[0]), "first");
    EXPECT_EQ(S(values[1]), "");
}

TEST(SipSyntax, GetTextField) {
    EXPECT_EQ(S(get_text_field(str("a;b;c"), 1, ';')), "b");
    EXPECT_EQ(S(get_text_field(str("a;b;c"), 2, ';')), "c");
    EXPECT_EQ(S(get_text_field(str("a;b;c"), 3, ';')), "");
    EXPECT_EQ(S(get_text_field(str("a;\"x;y\";c"), 1, ';')), "\"x;y\"");
    EXPECT_EQ(S(get_text_field(str(" a , b "), 0, ',')), "a");
}

TEST(SipSyntax, PercentDecode) {
    struct row {
        const char* in;
        std::string out;
    } rows[] = {{"%41%62", "Ab"},   {"x%4", "x%4"}, {"%zz", std::string(1, '\0')},
                {"plain", "plain"}, {"%", "%"},     {"a%20b%2", "a b%2"}};
    for (const row& r : rows) {
        str text(r.in);
        percent_decode(text);
        EXPECT_EQ(S(text), r.out) << r.in;
    }
}

TEST(SipSyntax, PercentEncodeKeepsPlaceholders) {
    EXPECT_EQ(S(percent_encode(str("a b@c"), user_class)), "a%20b%40c");
    EXPECT_EQ(S(percent_encode(str("&=+$,;?/"), user_class)), "&=+$,;?/");
    EXPECT_EQ(S(percent_encode(str("x{x-pre-adr}y z"), user_class)), "x{x-pre-adr}y%20z");
    EXPECT_EQ(S(percent_encode(str("{x-pre-adr"), user_class)), "{x-pre-adr");
    EXPECT_EQ(S(percent_encode(str("100%"), user_class)), "100%25");
    EXPECT_EQ(S(percent_encode(T(std::string("\x01\xff", 2)), header_class)), "%01%FF");
    EXPECT_EQ(S(percent_encode_user_host(str("a b@h c"))), "a%20b@h%20c");
    EXPECT_EQ(S(percent_encode_user_host(str("@@a@@h"))), "a@h");
    EXPECT_EQ(S(percent_encode_user_host(str("h o"))), "h%20o");
}
