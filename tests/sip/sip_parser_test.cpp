// Tests of the SIP message parser on hand-made messages, captures of real
// clients (baresip, sipp) and hostile input; run under the sanitizer build too.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "sip/sip_message.h"
#include "sip_test_util.h"

namespace {

sip_message parse(const std::string& text) { return sip_message(T(text)); }

const std::string reg =
    "REGISTER sip:example.com SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK-1\r\n"
    "From: <sip:alice@example.com>;tag=a\r\n"
    "To: <sip:alice@example.com>\r\n"
    "Call-ID: c1\r\n"
    "CSeq: 1 REGISTER\r\n";

// Reads every lazily parsed part, so the hostile-input tests cover them.
void touch_everything(const sip_message& m) {
    m.request_uri.get_host();
    m.request_uri.get_param(str("transport"));
    m.from.get_tag();
    m.from.get_uri().get_user();
    m.to.get_display_name();
    for (const name_addr& a : m.contact) a.build_text();
    for (const name_addr& a : m.route) a.get_uri().has_param(str("lr"));
    for (const name_addr& a : m.record_route) a.text();
    for (const sdp& s : m.sdp_bodies) s.text(true);
}

}  // namespace

TEST(SipParser, StartLines) {
    sip_message busy = parse("SIP/2.0 486 Busy Here\r\n\r\n");
    EXPECT_FALSE(busy.is_request);
    EXPECT_EQ(busy.status, 486);
    EXPECT_EQ(S(busy.reason), "Busy Here");
    EXPECT_EQ(S(busy.method), "SIP/2.0");
    sip_message bare = parse("SIP/2.0 200\r\n\r\n");
    EXPECT_EQ(bare.status, 200);
    EXPECT_EQ(S(bare.reason), "");
    sip_message lower = parse("invite sip:b@h SIP/2.0\r\n\r\n");
    EXPECT_TRUE(lower.is_request);
    EXPECT_EQ(S(lower.method), "invite");
    EXPECT_EQ(S(lower.request_uri.text()), "sip:b@h");
    sip_message version = parse("sip/2.0 200 OK\r\n\r\n");
    EXPECT_TRUE(version.is_request);
    EXPECT_EQ(S(version.method), "sip/2.0");
    sip_message empty_line = parse("\r\nVia: x\r\n\r\n");
    EXPECT_TRUE(empty_line.is_request);
    EXPECT_EQ(S(empty_line.method), "");
}

TEST(SipParser, HeaderNamesLongCompactAnyCase) {
    sip_message m = parse(
        "OPTIONS sip:h SIP/2.0\r\nv: SIP/2.0/UDP a\r\nf: <sip:a@h>;tag=1\r\nt: <sip:b@h>\r\ni: cid\r\n"
        "m: <sip:c@h>\r\nc: text/plain\r\nl: 3\r\ncall-id: cid2\r\ncseq: 9 OPTIONS\r\nMAX-FORWARDS: 12\r\n"
        "expires: 30\r\nPath: <sip:p@h;lr>\r\nroute: <sip:r@h;lr>\r\nrecord-route: <sip:rr@h;lr>\r\n"
        "Event: x\r\no: y\r\nX-Empty:\r\nNoColon\r\n::Odd: v\r\n\r\nabc");
    EXPECT_EQ(m.via.size(), 1u);
    EXPECT_EQ(S(m.from.get_tag()), "1");
    EXPECT_EQ(S(m.to.get_uri().text()), "sip:b@h");
    EXPECT_EQ(S(m.call_id), "cid2");  // the last occurrence wins
    EXPECT_EQ(m.cseq, 9u);
    EXPECT_EQ(S(m.cseq_method), "OPTIONS");
    EXPECT_EQ(m.max_forwards, 12);
    EXPECT_EQ(S(m.expires), "30");
    EXPECT_EQ(m.contact.size(), 1u);
    EXPECT_EQ(m.path.size(), 1u);
    EXPECT_EQ(m.route.size(), 1u);
    EXPECT_EQ(m.record_route.size(), 1u);
    EXPECT_EQ(S(m.content_type), "text/plain");
    ASSERT_EQ(m.other_bodies.size(), 1u);
    EXPECT_EQ(S(m.other_bodies[0]), "abc");
    ASSERT_EQ(m.headers.size(), 5u);
    EXPECT_EQ(S(m.headers[0].name), "Event");
    EXPECT_EQ(S(m.headers[1].name), "o");
    EXPECT_EQ(S(m.headers[2].name), "X-Empty");
    EXPECT_EQ(S(m.headers[2].value), "");
    EXPECT_EQ(S(m.headers[3].name), "NoColon");
    EXPECT_EQ(S(m.headers[4].name), "Odd");
    EXPECT_EQ(S(m.headers[4].value), "v");
    EXPECT_EQ(S(m.get_header(str("From"), str("f"))), "");
}

