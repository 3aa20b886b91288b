// Tests of the printer: header order, compact names, placeholders, the own
// address table, SRTP keys over TLS only, and parse-print-parse round trips.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/side_locks.h"
#include "net/ip_port.h"
#include "net/ip_routing.h"
#include "settings/settings_registry.h"
#include "sip/sip_message.h"
#include "sip/sip_ports.h"
#include "sip/sip_printer.h"
#include "sip_test_util.h"

namespace {

// The address table is filled once per process, so the setting is in place
// before any test prints.
class printer_environment : public testing::Environment {
public:
    void SetUp() override {
        srv_run_mutex.lock("printer_environment", __LINE__);  // the printer runs on the server side
        assign_setting_defaults();
        ctrl_write_setting(
            setting::ip_replacement_list,
            str("127.0.0.2/203.0.113.9 bad/x  300.1.1.1/y 1.2.3.4/ 127.0.0.3/ /z 10.0.0.5/a.example.com/extra"));
        sip_udp_ports[str("udp:1")].bind(0, parse_ip_adr(str("127.0.0.1")), false);
        sip_udp_ports[str("udp:2")].bind(0, parse_ip_adr(str("127.0.0.2")), false);
    }
    void TearDown() override { srv_run_mutex.unlock("printer_environment", __LINE__); }
};
testing::Environment* const environment = testing::AddGlobalTestEnvironment(new printer_environment);

const ip_port loopback(parse_ip_adr(str("127.0.0.1")), 5060);

int port_of(const char* key) { return sip_udp_ports[str(key)].get_local_port(); }

void expect_same_fields(const sip_message& a, const sip_message& b, const std::string& name) {
    EXPECT_EQ(a.is_request, b.is_request) << name;
    EXPECT_EQ(S(a.method), S(b.method)) << name;
    EXPECT_EQ(S(a.request_uri.text()), S(b.request_uri.text())) << name;
    EXPECT_EQ(a.status, b.status) << name;
    EXPECT_EQ(S(a.reason), S(b.reason)) << name;
    EXPECT_EQ(S(a.from.build_text()), S(b.from.build_text())) << name;
    EXPECT_EQ(S(a.to.build_text()), S(b.to.build_text())) << name;
    EXPECT_EQ(S(a.from.get_tag()), S(b.from.get_tag())) << name;
    EXPECT_EQ(S(a.call_id), S(b.call_id)) << name;
    EXPECT_EQ(a.cseq, b.cseq) << name;
    EXPECT_EQ(S(a.cseq_method), S(b.cseq_method)) << name;
    if (a.is_request) {
        EXPECT_EQ(a.max_forwards, b.max_forwards) << name;
    }
    ASSERT_EQ(a.via.size(), b.via.size()) << name;
    for (size_t i = 0; i < a.via.size(); i++) EXPECT_EQ(S(a.via[i]), S(b.via[i])) << name;
    auto same_list = [&](const std::vector<name_addr>& x, const std::vector<name_addr>& y) {
        ASSERT_EQ(x.size(), y.size()) << name;
        for (size_t i = 0; i < x.size(); i++) EXPECT_EQ(S(x[i].build_text()), S(y[i].build_text())) << name;
    };
    same_list(a.route, b.route);
    same_list(a.record_route, b.record_route);
    same_list(a.path, b.path);
    same_list(a.contact, b.contact);
    ASSERT_EQ(a.headers.size(), b.headers.size()) << name;
    for (size_t i = 0; i < a.headers.size(); i++) {
        EXPECT_EQ(S(a.headers[i].name), S(b.headers[i].name)) << name;
        EXPECT_EQ(S(a.headers[i].value), S(b.headers[i].value)) << name;
    }
    EXPECT_EQ(S(a.expires), S(b.expires)) << name;
    EXPECT_EQ(S(a.content_type), S(b.content_type)) << name;
    ASSERT_EQ(a.sdp_bodies.size(), b.sdp_bodies.size()) << name;
    for (size_t i = 0; i < a.sdp_bodies.size(); i++) {
        // Printed SDP carries the address type as a placeholder, filled on the wire.
        EXPECT_EQ(S(fill_placeholders(a.sdp_bodies[i].text(true), loopback, 3, str())),
                  S(fill_placeholders(b.sdp_bodies[i].text(true), loopback, 3, str())))
            << name;
    }
    ASSERT_EQ(a.other_bodies.size(), b.other_bodies.size()) << name;
    for (size_t i = 0; i < a.other_bodies.size(); i++) EXPECT_EQ(S(a.other_bodies[i]), S(b.other_bodies[i])) << name;
}

}  // namespace

