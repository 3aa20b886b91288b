// Tests of the MD5 request-digest against the published example and the
// rules for the optional quality-of-protection fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/str_format.h"
#include "security/hash.h"
#include "sip/sip_auth.h"
#include "sip/sip_syntax.h"
#include "sip_test_util.h"

namespace {

TEST(DigestResponse, PublishedExampleWithQopAuth) {
    // The worked example of RFC 2617 section 3.5.
    str response = digest_response(str("dcd98b7102dd2f0e8b11d0f600bfb0c093"), str("Mufasa"), str("testrealm@host.com"),
                                   str("Circle Of Life"), str("GET"), str("/dir/index.html"), str("auth"),
                                   str("00000001"), str("0a4f113b"));
    EXPECT_EQ(S(response), "6629fae49393a05397450978507c4ef1");
}

TEST(DigestResponse, WithoutQopTheCountAndClientNonceDoNotCount) {
    str a = digest_response(str("n"), str("u"), str("r"), str("p"), str("REGISTER"), str("sip:r"), str(),
                            str("00000001"), str("x"));
    str b = digest_response(str("n"), str("u"), str("r"), str("p"), str("REGISTER"), str("sip:r"), str(),
                            str("00000002"), str("y"));
    EXPECT_EQ(S(a), S(b));
    str ha1 = md5_hex(str("u:r:p"));
    str ha2 = md5_hex(str("REGISTER:sip:r"));
    EXPECT_EQ(S(a), S(md5_hex(ha1 + str(":n:") + ha2)));
}

TEST(DigestResponse, EmptyUserRealmAndPasswordStillHashTheColons) {
    str response = digest_response(str("n"), str(), str(), str(), str("INVITE"), str("sip:x"), str(), str(), str());
    str ha1 = md5_hex(str("::"));
    EXPECT_EQ(S(response), S(md5_hex(ha1 + str(":n:") + md5_hex(str("INVITE:sip:x")))));
}

}  // namespace