TEST(SipParser, RepeatedHeaders) {
    sip_message m = parse(reg +
                          "CSeq: 2 REGISTER\r\nVia: SIP/2.0/UDP a, SIP/2.0/UDP b\r\nVia: SIP/2.0/UDP c\r\n"
                          "X-A: 1\r\nX-A: 2\r\n\r\n");
    EXPECT_EQ(m.cseq, 2u);
    ASSERT_EQ(m.via.size(), 4u);
    EXPECT_EQ(S(m.via[1]), "SIP/2.0/UDP a");
    EXPECT_EQ(S(m.via[3]), "SIP/2.0/UDP c");
    EXPECT_EQ(m.get_header_list(str("x-a"), str(), false, ',').size(), 2u);
}

TEST(SipParser, FoldedHeadersJoinWithOneBlank) {
    sip_message m = parse(reg + "Subject: a,\r\n\tb\r\n  c\r\n \t \r\nX: y\r\n\r\n");
    EXPECT_EQ(S(m.get_header(str("Subject"), str())), "a, b c");
    EXPECT_EQ(S(m.get_header(str("X"), str())), "y");
    sip_message via = parse("OPTIONS sip:h SIP/2.0\r\nVia: SIP/2.0/UDP a;branch=1,\r\n SIP/2.0/UDP b\r\n\r\n");
    ASSERT_EQ(via.via.size(), 2u);
    EXPECT_EQ(S(via.via[1]), "SIP/2.0/UDP b");
}

TEST(SipParser, LineEnds) {
    sip_message lf = parse("SIP/2.0 200 OK\nCall-ID: a\nContent-Length: 2\n\nok");
    EXPECT_EQ(S(lf.call_id), "a");
    ASSERT_EQ(lf.other_bodies.size(), 1u);
    EXPECT_EQ(S(lf.other_bodies[0]), "ok");
    sip_message cr = parse("SIP/2.0 200 OK\rCall-ID: b\r\r");
    EXPECT_EQ(S(cr.call_id), "b");
}

TEST(SipParser, BodyLength) {
    struct row {
        std::string headers;
        std::string body;
        std::string expected;
        bool incomplete;
    } rows[] = {
        // Without Content-Length the rest of the datagram is the body.
        {"", "hello", "hello", false},
        {"", "\r\n", "", false},
        {"Content-Length: 0\r\n", "ignored", "", false},
        {"Content-Length: 10\r\n", "01234567890123456789", "0123456789", false},
        {"Content-Length: 30\r\n", "01234567890123456789", "01234567890123456789", true},
        {"Content-Length: 99999999999999999999\r\n", "x", "x", true},
        {"Content-Length: 2147483648\r\n", "x", "x", true},
        {"Content-Length: -5\r\n", "x", "", true},
        {"Content-Length: junk\r\n", "x", "", false},
        {"Content-Length:   3  \r\n", "abcdef", "abc", false},
        {"l: 2\r\n", "abc", "ab", false},
    };
    for (const row& r : rows) {
        sip_message m = parse(reg + r.headers + "\r\n" + r.body);
        std::string got = m.other_bodies.empty() ? "" : S(m.other_bodies[0]);
        EXPECT_EQ(got, r.expected) << r.headers;
        EXPECT_EQ(m.incomplete, r.incomplete) << r.headers;
        EXPECT_TRUE(m.headers.empty()) << "Content-Length is never stored";
    }
}

TEST(SipParser, BodyTypes) {
    std::string sdp_text = "v=0\r\no=- 1 1 IN IP4 1.2.3.4\r\nm=audio 4000 RTP/AVP 0\r\n";
    sip_message upper =
        parse(reg + "Content-Type: application/SDP ; x=1\r\nContent-Length: " + std::to_string(sdp_text.size()) +
              "\r\n\r\n" + sdp_text);
    ASSERT_EQ(upper.sdp_bodies.size(), 1u);
    EXPECT_EQ(S(upper.sdp_bodies[0].media[0].port), "4000");
    sip_message plain = parse(reg + "Content-Type: text/plain\r\nContent-Length: 2\r\n\r\nhi");
    EXPECT_TRUE(plain.sdp_bodies.empty());
    EXPECT_EQ(plain.other_bodies.size(), 1u);
}