TEST(SipPrinter, FixedHeaderOrder) {
    sip_message m(m_invite, name_addr(str("\"Al\" <sip:a@h>;tag=1")), name_addr(str("<sip:b@h>")), str("cid"), str());
    m.request_uri.assign(str("sip:b@h"));
    m.cseq = 5;
    m.expires = str("60");
    m.content_type = str("text/plain");
    m.other_bodies.push_back(str("hi"));
    m.add_header(str("X-Z"), str("z"));
    m.add_contact(str("<sip:a@c>"));
    m.add_path(str("<sip:p@h;lr>"));
    m.add_record_route(str("<sip:rr@h;lr>"));
    m.add_route(str("<sip:r1@h;lr>, <sip:r2@h;lr>"));
    m.add_via(str("SIP/2.0/UDP h1;branch=z9hG4bK-1"));
    m.add_header(str("X-A"), str("a"));
    EXPECT_EQ(S(m.print(loopback, 2)),
              "INVITE sip:b@h SIP/2.0\r\n"
              "Via: SIP/2.0/UDP h1;branch=z9hG4bK-1\r\n"
              "Route: <sip:r1@h;lr>\r\n"
              "Route: <sip:r2@h;lr>\r\n"
              "Record-Route: <sip:rr@h;lr>\r\n"
              "Path: <sip:p@h;lr>\r\n"
              "From: \"Al\" <sip:a@h>;tag=1\r\n"
              "To: <sip:b@h>\r\n"
              "Call-ID: cid\r\n"
              "CSeq: 5 INVITE\r\n"
              "Max-Forwards: 70\r\n"
              "Contact: <sip:a@c>\r\n"
              "X-Z: z\r\n"
              "X-A: a\r\n"
              "Expires: 60\r\n"
              "Content-Type: text/plain\r\n"
              "Content-Length: 2\r\n\r\nhi");
}

TEST(SipPrinter, ResponsesAndCompactNames) {
    sip_message request{load_fixture("sipp_register.sip")};
    sip_message response(200, str(), request);
    std::string text = S(response.print(loopback, 1));
    EXPECT_EQ(text.substr(0, 14), "SIP/2.0 200 \r\n");
    EXPECT_EQ(text.find("Max-Forwards"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 21), "Content-Length: 0\r\n\r\n");

    ctrl_write_setting(setting::short_header, str("TRUE"));
    sip_message compact{load_fixture("sipp_invite.sip")};
    compact.expires = str("10");
    text = S(compact.print(loopback, 1));
    ctrl_write_setting(setting::short_header, str("false"));
    for (const char* name : {"\r\nv: ", "\r\nf: ", "\r\nt: ", "\r\ni: ", "\r\nm: ", "\r\nc: ", "\r\nl: ", "\r\nCSeq: ",
                             "\r\nMax-Forwards: ", "\r\nExpires: "})
        EXPECT_NE(text.find(name), std::string::npos) << name;
    EXPECT_EQ(text.find("Via:"), std::string::npos);
    EXPECT_NE(S(compact.print(loopback, 1)).find("\r\nVia: "), std::string::npos);
}