namespace {

std::string param_of(const std::string& value, const std::string& name) {
    return S(get_text_param(T(value).words_from(1, str(" ")), T(name), ','));
}

TEST(DigestClient, AnswersTheFirstDigestChallengeAndRepeatsWithCounts) {
    std::vector<str> challenges = {str("Basic realm=\"x\""),
                                   str("Digest realm=\"pbx\",nonce=\"abc\",qop=\"auth,auth-int\",opaque=\"op\"")};
    stored_challenge stored;
    std::string value = S(answer_challenge_header(str("Authorization"), challenges, str("default"), str("INVITE"),
                                                  str("sip:b@pbx"), str("alice"), str("secret"), &stored));
    EXPECT_EQ(value.rfind("Digest realm=\"pbx\",nonce=\"abc\",response=\"", 0), 0u) << value;
    EXPECT_NE(value.find("\",username=\"alice\",uri=\"sip:b@pbx\",qop=\"auth\",nc=00000001,cnonce=\""),
              std::string::npos)
        << value;
    EXPECT_EQ(value.substr(value.size() - 14), ",algorithm=MD5");
    std::string cnonce = param_of(value, "cnonce");
    EXPECT_EQ(cnonce.size(), 8u);
    EXPECT_EQ(param_of(value, "response"),
              S(digest_response(str("abc"), str("alice"), str("pbx"), str("secret"), str("INVITE"), str("sip:b@pbx"),
                                str("auth"), str("00000001"), T(cnonce))));
    EXPECT_EQ(S(stored.qop), "auth");
    EXPECT_EQ(S(stored.header), "Authorization");

    std::string repeated;
    for (int i = 0; i < 9; i++) repeated = S(repeat_authorization(stored, str("BYE"), str("sip:b@pbx")));
    EXPECT_NE(repeated.find(",nc=0000000a,"), std::string::npos) << repeated;

    stored_challenge none;
    str plain = answer_challenge_header(str("Authorization"), {str("Digest nonce=\"n\"")}, str("default"), str("BYE"),
                                        str("sip:x"), str("u"), str("p"), &none);
    EXPECT_NE(S(plain).find("realm=\"default\""), std::string::npos);
    EXPECT_EQ(S(plain).find("qop"), std::string::npos);
    EXPECT_TRUE(none.qop.empty());
    EXPECT_TRUE(S(repeat_authorization(none, str("BYE"), str("sip:x"))).empty());
    EXPECT_TRUE(answer_challenge_header(str("Authorization"), {str("Basic realm=\"x\"")}, str("d"), str("BYE"),
                                        str("sip:x"), str("u"), str("p"), nullptr)
                    .empty());
}

TEST(DigestServer, CheckAuthorization) {
    nonces issued = {str("n1"), str("n2"), str("n3"), str("n4"), str("c1"), str("c2")};
    auto value = [](const char* nonce, const char* uri, const char* realm, const char* password) {
        str response = digest_response(str(nonce), str("alice"), str(realm), str(password), str("REGISTER"), str(uri),
                                       str(), str(), str());
        return str_format("Digest username=\"alice\",realm=\"%S\",nonce=\"%S\",uri=\"%S\",response=\"%s\"", realm,
                          nonce, uri, &response);
    };
    struct row {
        str header;
        digest_check expected;
        const char* request_uri = "sip:pbx";
    };
    const row rows[] = {
        {value("n1", "sip:pbx", "pbx", "secret"), digest_check::proven},
        {value("n1", "sip:pbx", "pbx", "secret"), digest_check::stale},          // the nonce is used up
        {value("n2", "sip:pbx", "pbx", "wrong"), digest_check::refused},         // wrong password
        {value("n2", "sip:pbx", "elsewhere", "secret"), digest_check::refused},  // made for another realm
        {value("zz", "sip:pbx", "pbx", "secret"), digest_check::stale},          // never issued
        {value("zz", "sip:pbx", "pbx", "wrong"), digest_check::refused_stale},   // neither
        {str("Digest username=\"bob\",nonce=\"n2\",uri=\"sip:pbx\",response=\"x\""), digest_check::refused_stale},
        // The digest names the Request-URI itself: another host, another
        // party or the host alone is another request's.
        {value("n2", "sip:127.0.0.1:5060", "pbx", "secret"), digest_check::refused_stale},
        {value("n4", "sip:other", "pbx", "wrong"), digest_check::refused_stale},
        {value("c1", "sip:41@pbx", "pbx", "secret"), digest_check::refused_stale, "sip:40@pbx"},
        {value("c1", "sip:40@127.0.0.1:5060", "pbx", "secret"), digest_check::refused_stale, "sip:40@pbx"},
        {value("c1", "sip:pbx", "pbx", "secret"), digest_check::refused_stale, "sip:40@pbx"},
        {value("c1", "sip:40@pbx;user=phone", "pbx", "secret"), digest_check::refused_stale, "sip:40@pbx"},
        // The forms phones send of the same URI: the port left out (or
        // named), parameters in another order, the host in other case.
        {value("c1", "sip:40@PBX", "pbx", "secret"), digest_check::proven, "sip:40@pbx:5060"},
        {value("c2", "sip:40@pbx:5060", "pbx", "secret"), digest_check::proven, "sip:40@pbx"},
        {value("n4", "sip:40@pbx;user=phone;transport=udp", "pbx", "secret"), digest_check::proven,
         "sip:40@pbx;transport=udp;user=phone"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(check_authorization(r.header, str("REGISTER"), str(r.request_uri), str("pbx"), str("alice"),
                                      str("secret"), issued),
                  r.expected)
            << S(r.header) << " for " << r.request_uri;
    }
    EXPECT_EQ(issued.count("n2"), 1u);
    // Without username and uri the expected user and the Request-URI count.
    str response = digest_response(str("n3"), str("alice"), str("pbx"), str("secret"), str("REGISTER"), str("sip:pbx"),
                                   str(), str(), str());
    EXPECT_EQ(check_authorization(str_format("Digest nonce=\"n3\",response=\"%s\"", &response), str("REGISTER"),
                                  str("sip:pbx"), str("pbx"), str("alice"), str("secret"), issued),
              digest_check::proven);
    EXPECT_EQ(issued.count("n3"), 0u);
    EXPECT_EQ(S(make_nonce()).size(), 32u);
    EXPECT_EQ(S(make_cnonce()).size(), 8u);
}

TEST(DigestServer, NoncesKnowTheAddressTheyWentTo) {
    str here = parse_ip_adr(str("192.0.2.10")), there = parse_ip_adr(str("192.0.2.11"));
    str nonce = make_nonce_for(here);
    EXPECT_EQ(S(nonce).size(), 32u);
    EXPECT_TRUE(nonce_issued_to(nonce, here));
    EXPECT_FALSE(nonce_issued_to(nonce, there));
    EXPECT_FALSE(nonce_issued_to(str("0123456789abcdef0123456789abcdef"), here));
    EXPECT_NE(make_nonce_for(here), nonce);
}

TEST(DigestServer, StatelessNoncesHoldForTheRequestAndOneProof) {
    sip_message invite;
    invite.call_id = str("flood-1@192.0.2.10");
    invite.peer = ip_port(parse_ip_adr(str("192.0.2.10")), 5060);
    str nonce = stateless_nonce(invite);
    EXPECT_EQ(S(nonce).size(), 32u);
    // A retransmission gets the same nonce.
    EXPECT_EQ(stateless_nonce(invite), nonce);
    EXPECT_TRUE(stateless_nonce_good(nonce, invite));
    sip_message other = invite;
    other.call_id = str("flood-2@192.0.2.10");
    EXPECT_FALSE(stateless_nonce_good(nonce, other));
    sip_message elsewhere = invite;
    elsewhere.peer = ip_port(parse_ip_adr(str("192.0.2.11")), 5060);
    EXPECT_FALSE(stateless_nonce_good(nonce, elsewhere));
    // Proven once, it proves nothing again.
    str response = digest_response(nonce, str("alice"), str("pbx"), str("secret"), str("INVITE"), str("sip:40@pbx"),
                                   str(), str(), str());
    str value =
        str_format("Digest username=\"alice\",nonce=\"%s\",uri=\"sip:40@pbx\",response=\"%s\"", &nonce, &response);
    nonces none;
    EXPECT_EQ(check_authorization(value, str("INVITE"), str("sip:40@pbx"), str("pbx"), str("alice"), str("wrong"), none,
                                  &invite),
              digest_check::refused);
    EXPECT_EQ(check_authorization(value, str("INVITE"), str("sip:40@pbx"), str("pbx"), str("alice"), str("secret"),
                                  none, &invite),
              digest_check::proven);
    EXPECT_EQ(check_authorization(value, str("INVITE"), str("sip:40@pbx"), str("pbx"), str("alice"), str("secret"),
                                  none, &invite),
              digest_check::stale);
    EXPECT_FALSE(stateless_nonce_good(nonce, invite));
}

TEST(DigestServer, StatelessNoncesTellLongCallIdsApart) {
    // Call-IDs short and past the room of the hash's buffer on the stack:
    // one that differs in its last character only gets no nonce of the other.
    for (int length : {20, 600, 3000}) {
        sip_message invite;
        invite.call_id = str('c', length - 1) + str("1");
        invite.peer = ip_port(parse_ip_adr(str("192.0.2.10")), 5060);
        str nonce = stateless_nonce(invite);
        EXPECT_EQ(S(nonce).size(), 32u) << length;
        EXPECT_EQ(stateless_nonce(invite), nonce) << length;
        EXPECT_TRUE(stateless_nonce_good(nonce, invite)) << length;
        sip_message other = invite;
        other.call_id = str('c', length - 1) + str("2");
        EXPECT_FALSE(stateless_nonce_good(nonce, other)) << length;
        EXPECT_NE(stateless_to_tag(other), stateless_to_tag(invite)) << length;
    }
}

}  // namespace