TEST(SipParser, Multipart) {
    std::string body =
        "preamble\r\n"
        "--b1\r\ncontent-type: application/sdp\r\n\r\nv=0\r\nm=audio 1 RTP/AVP 0\r\n\r\n"
        "--b1\r\nContent-Type: application/ISUP;version=nxv3\r\n\r\n\x01\x02\x03\r\n"
        "--b1\r\n\r\nno headers\r\n"
        "--b1\r\nheaderless because no blank line\r\n"
        "--b1--\r\nepilogue";
    sip_message m =
        parse(reg + "Content-Type: multipart/mixed; boundary=\"b1\"\r\nContent-Length: " + std::to_string(body.size()) +
              "\r\n\r\n" + body);
    // Part headers match without regard to case; the preamble is no part.
    ASSERT_EQ(m.sdp_bodies.size(), 1u);
    EXPECT_EQ(S(m.sdp_bodies[0].media[0].port), "1");
    ASSERT_EQ(m.other_bodies.size(), 3u);
    EXPECT_EQ(S(m.other_bodies[0]), "\x01\x02\x03\r\n");
    EXPECT_EQ(S(m.other_bodies[1]), "no headers\r\n");
    EXPECT_EQ(S(m.other_bodies[2]), "headerless because no blank line\r\n");
    EXPECT_EQ(S(m.content_type), "application/ISUP;version=nxv3");

    sip_message no_boundary = parse(reg + "Content-Type: multipart/mixed\r\nContent-Length: 4\r\n\r\nbody");
    ASSERT_EQ(no_boundary.other_bodies.size(), 1u);
    EXPECT_EQ(S(no_boundary.other_bodies[0]), "body");
}

TEST(SipParser, FixturesFromRealClients) {
    sip_message reg_b{load_fixture("baresip_register.sip")};
    EXPECT_TRUE(reg_b.is_request);
    EXPECT_EQ(S(reg_b.method), "REGISTER");
    EXPECT_EQ(S(reg_b.request_uri.get_host()), "127.0.0.1");
    EXPECT_EQ(S(reg_b.request_uri.get_port()), "5090");
    ASSERT_EQ(reg_b.via.size(), 1u);
    EXPECT_EQ(S(reg_b.from.get_tag()), "d78933aeaaa21e71");
    EXPECT_EQ(S(reg_b.call_id), "fa1af7b1382553fd");
    EXPECT_EQ(reg_b.cseq, 6257u);
    ASSERT_EQ(reg_b.contact.size(), 1u);
    EXPECT_EQ(S(reg_b.contact[0].get_param(str("expires"))), "3600");
    EXPECT_EQ(S(reg_b.contact[0].get_param(str("+sip.instance"))), "<urn:uuid:03386720-1204-8a0f-c610-4b0e5e509468>");
    EXPECT_EQ(S(reg_b.get_header(str("User-Agent"), str())), "baresip v1.0.0 (x86_64/linux)");

    sip_message inv_b{load_fixture("baresip_invite_srtp.sip")};
    ASSERT_EQ(inv_b.sdp_bodies.size(), 1u);
    const sdp& offer = inv_b.sdp_bodies[0];
    ASSERT_EQ(offer.media.size(), 1u);
    EXPECT_EQ(S(offer.media[0].port), "11322");
    EXPECT_EQ(offer.media[0].formats.size(), 5u);
    EXPECT_EQ(S(offer.media[0].get_rtpmap(96)), "96 opus/48000/2");
    ASSERT_EQ(offer.media[0].get_attributes(str("crypto")).size(), 1u);
    EXPECT_EQ(S(offer.get_audio_direction()), "sendrecv");
    EXPECT_FALSE(inv_b.incomplete);

    sip_message reg_s{load_fixture("sipp_register.sip")};
    EXPECT_EQ(S(reg_s.expires), "3600");
    EXPECT_EQ(S(reg_s.from.get_tag()), "5518SIPpTag001");

    sip_message inv_s{load_fixture("sipp_invite.sip")};
    EXPECT_EQ(S(inv_s.from.get_display_name()), "sipp");
    EXPECT_FALSE(inv_s.from.display_quoted);
    EXPECT_EQ(S(inv_s.to.get_display_name()), "202");
    ASSERT_EQ(inv_s.contact.size(), 1u);
    EXPECT_FALSE(inv_s.contact[0].bracketed);
    ASSERT_EQ(inv_s.sdp_bodies.size(), 1u);
    EXPECT_EQ(S(inv_s.sdp_bodies[0].origin_user), "user1");
    EXPECT_EQ(S(inv_s.get_header(str("subject"), str())), "Performance Test");

    sip_message ack_s{load_fixture("sipp_ack.sip")};
    EXPECT_EQ(S(ack_s.contact[0].get_uri().get_param(str("transport"))), "UDP");
}