TEST(SipPrinter, Placeholders) {
    str contact("<sip:{x-pre-adr}:{x-pre-port};transport={x-pre-trans}>");
    // A socket bound to a specific address advertises that address, under
    // its representation; the port is never changed. (Checked first: once
    // the own address toward 127.0.0.1 is cached, the cache answers.)
    str filled = fill_placeholders(contact, loopback, 1, str("udp:2"));
    EXPECT_EQ(S(filled), "<sip:203.0.113.9:" + std::to_string(port_of("udp:2")) + ";transport=udp>");
    filled = fill_placeholders(contact, loopback, 1, str("udp:1"));
    EXPECT_EQ(S(filled), "<sip:127.0.0.1:" + std::to_string(port_of("udp:1")) + ";transport=udp>");
    // Transport 2 looks for TCP listeners only; there is none here.
    filled = fill_placeholders(contact, loopback, 2, str("udp:1"));
    EXPECT_EQ(S(filled), "<sip:127.0.0.1:0;transport=tcp>");

    EXPECT_EQ(S(fill_placeholders(str("{x-pre-ipv}/{x-pre-trans}"), loopback, 3, str())), "IP4/tls");
    EXPECT_EQ(S(fill_placeholders(str("[{x-pre-trans}]"), loopback, 7, str())), "[]");
    EXPECT_EQ(S(fill_placeholders(str("a{x-pre-port with words}b"), loopback, 1, str("udp:1"))),
              "a" + std::to_string(port_of("udp:1")) + "b");
    EXPECT_EQ(S(fill_placeholders(str("{x-pre-ipv}{x-pre-nope}{x-pre-ipv}"), loopback, 1, str())),
              "IP4{x-pre-nope}{x-pre-ipv}");
    EXPECT_EQ(S(fill_placeholders(str("{x-pre-ipv} {x-pre-adr"), loopback, 1, str())), "IP4 {x-pre-adr");
    EXPECT_EQ(S(fill_placeholders(str("{x-pre-"), loopback, 1, str())), "{x-pre-");
    EXPECT_EQ(S(fill_placeholders(str("{x-pre-adrs}"), loopback, 1, str())), "127.0.0.1");
    rtp_binding4 = parse_ip_adr(str("127.0.0.2"));
    EXPECT_EQ(S(fill_placeholders(str("{x-pre-adrs}"), loopback, 1, str())), "203.0.113.9");
    rtp_binding4 = parse_ip_adr(str("0.0.0.0"));
    EXPECT_EQ(S(fill_placeholders(str("{x-pre-adrs}"), loopback, 1, str())), "127.0.0.1");
    rtp_binding4.clear();

    ip_port v6(parse_ip_adr(str("::1")), 5060);
    if (get_ip_adr(v6.address).length() != 16) GTEST_SKIP() << "no IPv6 on this host";
    EXPECT_EQ(S(fill_placeholders(str("{x-pre-ipv} {x-pre-adr} {x-pre-adrs}"), v6, 1, str())), "IP6 [::1] ::1");
}

TEST(SipPrinter, AddressRepresentationTable) {
    EXPECT_EQ(S(sip_address_representation(str("127.0.0.2"))), "203.0.113.9");
    EXPECT_EQ(S(sip_address_representation(str("10.0.0.5"))), "a.example.com");
    EXPECT_EQ(S(sip_address_representation(str("1.2.3.4"))), "1.2.3.4");
    EXPECT_EQ(S(sip_address_representation(str("300.1.1.1"))), "300.1.1.1");
    EXPECT_EQ(S(sip_address_representation(str("[::1]"))), "[::1]");
    // Filled once: a later change of the setting has no effect.
    ctrl_write_setting(setting::ip_replacement_list, str("1.2.3.4/changed"));
    EXPECT_EQ(S(sip_address_representation(str("1.2.3.4"))), "1.2.3.4");
}

TEST(SipPrinter, SrtpKeysOnlyOverTls) {
    sip_message invite{load_fixture("baresip_invite_srtp.sip")};
    sip_message ok(200, str("OK"), invite);
    ok.sdp_bodies = invite.sdp_bodies;
    ok.content_type = str("application/sdp");
    for (int transport : {1, 2}) {
        EXPECT_EQ(S(invite.print(loopback, transport)).find("a=crypto"), std::string::npos) << transport;
        EXPECT_EQ(S(ok.print(loopback, transport)).find("a=crypto"), std::string::npos) << transport;
    }
    EXPECT_NE(S(invite.print(loopback, 3)).find("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:"), std::string::npos);
    EXPECT_NE(S(ok.print(loopback, 3)).find("a=crypto:1"), std::string::npos);
    // The SDP's address type is filled for the destination.
    EXPECT_NE(S(invite.print(loopback, 3)).find("c=IN IP4 192.0.2.2\r\n"), std::string::npos);
}

