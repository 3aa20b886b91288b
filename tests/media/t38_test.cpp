// T.38: UDPTL packets with their redundancy and 16-bit sequence numbers
// (wrapping both ways), the CED answer to a calling tone, received HDLC
// identification, the peer latched once, and the SDP set-up: sockets with
// the IPv4 fallback, the image line, and answers that keep the offer's
// media lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/t38.h"
#include "media/t38_sdp.h"
#include "net/ip_port.h"
#include "tests/log_capture.h"
#include "tests/test_text.h"

namespace {

std::vector<int> t38_octets(const str& x) { return std::vector<int>(x.udata(), x.udata() + x.length()); }

str packet(std::vector<int> octets) {
    str out;
    for (int o : octets) out += char(o);
    return out;
}

class T38 : public logging_test {};

TEST_F(T38, PacketsCarryThreeEarlierOnes) {
    t30_state t;
    t.reset();
    EXPECT_TRUE(t.is_idle());
    t.send_indicator(0);
    EXPECT_EQ(t38_octets(t.output), (std::vector<int>{0, 0, 1, 0x00, 0, 0}));
    for (int v = 1; v <= 4; v++) t.send_indicator(v);
    // The fifth packet: sequence 4, primary 4, then 1, 2, 3 (0 has gone).
    EXPECT_EQ(t38_octets(t.output), (std::vector<int>{0, 4, 1, 8, 0, 3, 1, 2, 1, 4, 1, 6}));
    t.send_data(packet({0x80, 0, 0, 0x55}));
    EXPECT_EQ(t38_octets(t.output.left(9)), (std::vector<int>{0, 5, 6, 0xc0, 0x01, 0x80, 0, 0, 0x55}));
    // Sequence numbers wrap at 65536 and the history keeps its order.
    t.send_sequence = 65535;
    t.send_indicator(0);
    t.send_indicator(2);
    EXPECT_EQ(t38_octets(t.output.left(4)), (std::vector<int>{0, 0, 1, 4}));
    // ... repeating 4, the data packet and the 0 of sequence 65535.
    EXPECT_EQ(t38_octets(t.output.right(4)), (std::vector<int>{0, 0x55, 1, 0}));
    EXPECT_EQ(t.output.udata()[5], 3);
}

TEST_F(T38, CallingToneAnsweredWithCed) {
    t30_state t;
    t.reset();
    t.identification = str("100");
    std::vector<std::vector<int>> sent;
    auto tick = [&] { sent.push_back(t38_octets(t.next_frame())); };
    tick();
    tick();
    EXPECT_EQ(sent[0], sent[1]);                           // no-signal again every 10 ms
    EXPECT_TRUE(t.parse_packet(packet({0, 7, 1, 0x02})));  // cng
    tick();
    tick();
    tick();
    tick();
    EXPECT_EQ(sent[2][3], 0x04);  // ced
    EXPECT_EQ(sent[2], sent[3]);
    EXPECT_EQ(sent[2], sent[4]);
    EXPECT_EQ(sent[5][3], 0x00);  // a new no-signal packet
    EXPECT_EQ(sent[5][1], 2);
}

TEST_F(T38, ReceivedSequenceNumbers) {
    struct row {
        int highest;  // before the packet
        int sequence;
        bool accepted;
    };
    const row rows[] = {
        {-1, 0, true},    {-1, 40000, true}, {5, 5, false},       {5, 4, false},     {5, 6, true},
        {65535, 0, true}, {65530, 3, true},  {100, 65000, false}, {3, 65530, false},
    };
    for (const row& x : rows) {
        t30_state t;
        t.reset();
        t.highest_received = x.highest;
        EXPECT_EQ(t.parse_packet(packet({x.sequence >> 8, x.sequence & 0xff, 1, 0})), x.accepted)
            << x.highest << " then " << x.sequence;
        EXPECT_EQ(t.highest_received, x.accepted ? x.sequence : x.highest);
    }
    // Malformed: no primary, a primary past the end, too short, data we do
    // not use.
    for (const str& bad : {packet({0, 1, 0, 0, 0}), packet({0, 1, 5, 0}), packet({0, 1}),
                           packet({0, 1, 3, 0xc8, 1, 0x80}), packet({0, 1, 2, 0xc0, 0})}) {
        t30_state t;
        t.reset();
        EXPECT_FALSE(t.parse_packet(bad));
        EXPECT_EQ(t.highest_received, -1);
    }
}

// A V.21 HDLC data IFP of the octets, then one with hdlc-fcs-OK.
std::vector<str> hdlc_frame(const std::vector<int>& octets, int first_sequence) {
    std::vector<str> out;
    int q = first_sequence;
    str data;
    for (int o : octets) data += char(o);
    str ifp = packet({0xc0, 1, 0x80, 0, data.length() - 1});
    ifp += data;
    str p = packet({q >> 8, q & 0xff, ifp.length()});
    p += ifp;
    p += packet({0, 0});
    out.push_back(p);
    q++;
    out.push_back(packet({q >> 8, q & 0xff, 4, 0xc0, 1, 0x20, 0, 0, 0}));
    return out;
}

TEST_F(T38, RemoteIdentificationFromTsi) {
    // TSI: address, control, 0xC2, then " 4321" last character first, each
    // bit-reversed.
    std::vector<int> frame = {0xff, 0xc0, 0xc2};
    const std::string id = "  1234 ";
    for (auto c = id.rbegin(); c != id.rend(); ++c) frame.push_back(bit_reverse(uint8_t(*c)));
    t30_state t;
    t.reset();
    t.identification = str("local");
    for (const str& p : hdlc_frame(frame, 0)) EXPECT_TRUE(t.parse_packet(p));
    EXPECT_EQ(s(t.identification), "1234");
    EXPECT_TRUE(t.frame_octets.empty());
    // Another frame (DIS) leaves it.
    for (const str& p : hdlc_frame({0xff, 0xc8, 0x01, 0x00}, 2)) EXPECT_TRUE(t.parse_packet(p));
    EXPECT_EQ(s(t.identification), "1234");
    EXPECT_EQ(bit_reverse(0x01), 0x80);
    EXPECT_EQ(bit_reverse(0xc2), 0x43);
}

TEST_F(T38, PeerLatchedOnce) {
    const ip_port sdp_peer(parse_ip_adr(str("127.0.0.5")), 40000);
    const ip_port other_port(parse_ip_adr(str("127.0.0.5")), 40002);
    const ip_port stranger(parse_ip_adr(str("127.0.0.9")), 40000);
    const str signaling = parse_ip_adr(str("127.0.0.8"));
    const ip_port signaling_port(signaling, 40000);
    struct row {
        const char* name;
        ip_port sdp;  // what the SDP said
        std::vector<ip_port> sources;
        std::vector<int> at_ms;
        std::vector<bool> accepted;
        ip_port peer;  // afterwards
    };
    const row rows[] = {
        {"from the SDP address", sdp_peer, {sdp_peer, stranger, sdp_peer}, {0, 10, 20}, {true, false, true}, sdp_peer},
        {"another port of the SDP host, then the SDP's own port",
         sdp_peer,
         {other_port, sdp_peer, other_port},
         {0, 10, 600},
         {false, true, false},
         sdp_peer},
        {"another port of the SDP host as a NAT fallback, then the SDP's own port",
         sdp_peer,
         {other_port, other_port, other_port, sdp_peer, other_port},
         {0, 499, 500, 510, 520},
         {false, false, true, true, false},
         sdp_peer},
        {"a stranger first", sdp_peer, {stranger, sdp_peer, stranger}, {0, 10, 900}, {false, true, false}, sdp_peer},
        {"no SDP address: the SIP host as a fallback",
         ip_port(str(), 40000),
         {stranger, signaling_port, signaling_port, stranger},
         {0, 10, 510, 520},
         {false, false, true, false},
         signaling_port},
    };
    rtimestamp start = rtimestamp::current();
    for (const row& x : rows) {
        clear_log();
        t30_state t;
        t.reset();
        udp s4, s6;
        t38_set_peer(t, s4, s6, x.sdp);
        for (size_t i = 0; i < x.sources.size(); i++) {
            int q = int(i) + 1;
            rtimestamp at(start.value + x.at_ms[i] * 1000000LL);
            EXPECT_EQ(t38_receive(t, s4, s6, packet({0, q, 1, 0}), x.sources[i], signaling, true, at),
                      bool(x.accepted[i]))
                << x.name << " packet " << i;
        }
        EXPECT_EQ(s(t.peer.to_text()), s(x.peer.to_text())) << x.name;
        EXPECT_EQ(s(s4.get_destination().to_text()), s(x.peer.to_text())) << x.name;
        EXPECT_LE(count_logged("Receiving T.38 from"), 2) << x.name;
    }
    // Before the answer only the SDP's own address and port is taken.
    {
        t30_state t;
        t.reset();
        udp s4, s6;
        t38_set_peer(t, s4, s6, sdp_peer);
        EXPECT_FALSE(t38_receive(t, s4, s6, packet({0, 1, 1, 0}), other_port, signaling, false, start));
        EXPECT_FALSE(t38_receive(t, s4, s6, packet({0, 2, 1, 0}), other_port, signaling, false,
                                 rtimestamp(start.value + 900 * 1000000LL)));
        EXPECT_TRUE(t38_receive(t, s4, s6, packet({0, 3, 1, 0}), sdp_peer, signaling, false,
                                rtimestamp(start.value + 910 * 1000000LL)));
    }
    // A refused packet (empty primary) does not latch anything.
    t30_state t;
    t.reset();
    udp s4, s6;
    t38_set_peer(t, s4, s6, sdp_peer);
    EXPECT_FALSE(t38_receive(t, s4, s6, packet({0, 1, 0, 0, 0}), sdp_peer, signaling, true, start));
    EXPECT_FALSE(t.peer_latched);
}

// A loopback port the kernel handed out a moment ago: free, and none that
// another test may have reserved.
int pick_test_port() {
    udp probe;
    if (!probe.bind(0, parse_ip_adr(str("127.0.0.1")), false)) return 0;
    return probe.get_local_port();
}

TEST_F(T38, SocketsWithIpv4Fallback) {
    const str v4 = parse_ip_adr(str("127.0.0.1")), v6_absent = parse_ip_adr(str("2001:db8::7")),
              v4_absent = parse_ip_adr(str("192.0.2.7"));
    {
        udp s4, s6;
        EXPECT_TRUE(bind_t38_sockets(s4, s6, true, false, v4, v6_absent, pick_test_port, str("ef")));
        EXPECT_GE(s4.get_socket(), 0);
        EXPECT_LT(s6.get_socket(), 0);
        EXPECT_EQ(t38_local_port(s4, s6), s4.get_local_port());
        EXPECT_GT(t38_local_port(s4, s6), 0);
    }
    {
        // IPv6 enabled but not usable: the port goes on with IPv4.
        clear_log();
        udp s4, s6;
        EXPECT_TRUE(bind_t38_sockets(s4, s6, true, true, v4, v6_absent, pick_test_port, str()));
        EXPECT_GE(s4.get_socket(), 0);
        EXPECT_LT(s6.get_socket(), 0);
        EXPECT_EQ(count_logged("Could not allocate T38 port!"), 0);
    }
    {
        clear_log();
        udp s4, s6;
        EXPECT_FALSE(bind_t38_sockets(s4, s6, true, false, v4_absent, v6_absent, pick_test_port, str()));
        EXPECT_LT(s4.get_socket(), 0);
        EXPECT_EQ(t38_local_port(s4, s6), 0);
        EXPECT_EQ(count_logged("1 Could not allocate T38 port!"), 1);
    }
}

TEST_F(T38, SessionVersionsAndIdentification) {
    const std::pair<const char*, const char*> rows[] = {
        {"1", "2"}, {"9", "10"}, {"1999", "2000"}, {"", "1"}, {"4294967295", "4294967296"}};
    for (auto [before, after] : rows) EXPECT_EQ(s(next_session_version(str(before))), after) << before;
    EXPECT_EQ(s(t38_identification(str("100"), str("pbx.example"))), "100");
    EXPECT_EQ(s(t38_identification(str(), str("pbx.example"))), "pbx.example");
}

const char* offer_text =
    "v=0\r\no=- 1 7 IN IP4 127.0.0.5\r\ns=-\r\nc=IN IP4 127.0.0.5\r\nt=0 0\r\n"
    "m=audio 40010 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n"
    "m=image 40000 udptl t38\r\na=T38FaxVersion:0\r\na=T38MaxBitRate:9600\r\n"
    "m=video 40020 RTP/AVP 96\r\n";

TEST_F(T38, AnswerKeepsTheOfferedLines) {
    sdp offer{str(offer_text)};
    sdp local;
    local.session_version = str("41");
    ip_port peer;
    ASSERT_TRUE(write_t38_answer(local, offer, 52000, peer));
    EXPECT_EQ(s(local.session_version), "42");
    ASSERT_EQ(local.media.size(), 3u);
    EXPECT_EQ(s(local.media[0].media), "audio");
    EXPECT_EQ(s(local.media[0].port), "0");
    EXPECT_EQ(s(local.media[2].media), "video");
    EXPECT_EQ(s(local.media[2].port), "0");
    std::string text = s(local.text(false));
    const char* image =
        "m=image 52000 udptl t38\r\na=T38FaxVersion:0\r\na=T38MaxBitRate:14400\r\n"
        "a=T38FaxRateManagement:transferredTCF\r\na=T38FaxUdpEC:t38UDPRedundancy\r\n";
    EXPECT_NE(text.find(image), std::string::npos) << text;
    EXPECT_LT(text.find("m=audio 0 RTP/AVP 0\r\n"), text.find("m=image"));
    EXPECT_GT(text.find("m=video 0 RTP/AVP 96\r\n"), text.find("m=image"));
    EXPECT_EQ(s(peer.to_text()), "127.0.0.5:40000");

    // The image line's own c= line wins over the session's.
    sdp own_c{
        str("v=0\r\no=- 1 1 IN IP4 127.0.0.5\r\ns=-\r\nc=IN IP4 127.0.0.5\r\nt=0 0\r\n"
            "m=image 40004 udptl t38\r\nc=IN IP4 127.0.0.6\r\n")};
    EXPECT_EQ(s(t38_remote_of(own_c).to_text()), "127.0.0.6:40004");
    sdp local2;
    ASSERT_TRUE(write_t38_answer(local2, own_c, 52002, peer));
    EXPECT_EQ(s(peer.to_text()), "127.0.0.6:40004");
    EXPECT_EQ(s(local2.text(false)).find("127.0.0.6"), std::string::npos);  // not echoed back

    // No port bound, or nothing to answer: false and the SDP unchanged.
    sdp untouched;
    untouched.session_version = str("5");
    EXPECT_FALSE(write_t38_answer(untouched, offer, 0, peer));
    EXPECT_FALSE(
        write_t38_answer(untouched, sdp(str("v=0\r\nc=IN IP4 1.2.3.4\r\nm=audio 4 RTP/AVP 0\r\n")), 52000, peer));
    EXPECT_FALSE(write_t38_answer(
        untouched, sdp(str("v=0\r\nc=IN IP4 1.2.3.4\r\nm=image 0 udptl t38\r\nm=audio 4 RTP/AVP 0\r\n")), 52000, peer));
    EXPECT_EQ(s(untouched.session_version), "5");
    EXPECT_TRUE(untouched.media.empty());

    // Our offer: the T.38 line alone.
    sdp mine;
    mine.session_version = str("9");
    mine.media.push_back(offer.media[0]);
    write_t38_offer(mine, 52004);
    EXPECT_EQ(s(mine.session_version), "10");
    ASSERT_EQ(mine.media.size(), 1u);
    EXPECT_EQ(s(mine.media[0].port), "52004");
    EXPECT_EQ(mine.media[0].attributes.size(), 4u);
}

}  // namespace