TEST(SipParser, FixturesMadeFromTheRfcExamples) {
    sip_message mp{load_fixture("invite_multipart.sip")};
    ASSERT_EQ(mp.via.size(), 3u);
    EXPECT_EQ(S(mp.via[2]), "SIP/2.0/UDP 192.0.2.10:5062;branch=z9hG4bK-ua;rport");
    EXPECT_EQ(mp.record_route.size(), 2u);
    EXPECT_EQ(S(mp.from.get_display_name()), "Doe, John");
    EXPECT_EQ(S(mp.request_uri.get_param(str("user"))), "phone");
    EXPECT_EQ(S(mp.get_header(str("Subject"), str())), "a folded subject line");
    EXPECT_EQ(mp.max_forwards, 69);
    EXPECT_EQ(mp.sdp_bodies.size(), 1u);
    ASSERT_EQ(mp.other_bodies.size(), 1u);
    EXPECT_EQ(mp.other_bodies[0].length(), 21);  // 19 ISUP bytes and the CR LF before the delimiter
    EXPECT_EQ(S(mp.content_type), "application/ISUP;version=nxv3;base=etsi121");

    sip_message ok{load_fixture("response_200_sdp.sip")};
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(S(ok.to.get_tag()), "314159");
    EXPECT_EQ(ok.sdp_bodies.size(), 1u);

    sip_message challenge{load_fixture("response_401.sip")};
    str www = challenge.get_header(str("WWW-Authenticate"), str());
    EXPECT_EQ(S(www), "Digest realm=\"example.com\", nonce=\"a,b\", algorithm=MD5, qop=\"auth\"");
}

TEST(SipParser, TruncatedFixturesNeverFail) {
    const char* names[] = {"baresip_register.sip", "baresip_invite_srtp.sip", "sipp_invite.sip",
                           "invite_multipart.sip", "response_200_sdp.sip",    "response_401.sip"};
    for (const char* name : names) {
        std::string full = load_fixture_text(name);
        ASSERT_FALSE(full.empty()) << name;
        for (size_t n = 0; n <= full.size(); n++) {
            sip_message m = parse(full.substr(0, n));
            touch_everything(m);
        }
    }
}

TEST(SipParser, HostileInput) {
    std::string huge_value(1 << 20, 'a');
    std::string many_params;
    for (int i = 0; i < 20000; i++) many_params += ";p" + std::to_string(i) + "=\"v\\\"";
    std::string nested;
    for (int i = 0; i < 500; i++) nested += "--b\r\nContent-Type: multipart/mixed;boundary=b\r\n\r\n";
    std::string many_parts;
    for (int i = 0; i < 5000; i++) many_parts += "--b\r\nContent-Type: application/sdp\r\n\r\nm=audio 1 x\r\n";
    std::string nul_message = reg + "X: a" + std::string(1, '\0') + "b\r\n\r\n";
    nul_message[3] = '\0';
    const std::string inputs[] = {
        reg + "Subject: " + huge_value + "\r\n\r\n",
        reg + "Contact: <sip:a@h>" + many_params + "\r\n\r\n",
        reg + "Contact: " + std::string(100000, '<') + "\r\n\r\n",
        reg + "Contact: " + std::string(100000, '"') + "\r\n\r\n",
        reg + "Route: " + std::string(100000, ',') + "\r\n\r\n",
        reg + "Via: " + std::string(100000, ',') + "\r\n\r\n",
        "INVITE sip:%%%%%%%4@%zz%:%%;%=%?%&=%% SIP/2.0\r\nFrom: \"\\\r\nTo: <\r\n\r\n",
        "INVITE " + std::string(200000, '[') + " SIP/2.0\r\n\r\n",
        nul_message,
        reg + "Content-Type: multipart/mixed;boundary=b\r\n\r\n" + nested,
        reg + "Content-Type: multipart/mixed;boundary=b\r\n\r\n" + many_parts,
        reg + "Content-Type: multipart/mixed;boundary=\"\r\n\r\n--\r\n--",
        reg + "Content-Type: application/sdp\r\n\r\n" + std::string(100000, '\n'),
        reg + "Content-Type: application/sdp\r\n\r\nm=" + std::string(100000, ' '),
        std::string(100000, '\r'),
        std::string(100000, ':'),
        std::string("\0\0\0\0\0\0\0\0\0\0", 10),
    };
    for (const std::string& input : inputs) {
        sip_message m = parse(input);
        touch_everything(m);
    }
    sip_message with_nul = parse(nul_message);
    EXPECT_EQ(with_nul.get_header(str("X"), str()).length(), 3);
}