TEST(SipPrinter, RoundTripKeepsTheFields) {
    for (const char* name :
         {"baresip_register.sip", "baresip_invite_srtp.sip", "baresip_ack.sip", "sipp_register.sip", "sipp_invite.sip",
          "sipp_ack.sip", "response_200_sdp.sip", "response_401.sip", "notify_keepalive.sip"}) {
        sip_message first{load_fixture(name)};
        str printed = first.print(loopback, 3);
        sip_message second{printed};
        expect_same_fields(first, second, name);
        EXPECT_FALSE(second.incomplete) << name;
        EXPECT_EQ(S(second.print(loopback, 3)), S(printed)) << name;
    }
}

TEST(SipPrinter, BuiltMessagesRoundTrip) {
    name_addr from{sip_uri(str("sip:al ice@h"))};
    from.set_display_name(str("Doe, \"J\""));
    from.set_tag(str("t1"));
    from.add_param(str("note"), str("a b;c"));
    from.add_param(str("flag"), str());
    sip_message m(m_message, from, name_addr(str("<sip:b@h>")), str("x@y"), str());
    m.request_uri = sip_uri(str("sip"), str("b c"), str("h"), str());
    m.add_via(str("SIP/2.0/UDP h;branch=z9hG4bK-1"));
    m.content_type = str("text/plain");
    m.other_bodies.push_back(str("line1\r\nline2"));
    str printed = m.print(loopback, 1);
    sip_message back{printed};
    EXPECT_EQ(S(back.from.get_display_name()), "Doe, \"J\"");
    EXPECT_EQ(S(back.from.get_uri().get_user()), "al ice");
    EXPECT_EQ(S(back.from.get_param(str("note"))), "a b;c");
    EXPECT_TRUE(find_pair(back.from.params, str("flag")) != nullptr);
    EXPECT_EQ(S(back.request_uri.get_user()), "b c");
    EXPECT_EQ(S(back.other_bodies[0]), "line1\r\nline2");
}

namespace {

// Forms the printer would write differently when it rebuilt them: blanks,
// an unbracketed Contact with a header parameter, two Routes in one line,
// an SDP whose lines are not in the printer's order.
const std::string received_sdp =
    "v=0\r\n"
    "o=- 7 7 IN IP4 192.0.2.5\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=tool:x\r\n"
    "c=IN IP4 192.0.2.5\r\n"
    "m=audio 4000 RTP/AVP 0\r\n"
    "a=sendonly\r\n"
    "a=rtpmap:0 PCMU/8000\r\n";
const std::string received_invite =
    "INVITE sip:bob@h SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 192.0.2.5;branch=z9hG4bK-r1\r\n"
    "Route: <sip:p1@h;lr>,<sip:p2@h;lr>\r\n"
    "From:   Alice   <sip:alice@h>  ;tag=a1\r\n"
    "To: \"Bob\"<sip:bob@h>\r\n"
    "Call-ID: c-1\r\n"
    "CSeq: 3 INVITE\r\n"
    "Contact: sip:alice@192.0.2.5;expires=30\r\n"
    "User-Agent: ua 1\r\n"
    "Subject: s\r\n"
    "Content-Type: application/sdp\r\n"
    "Content-Length: " +
    std::to_string(received_sdp.size()) + "\r\n\r\n" + received_sdp;

}  // namespace

