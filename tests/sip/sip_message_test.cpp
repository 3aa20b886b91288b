// Tests of the SIP message model: constructors, clear, the generic header
// store and the Via item split.
#include <gtest/gtest.h>

#include "sip/sip_message.h"
#include "sip_test_util.h"

TEST(SipMessage, Defaults) {
    sip_message m;
    EXPECT_FALSE(m.is_request);
    EXPECT_EQ(m.max_forwards, 70);
    EXPECT_EQ(m.port_index, -1);
    EXPECT_EQ(m.status, 0);
    EXPECT_EQ(m.transport, 0);
    EXPECT_EQ(m.cseq, 0u);
    EXPECT_TRUE(m.via.empty() && m.headers.empty() && m.sdp_bodies.empty() && m.other_bodies.empty());
    EXPECT_TRUE(m.raw.empty() && m.call_id.empty() && m.peer.is_empty());
    sip_message empty{str("")};
    EXPECT_FALSE(empty.is_request);
    EXPECT_EQ(empty.max_forwards, 70);
}

TEST(SipMessage, ResponseFromRequest) {
    sip_message request(m_invite, name_addr(str("<sip:a@h>;tag=1")), name_addr(str("<sip:b@h>")), str("cid"), str());
    request.cseq = 7;
    request.add_via(str("SIP/2.0/UDP h1;branch=z9hG4bK-1, SIP/2.0/UDP h2;branch=z9hG4bK-2"));
    request.add_route(str("<sip:r@h;lr>"));
    request.add_record_route(str("<sip:rr@h;lr>"));
    request.add_path(str("<sip:p@h;lr>"));
    request.add_contact(str("<sip:a@c>"));
    request.add_header(str("Subject"), str("x"));
    request.socket_key = str("udp:1");
    request.port_index = 5;
    request.transport = 1;
    sip_message response(180, str("Ringing"), request);
    EXPECT_FALSE(response.is_request);
    EXPECT_EQ(S(response.method), "SIP/2.0");
    EXPECT_EQ(response.status, 180);
    EXPECT_EQ(response.max_forwards, 0);
    EXPECT_EQ(response.via.size(), 2u);
    EXPECT_EQ(response.record_route.size(), 1u);
    EXPECT_EQ(response.path.size(), 1u);
    EXPECT_TRUE(response.route.empty());
    EXPECT_TRUE(response.contact.empty());
    EXPECT_TRUE(response.headers.empty());
    EXPECT_EQ(response.cseq, 7u);
    EXPECT_EQ(S(response.cseq_method), "INVITE");
    EXPECT_EQ(S(response.socket_key), "udp:1");
    EXPECT_EQ(response.port_index, 5);
    EXPECT_EQ(response.transport, 0);
    EXPECT_EQ(S(response.from.get_tag()), "1");
}

TEST(SipMessage, RequestConstructorCSeqMethod) {
    sip_message plain(m_bye, name_addr(), name_addr(), str("c"), str());
    EXPECT_TRUE(plain.is_request);
    EXPECT_EQ(S(plain.cseq_method), "BYE");
    EXPECT_EQ(plain.cseq, 0u);
    sip_message ack(m_invite, name_addr(), name_addr(), str("c"), m_ack);
    EXPECT_EQ(S(ack.method), "INVITE");
    EXPECT_EQ(S(ack.cseq_method), "ACK");
}

TEST(SipMessage, GenericHeaderStore) {
    sip_message m;
    m.add_header(str("X-A"), str("1"));
    m.add_header(str("Event"), str("dialog"));
    m.add_header(str("x-a"), str("2"));
    m.add_header(str("o"), str("presence"));
    EXPECT_EQ(S(m.get_header(str("X-A"), str())), "1");
    EXPECT_EQ(S(m.get_header(str("event"), str("o"))), "dialog");
    EXPECT_EQ(S(m.get_header(str("Missing"), str())), "");
    std::vector<str> both = m.get_header_list(str("X-A"), str(), false, ',');
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(S(both[1]), "2");
    EXPECT_EQ(m.get_header_list(str("Event"), str("o"), false, ',').size(), 2u);
    m.set_header(str("X-A"), str(), str("3"));
    ASSERT_EQ(m.headers.size(), 3u);
    EXPECT_EQ(S(m.headers.back().name), "X-A");
    EXPECT_EQ(S(m.headers.back().value), "3");
    m.remove_header(str("event"), str("O"));
    EXPECT_EQ(m.headers.size(), 1u);
    // An empty compact name matches nothing, not headers with empty names.
    m.add_header(str(""), str("e"));
    m.remove_header(str("nothing"), str());
    EXPECT_EQ(m.headers.size(), 2u);

    sip_message split;
    split.add_header(str("Allow"), str("a, b,,c"));
    split.add_header(str("Allow"), str(",d"));
    std::vector<str> pieces = split.get_header_list(str("allow"), str(), true, ',');
    ASSERT_EQ(pieces.size(), 4u);
    EXPECT_EQ(S(pieces[0]), "a");
    EXPECT_EQ(S(pieces[1]), " b");
    EXPECT_EQ(S(pieces[2]), "c");
    EXPECT_EQ(S(pieces[3]), "d");
}

TEST(SipMessage, ViaItems) {
    sip_message m;
    m.add_via(str("SIP/2.0/UDP a;branch=1, SIP/2.0/UDP b;branch=2"));
    EXPECT_EQ(m.via.size(), 2u);
    // Empty items are skipped; the Vias after them stay.
    m.add_via(str("SIP/2.0/UDP c,,SIP/2.0/UDP d, ,SIP/2.0/UDP e,"));
    ASSERT_EQ(m.via.size(), 5u);
    EXPECT_EQ(S(m.via[3]), "SIP/2.0/UDP d");
    EXPECT_EQ(S(m.via[4]), "SIP/2.0/UDP e");
    m.add_via(str("SIP/2.0/UDP f;x=\"1,2\", SIP/2.0/UDP g;y=\"\\\",\""));
    ASSERT_EQ(m.via.size(), 7u);
    EXPECT_EQ(S(m.via[5]), "SIP/2.0/UDP f;x=\"1,2\"");
    EXPECT_EQ(S(m.via[6]), "SIP/2.0/UDP g;y=\"\\\",\"");
    m.add_via(str(""));
    m.add_via(str("x\\"));
    EXPECT_EQ(m.via.size(), 8u);
}

TEST(SipMessage, ClearKeepsTheTransportContext) {
    sip_message m{str("INVITE sip:b@h SIP/2.0\r\nVia: SIP/2.0/UDP a\r\nX: y\r\nContent-Length: 2\r\n\r\nab")};
    m.socket_key = str("udp:3");
    m.peer = ip_port(str("\x0a\x00\x00\x01", 4), 5060);
    m.port_index = 9;
    m.transport = 2;
    m.clear();
    EXPECT_EQ(S(m.socket_key), "udp:3");
    EXPECT_EQ(m.peer.port, 5060);
    EXPECT_EQ(m.port_index, 9);
    EXPECT_EQ(m.transport, 2);
    EXPECT_TRUE(m.is_request);
    EXPECT_TRUE(m.headers.empty() && m.via.empty() && m.other_bodies.empty() && m.method.empty());
}
