// Tests of sip_uri: the lazy parse of every part, the per-part escaping
// rebuild and the RFC 3261 comparison. No network, no settings.
#include <gtest/gtest.h>

#include "sip/sip_uri.h"
#include "sip_test_util.h"

namespace {

struct parts {
    const char* text;
    const char* scheme;
    const char* user;
    const char* password;
    const char* host;
    const char* port;
    int params;
    int headers;
};

}  // namespace

TEST(SipUri, ParsesParts) {
    const parts rows[] = {
        {"sip:a:pw@h:5061;transport=tls?subject=hi", "sip", "a", "pw", "h", "5061", 1, 1},
        {"sip:[2001:db8::1]:5060;lr", "sip", "", "", "[2001:db8::1]", "5060", 1, 0},
        {"h:5060", "", "", "", "h", "5060", 0, 0},
        {"sip:h", "sip", "", "", "h", "", 0, 0},
        {"a:pw@h", "a", "pw", "", "h", "", 0, 0},
        {"tel:+49301;phone-context=h", "tel", "", "", "+49301", "", 1, 0},
        {"tel:49301", "", "", "", "tel", "49301", 0, 0},
        {"sip:1234@h", "sip", "1234", "", "h", "", 0, 0},
        {"  sips:bob@Example.COM  ", "sips", "bob", "", "Example.COM", "", 0, 0},
        {"sip:h:abc;x=1", "sip", "", "", "h", "", 0, 0},
        {"sip:h:;x=1", "sip", "", "", "h", "", 1, 0},
        {"sip:h:5060junk;x=1", "sip", "", "", "h", "5060", 0, 0},
        {"sip:h?a&b=c", "sip", "", "", "h", "", 0, 2},
        {"sip:h;=x;y", "sip", "", "", "h", "", 1, 0},
        {"", "", "", "", "", "", 0, 0},
    };
    for (const parts& r : rows) {
        sip_uri u{str(r.text)};
        EXPECT_EQ(S(u.get_scheme()), r.scheme) << r.text;
        EXPECT_EQ(S(u.get_user()), r.user) << r.text;
        EXPECT_EQ(S(u.get_password()), r.password) << r.text;
        EXPECT_EQ(S(u.host), r.host) << r.text;
        EXPECT_EQ(S(u.get_port()), r.port) << r.text;
        EXPECT_EQ(u.param_count(), r.params) << r.text;
        EXPECT_EQ(u.header_count(), r.headers) << r.text;
    }
}

TEST(SipUri, ParametersAndHeaders) {
    sip_uri u{str("sip:a@h;x=1;x=2;lr?a&b=c")};
    EXPECT_EQ(S(u.get_param(str("X"))), "1");
    EXPECT_TRUE(u.has_param(str("lr")));
    EXPECT_FALSE(u.has_param(str("maddr")));
    EXPECT_EQ(S(u.get_header(str("B"))), "c");
    u.set_param(str("x"), str("3"));
    EXPECT_EQ(S(u.text()), "sip:a@h;x=3;x=2;lr?a&b=c");
    u.remove_param(str("x"));
    u.set_header(str("subject"), str("a b"));
    EXPECT_EQ(S(u.text()), "sip:a@h;lr?a&b=c&subject=a%20b");
    EXPECT_EQ(S(u.get_host()), "h");
}

TEST(SipUri, DecodesAndEscapesPerPart) {
    sip_uri u{str("sip:%61b:p%40ss@h")};
    EXPECT_EQ(S(u.get_user()), "ab");
    EXPECT_EQ(S(u.get_password()), "p@ss");
    EXPECT_EQ(S(u.text()), "sip:%61b:p%40ss@h");  // untouched: as received
    u.set_user(str("a b@c"));
    EXPECT_EQ(S(u.text()), "sip:a%20b%40c:p%40ss@h");

    sip_uri built(str("sip"), str("a"), str("h"), str("5060"));
    built.set_param(str("transport"), str("tcp"));
    built.set_param(str("lr"), str());
    built.set_header(str("subject"), str("a b"));
    EXPECT_EQ(S(built.text()), "sip:a@h:5060;transport=tcp;lr?subject=a%20b");

    sip_uri contact(str("sip"), str(), str("{x-pre-adr}"), str("{x-pre-port}"));
    contact.set_param(str("transport"), str("{x-pre-trans}"));
    EXPECT_EQ(S(contact.text()), "sip:{x-pre-adr}:{x-pre-port};transport={x-pre-trans}");
}

TEST(SipUri, RebuildRules) {
    sip_uri lr{str("sip:[2001:db8::1]:5060;lr")};
    lr.set_port(str("5062"));
    EXPECT_EQ(S(lr.text()), "sip:[2001:db8::1]:5062;lr");
    sip_uri tel{str("tel:49301")};
    tel.set_port(str("49301"));
    EXPECT_EQ(S(tel.text()), "tel:49301");
    sip_uri no_host(str("sip"), str("u"), str(), str("5060"));
    no_host.set_param(str("x"), str("1"));
    EXPECT_EQ(S(no_host.text()), "sip:u@");
    sip_uri pw_only{str("sip:h")};
    pw_only.set_password(str("secret"));
    EXPECT_EQ(S(pw_only.text()), "sip:h");
    sip_uri untouched{str("  sip:A@h  ")};
    EXPECT_EQ(S(untouched.text()), "  sip:A@h  ");
    untouched.parse();
    EXPECT_EQ(S(untouched.text()), "sip:A@h");
    EXPECT_TRUE(sip_uri().is_empty());
}

TEST(SipUri, Equality) {
    struct row {
        const char* a;
        const char* b;
        bool equal;
    } rows[] = {
        {"sip:A@H", "sip:A@h", true},
        {"sip:A@H", "sip:a@h", false},
        {"sip:a@h;transport=udp", "sip:a@h", true},
        {"sip:a@h;user=phone", "sip:a@h", false},
        {"sip:a@h", "sip:a@h;maddr=x", false},
        {"sip:a@h:5060", "sip:a@h", false},
        {"sip:a@h;lr", "sip:a@h;LR", true},
        {"sip:a@h;x=1", "sip:a@h;x=2", false},
        {"sip:a@h?subject=x", "sip:a@h", false},
        {"sip:a@h?Subject=x", "sip:a@h?subject=x", true},
        {"sip:%61@h", "sip:a@h", true},
    };
    for (const row& r : rows) {
        sip_uri a{str(r.a)}, b{str(r.b)};
        EXPECT_EQ(a.equals(b), r.equal) << r.a << " vs " << r.b;
        EXPECT_EQ(b.equals(a), r.equal) << r.b << " vs " << r.a;
    }
}

TEST(SipUri, CopiesAreIndependent) {
    sip_uri a{str("sip:a@h")};
    sip_uri b = a;
    b.set_host(str("other"));
    EXPECT_EQ(S(a.text()), "sip:a@h");
    EXPECT_EQ(S(b.text()), "sip:a@other");
    a.clear();
    EXPECT_TRUE(a.is_empty());
}