TEST(SipPrinter, ReceivedPartsPrintAsReceived) {
    sip_message m{T(received_invite)};
    const std::string expected =
        "INVITE sip:bob@h SIP/2.0\r\n"
        "Via: SIP/2.0/UDP 192.0.2.5;branch=z9hG4bK-r1\r\n"
        "Route: <sip:p1@h;lr>\r\n"
        "Route: <sip:p2@h;lr>\r\n"
        "From: Alice   <sip:alice@h>  ;tag=a1\r\n"
        "To: \"Bob\"<sip:bob@h>\r\n"
        "Call-ID: c-1\r\n"
        "CSeq: 3 INVITE\r\n"
        "Max-Forwards: 70\r\n"
        "Contact: sip:alice@192.0.2.5;expires=30\r\n"
        "User-Agent: ua 1\r\n"
        "Subject: s\r\n"
        "Content-Type: application/sdp\r\n"
        "Content-Length: " +
        std::to_string(received_sdp.size()) + "\r\n\r\n" + received_sdp;
    EXPECT_EQ(S(m.print(loopback, 1)), expected);
    // Reading parses the parts but changes nothing.
    const sip_message& read = m;
    EXPECT_EQ(S(read.from.get_tag()), "a1");
    EXPECT_EQ(S(read.to.get_uri().get_user()), "bob");
    EXPECT_EQ(S(read.contact[0].get_param(str("expires"))), "30");
    EXPECT_TRUE(read.route[1].get_uri().has_param(str("lr")));
    EXPECT_EQ(S(read.sdp_bodies[0].media[0].port), "4000");
    EXPECT_EQ(S(read.get_header(str("user-agent"), str())), "ua 1");
    EXPECT_EQ(read.headers.size(), 2u);
    EXPECT_EQ(S(m.print(loopback, 1)), expected);
    // A copy prints the same, also once its copy of the headers is made.
    sip_message copy = m;
    EXPECT_EQ(S(copy.headers[1].value), "s");
    EXPECT_EQ(S(copy.print(loopback, 1)), expected);
}

TEST(SipPrinter, PlacesOfTextsInThePrintedForm) {
    sip_message request{load_fixture("sipp_register.sip")};
    sip_message response(401, str("Unauthorized"), request);
    response.from.get_tag();
    str copy = response.call_id;
    printed_place places[] = {
        {&response.call_id}, {&response.from.tag}, {&response.cseq_method}, {&response.via.front()}, {&copy}};
    str text = response.print(loopback, 1, places, 5);
    for (int k = 0; k < 4; k++) {
        ASSERT_GE(places[k].at, 0) << k;
        EXPECT_EQ(S(text.substr(places[k].at, places[k].text->length())), S(*places[k].text)) << k;
    }
    EXPECT_EQ(S(text.substr(places[1].at - 4, 18)), "tag=5518SIPpTag001");
    EXPECT_EQ(places[4].at, -1) << "a copy of a field is not the field";
}