TEST(SipParser, RandomMutationsNeverFail) {
    std::mt19937 random(20240611);
    std::string seeds[] = {load_fixture_text("baresip_invite_srtp.sip"), load_fixture_text("invite_multipart.sip"),
                           load_fixture_text("response_401.sip")};
    const char specials[] = "\r\n:;,<>\"\\%[]=@?&-{} \t\0";
    for (int round = 0; round < 3000; round++) {
        std::string text = seeds[round % 3];
        int edits = 1 + static_cast<int>(random() % 8);
        for (int e = 0; e < edits && !text.empty(); e++) {
            size_t at = random() % text.size();
            switch (random() % 4) {
            case 0: text[at] = specials[random() % (sizeof specials - 1)]; break;
            case 1: text.erase(at, random() % 16); break;
            case 2: text.insert(at, std::string(random() % 64, specials[random() % (sizeof specials - 1)])); break;
            default: text[at] = static_cast<char>(random()); break;
            }
        }
        sip_message m = parse(text);
        touch_everything(m);
    }
}

TEST(SipParser, OtherHeadersKeepTheirOrderThroughChanges) {
    // Unfolded, the headers stay views of the text until read; a folded line
    // makes them pairs at once. Both behave the same.
    for (const std::string& text : {reg + "A: 1\r\nB: 2, 3\r\nc-x: 4\r\nA: 5, 6\r\n\r\n",
                                    reg + "A: 1\r\nB: 2,\r\n 3\r\nc-x: 4\r\nA: 5, 6\r\n\r\n"}) {
        struct row {
            const char* name;
            void (*change)(sip_message&);
            std::vector<std::string> expected;  // "name=value" in order
        } rows[] = {
            {"as parsed", [](sip_message&) {}, {"A=1", "B=2, 3", "c-x=4", "A=5, 6"}},
            {"removed", [](sip_message& m) { m.remove_header(str("a"), str()); }, {"B=2, 3", "c-x=4"}},
            {"set",
             [](sip_message& m) { m.set_header(str("C-X"), str(), str("7")); },
             {"A=1", "B=2, 3", "A=5, 6", "C-X=7"}},
            {"added",
             [](sip_message& m) { m.add_header(str("D"), str("8")); },
             {"A=1", "B=2, 3", "c-x=4", "A=5, 6", "D=8"}},
            {"value changed",
             [](sip_message& m) { m.headers[2].value = str("9"); },
             {"A=1", "B=2, 3", "c-x=9", "A=5, 6"}},
            {"erased", [](sip_message& m) { m.headers.erase(m.headers.begin()); }, {"B=2, 3", "c-x=4", "A=5, 6"}},
        };
        for (const row& r : rows) {
            sip_message m = parse(text);
            r.change(m);
            std::vector<std::string> got;
            for (const text_pair& h : m.headers) got.push_back(S(h.name) + "=" + S(h.value));
            EXPECT_EQ(got, r.expected) << r.name;
        }
        // Look-ups answer from the received text as from the pairs.
        sip_message m = parse(text);
        EXPECT_EQ(S(m.get_header(str("c-X"), str())), "4");
        EXPECT_EQ(S(m.get_header(str("B"), str())), "2, 3");
        std::vector<str> items = m.get_header_list(str("a"), str(), true, ',');
        ASSERT_EQ(items.size(), 3u);
        EXPECT_EQ(S(items[2]), " 6");
        const text_pair* found = find_pair(m.headers, str("c-x"));
        ASSERT_TRUE(found != nullptr);
        EXPECT_EQ(S(found->value), "4");
        // A copy has its own headers.
        sip_message copy = parse(text);
        sip_message other = copy;
        other.remove_header(str("A"), str());
        EXPECT_EQ(copy.headers.size(), 4u);
        EXPECT_EQ(other.headers.size(), 2u);
        copy.clear();
        EXPECT_TRUE(copy.headers.empty());
        EXPECT_EQ(S(other.get_header(str("b"), str())), "2, 3");
    }
}