TEST(SipPrinter, ChangedPartsAreRebuilt) {
    struct row {
        const char* name;
        void (*change)(sip_message&);
        std::vector<std::string> present;
        std::vector<std::string> absent;
    } rows[] = {
        {"tag",
         [](sip_message& m) { m.from.set_tag(str("a2")); },
         {"\r\nFrom: Alice <sip:alice@h>;tag=a2\r\n"},
         {"tag=a1"}},
        {"display name",
         [](sip_message& m) { m.to.set_display_name(str("Robert")); },
         {"\r\nTo: \"Robert\" <sip:bob@h>\r\n"},
         {}},
        {"assigned",
         [](sip_message& m) { m.from.assign(str("sip:z@h;tag=9")); },
         {"\r\nFrom: <sip:z@h>;tag=9\r\n"},
         {"Alice"}},
        {"copied from another header",
         [](sip_message& m) { m.from = m.to; },
         {"\r\nFrom: \"Bob\"<sip:bob@h>\r\n"},
         {"Alice"}},
        {"parameter set",
         [](sip_message& m) { m.contact[0].set_param(str("expires"), str("60")); },
         {"\r\nContact: <sip:alice@192.0.2.5>;expires=60\r\n"},
         {"expires=30"}},
        {"parameters cleared",
         [](sip_message& m) { m.contact[0].clear_params(); },
         {"\r\nContact: <sip:alice@192.0.2.5>\r\n"},
         {"expires"}},
        {"parameter added",
         [](sip_message& m) { m.route[0].add_param(str("x"), str("1")); },
         {"\r\nRoute: <sip:p1@h;lr>;x=1\r\n", "\r\nRoute: <sip:p2@h;lr>\r\n"},
         {}},
        {"URI host",
         [](sip_message& m) { m.to.get_uri().set_host(str("new.example")); },
         {"\r\nTo: \"Bob\" <sip:bob@new.example>\r\n"},
         {}},
        {"URI host, text rebuilt",
         [](sip_message& m) {
             m.to.get_uri().set_host(str("new.example"));
             m.to.get_uri().text();
         },
         {"\r\nTo: \"Bob\" <sip:bob@new.example>\r\n"},
         {}},
        {"URI replaced",
         [](sip_message& m) { m.route[1].get_uri() = m.request_uri; },
         {"\r\nRoute: <sip:bob@h>\r\n"},
         {"p2"}},
        {"request URI",
         [](sip_message& m) { m.request_uri.set_user(str("carol")); },
         {"INVITE sip:carol@h SIP/2.0\r\n"},
         {}},
        {"header value",
         [](sip_message& m) { m.headers[0].value = str("ua 2"); },
         {"\r\nUser-Agent: ua 2\r\nSubject: s\r\n"},
         {"ua 1"}},
        {"header set",
         [](sip_message& m) { m.set_header(str("User-Agent"), str(), str("ua 3")); },
         {"\r\nSubject: s\r\nUser-Agent: ua 3\r\n"},
         {"ua 1"}},
        {"header removed",
         [](sip_message& m) { m.remove_header(str("subject"), str()); },
         {"\r\nUser-Agent: ua 1\r\nContent-Type"},
         {"Subject"}},
        {"header added",
         [](sip_message& m) { m.add_header(str("X-A"), str("1")); },
         {"\r\nUser-Agent: ua 1\r\nSubject: s\r\nX-A: 1\r\n"},
         {}},
        {"media port",
         [](sip_message& m) { m.sdp_bodies[0].media[0].port = str("5000"); },
         {"\r\nv=0\r\no=- 7 7 IN IP4 192.0.2.5\r\ns=-\r\nc=IN IP4 192.0.2.5\r\nt=0 0\r\na=tool:x\r\n"
          "m=audio 5000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n"},
         {"4000"}},
        {"descriptions cleared",
         [](sip_message& m) { m.sdp_bodies.clear(); },
         {"\r\nContent-Length: 0\r\n\r\n"},
         {"v=0"}},
        {"description added",
         [](sip_message& m) { m.sdp_bodies.push_back(sdp(str("v=0\r\nm=video 9 RTP/AVP 31\r\n"))); },
         {"m=audio 4000 RTP/AVP 0\r\n", "m=video 9 RTP/AVP 31\r\n"},
         {"a=tool:x\r\nc="}},
    };
    for (const row& r : rows) {
        sip_message m{T(received_invite)};
        r.change(m);
        std::string printed = S(m.print(loopback, 1));
        for (const std::string& text : r.present)
            EXPECT_NE(printed.find(text), std::string::npos) << r.name << "\n" << printed;
        for (const std::string& text : r.absent)
            EXPECT_EQ(printed.find(text), std::string::npos) << r.name << "\n" << printed;
        // The other parts still go out as received.
        if (std::string(r.name) != "request URI") {
            EXPECT_EQ(printed.substr(0, 26), "INVITE sip:bob@h SIP/2.0\r\n") << r.name;
        }
        sip_message back{T(printed)};
        EXPECT_FALSE(back.incomplete) << r.name;
    }
}

TEST(SipPrinter, MutatedInputPrintsAndParsesAgain) {
    std::mt19937 random(7);
    std::string seeds[] = {received_invite, load_fixture_text("invite_multipart.sip"),
                           load_fixture_text("baresip_invite_srtp.sip")};
    const char specials[] = "\r\n:;,<>\"\\%[]=@?&-{} \t\0";
    for (int round = 0; round < 1500; round++) {
        std::string text = seeds[round % 3];
        for (int e = 1 + static_cast<int>(random() % 6); e > 0 && !text.empty(); e--) {
            size_t at = random() % text.size();
            switch (random() % 3) {
            case 0: text[at] = specials[random() % (sizeof specials - 1)]; break;
            case 1: text.erase(at, random() % 8); break;
            default: text.insert(at, std::string(1 + random() % 8, specials[random() % (sizeof specials - 1)])); break;
            }
        }
        sip_message m{T(text)};
        if (round % 2) {
            const sip_message& read = m;
            read.from.get_tag();
            for (const name_addr& c : read.contact) c.get_uri().get_host();
            for (const sdp& d : read.sdp_bodies) d.get_audio_direction();
        }
        str printed = m.print(loopback, round % 4 == 0 ? 3 : 1);
        EXPECT_EQ(S(m.print(loopback, round % 4 == 0 ? 3 : 1)), S(printed));
        sip_message again{printed};
        EXPECT_FALSE(again.incomplete) << text;
        // Crypto lines of descriptions go out over TLS only.
        if (round % 4 && !m.sdp_bodies.empty() && m.other_bodies.empty()) {
            EXPECT_EQ(S(printed).find("\na=crypto:"), std::string::npos) << text;
        }
    }
}

// An answer's From and To are copies of the request's, and its To gets our
// tag: in the usual form they go out in pieces, in any other form as built.
// Either way the bytes are the full form build_text gives.
TEST(SipPrinter, AnswerAddressesPrintAsBuilt) {
    struct row {
        const char* value;
        const char* to_printed;  // with our tag "ours" set, when the form is fixed here
    } rows[] = {
        {"<sip:u1@example.com>", "<sip:u1@example.com>;tag=ours"},
        {"<sip:u1@example.com>;tag=t-1", "<sip:u1@example.com>;tag=ours"},
        {"<sip:u1@example.com:5070;transport=udp>", "<sip:u1@example.com:5070;transport=udp>;tag=ours"},
        {"sip:u1@example.com", "<sip:u1@example.com>;tag=ours"},
        {"sip:u1@example.com;tag=9", "<sip:u1@example.com>;tag=ours"},
        {"  <sip:u1@example.com>  ", nullptr},
        {"<sip:u1@example.com> ;TAG=x", nullptr},
        {"<sip:u1@example.com>;tag=", nullptr},
        {"<sip:u1@example.com>;tag=\"a b\"", nullptr},
        {"<sip:u1@example.com>;tag=a;x=1", nullptr},
        {"<sip:u1@example.com>;x", nullptr},
        {"\"Al\" <sip:u1@example.com>;tag=1", "\"Al\" <sip:u1@example.com>;tag=ours"},
        {"Al <sip:u1@example.com>", nullptr},
        {"\"\" <sip:u1@example.com>", nullptr},
        {"<sip:u1@example.com?Subject=x>", nullptr},
        {"<sip:al%20ice@example.com>", nullptr},
        {"<>", nullptr},
        {"", nullptr},
        {"<sip:{x-pre-adr}>", nullptr},
        {"<sip:u1@example.com>;tag=a;tag=b", nullptr},
        {"<sip:u1@example.com>x", nullptr},
        {"<sip:u1@example.com>;tag=x ", nullptr},
        {"<sip:u1@example.com>>", nullptr},
        {"<sip:u1@example.com>;tag=x>", nullptr},
        {"<sip:u1@example.com;tag=in>;tag=out", "<sip:u1@example.com;tag=in>;tag=ours"},
        {"<sip:u1\\@example.com>", nullptr},
        {"<sip:u1@example.com", nullptr},
    };
    auto line = [](const std::string& printed, const std::string& name) {
        size_t at = printed.find("\r\n" + name + ": ");
        if (at == std::string::npos) return std::string("(none)");
        at += name.size() + 4;
        return printed.substr(at, printed.find("\r\n", at) - at);
    };
    for (const row& r : rows) {
        for (int change = 0; change < 3; change++) {
            std::string request_text = std::string("REGISTER sip:example.com SIP/2.0\r\n") +
                                       "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-1\r\n" + "From: " + r.value +
                                       "\r\nTo: " + r.value + "\r\nCall-ID: c-1\r\nCSeq: 1 REGISTER\r\n\r\n";
            sip_message request{T(request_text)};
            sip_message answer(401, str("Unauthorized"), request);
            if (change == 1) answer.from.get_tag();  // read only: parsed, still as received
            if (change == 2) answer.from.get_uri().set_port(str("5999"));
            answer.to.set_tag(str("ours"));
            std::string printed = S(answer.print(loopback, 1));
            EXPECT_EQ(line(printed, "From"), S(answer.from.build_text())) << r.value << " " << change;
            EXPECT_EQ(line(printed, "To"), S(answer.to.build_text())) << r.value << " " << change;
            if (r.to_printed) {
                EXPECT_EQ(line(printed, "To"), r.to_printed) << r.value;
            }
            sip_message back{T(printed)};
            EXPECT_EQ(S(back.to.get_tag()), "ours") << r.value;
        }
    }
}
