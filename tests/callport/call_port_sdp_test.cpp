// The call-port table, the preparation and release of a port with its RTP
// sockets, the audio lines of the SDP it sends, the taking over of a
// received SDP (codec, packet time, RTCP address, hold, SRTP keys) and the
// route sets, Contact and trunk binding of its dialogs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "callport/call_port.h"
#include "callport/call_port_dialog.h"
#include "callport/call_port_engine.h"
#include "callport/call_port_media.h"
#include "callport/call_port_routes.h"
#include "callport/call_port_sdp.h"
#include "callport/call_ports.h"
#include "callport/port_dialog_setup_handlers.h"
#include "core/side_locks.h"
#include "media/codecs.h"
#include "net/interfaces.h"
#include "registrar/reg_in.h"
#include "registrar/trunk.h"
#include "settings/settings_registry.h"
#include "sip/sip_transaction.h"
#include "tests/bus/bus_texts.h"
#include "tests/log_capture.h"

namespace {

// The RTP range of this test program, read once like the server reads it:
// below the kernel's ephemeral ports, which a client socket anywhere on the
// machine may be handed, and below the integration tests' ports (from
// 20000), and apart for each process, so that the tests of two builds on
// one machine do not take each other's ports.
const int range_begin = 10000 + static_cast<int>(getpid() % 250) * 40, range_end = range_begin + 19;

bool fd_is_open(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

class CallPortTest : public logging_test {
protected:
    void SetUp() override {
        logging_test::SetUp();
        srv_run_mutex.lock("CallPortTest", __LINE__);
        assign_setting_defaults();
        ctrl_write_setting(setting::port_begin, str(range_begin, 0));
        ctrl_write_setting(setting::port_end, str(range_end, 0));
        ctrl_write_setting(setting::log_sip_routing, str("true"));
        forget_routing_log_setting();  // an earlier test may have read it "false"
        system_ipv4 = true;
        system_ipv6 = false;
        init_codecs();
        allocate_call_ports();
        release_all();
        clear_bus_queues();
    }
    void TearDown() override {
        release_all();
        clear_bus_queues();
        srvtrunks.clear();
        reg_ins.clear();
        srv_run_mutex.unlock("CallPortTest", __LINE__);
        logging_test::TearDown();
    }
    static void release_all() {
        for (int i = 0; i < call_port_count; i++) erase_call_port(i);
        call_port_map.clear();
    }
    // A port taken and prepared as the SIP stack does for a new INVITE.
    static call_port& prepared(const char* call_id, const char* tag = "own") {
        int n = allocate_call_port(str(call_id), str(tag));
        EXPECT_GE(n, 0);
        init_for_call(n, str(call_id));
        return call_ports[n];
    }
    static std::vector<std::string> audio_attributes(const call_port& port) {
        std::vector<std::string> out;
        // What is printed: the attribute lines, the direction line last
        // among them (the printer leaves the direction member out).
        for (const str& a : port.local_sdp.media.at(0).attributes) out.push_back(s(a));
        EXPECT_TRUE(!out.empty() && out.back() == s(port.local_sdp.media.at(0).direction));
        return out;
    }
};

TEST(RtpPortRange, EvenPortsNeverBelowTheRange) {
    struct row {
        int lowest, highest;
        std::set<int> ports;
    } rows[] = {
        {600, 602, {600}},      {601, 603, {602}},  // an odd start never hands out the port below it
        {601, 605, {602, 604}}, {600, 605, {600, 602, 604}},
        {601, 602, {}},  // no even port whose RTCP port fits
        {60000, 50000, {}},     {0, 100, {}},
    };
    for (const row& r : rows) {
        std::set<int> seen;
        for (uint32_t random = 0; random < 40; random++) {
            int p = pick_even_port(r.lowest, r.highest, random * 7919u);
            if (p >= 0) seen.insert(p);
        }
        EXPECT_EQ(seen, r.ports) << r.lowest << ".." << r.highest;
    }
}

TEST_F(CallPortTest, TableHandsOutPortsInTurnAndFindsThemByTheirTags) {
    std::set<int> numbers;
    for (int i = 0; i < call_port_count; i++) {
        int n = allocate_call_port(str(("call-" + std::to_string(i)).c_str()), str("t"));
        ASSERT_GE(n, 0);
        numbers.insert(n);
    }
    EXPECT_EQ(numbers.size(), 512u);
    EXPECT_EQ(call_port_map_size(), 512);
    EXPECT_EQ(allocate_call_port(str("one-more"), str("t")), -1) << "all 512 in use";
    EXPECT_EQ(call_port_map_size(), 512);

    // Two released ports come back in turn from the cursor on.
    int a = call_port_map.find("call-300")->second, b = call_port_map.find("call-100")->second;
    erase_call_port(a);
    erase_call_port(b);
    EXPECT_EQ(call_port_map_size(), 510);
    int first = allocate_call_port(str("loop"), str("x1"));
    int second = allocate_call_port(str("loop"), str("x2"));
    EXPECT_EQ(std::set<int>({first, second}), std::set<int>({a, b}));
    EXPECT_NE(first, second);

    // Two ports of one Call-ID (a call looping back in): each by its own tags.
    call_ports[first].remote_tag = str("r1");
    call_ports[second].remote_tag = str("r2");
    EXPECT_EQ(find_port(str("loop"), str("x1"), str()), first);
    EXPECT_EQ(find_port(str("loop"), str("x2"), str()), second);
    EXPECT_EQ(find_port(str("loop"), str(), str("r2")), second);
    EXPECT_EQ(find_port(str("loop"), str(), str()), -1);
    EXPECT_EQ(find_port(str("loop"), str("x3"), str("r3")), -1);
    EXPECT_EQ(find_port(str("nothing"), str("x1"), str()), -1);

    // Release: the map entry, the dialog's CSeq state and DialogEND once.
    EXPECT_EQ(dialog_cseqs.count(dialog_cseq_key(str("loop"), str("x1"))), 1u);
    clear_bus_queues();
    release_call_port(first);
    EXPECT_EQ(find_port(str("loop"), str("x1"), str()), -1);
    EXPECT_EQ(find_port(str("loop"), str("x2"), str()), second);
    EXPECT_EQ(dialog_cseqs.count(dialog_cseq_key(str("loop"), str("x1"))), 0u);
    EXPECT_EQ(posted_with("<sns:DialogEND>").size(), 1u);
    EXPECT_TRUE(call_ports[first].is_free());
}

TEST_F(CallPortTest, PreparationOpensAFreshPairAndReleaseClosesIt) {
    call_port& p = prepared("prep-1");
    ASSERT_EQ(p.local_sdp.media.size(), 1u);
    const m_line& audio = p.local_sdp.media[0];
    EXPECT_EQ(s(audio.media), "audio");
    EXPECT_EQ(s(audio.protocol), "RTP/AVP");
    EXPECT_EQ(s(audio.direction), "a=sendrecv");
    int rtp = p.rtp4.get_local_port();
    EXPECT_EQ(audio.port.to_int(), rtp);
    EXPECT_EQ(rtp % 2, 0);
    EXPECT_GE(rtp, range_begin);
    EXPECT_LE(rtp + 1, range_end);
    EXPECT_EQ(p.rtcp4.get_local_port(), rtp + 1);
    EXPECT_TRUE(p.media4);
    EXPECT_FALSE(p.media6);
    EXPECT_LT(p.rtp6.get_socket(), 0) << "IPv6 is off";
    EXPECT_EQ(p.local_key.length(), 30);
    EXPECT_EQ(s(p.crypto_suite), "AES_CM_128_HMAC_SHA1_32");
    EXPECT_EQ(p.ssrc.length(), 4);
    // The offer's key is drawn; its cipher state waits for SRTP packets.
    EXPECT_FALSE(p.srtp_out.keyed);
    EXPECT_EQ(p.srtp_out.tag_length, 4);
    EXPECT_EQ(s(p.local_sdp.origin_address), "{x-pre-adrs}");
    EXPECT_EQ(s(p.own_contact.text()), "sip:{x-pre-adr}:{x-pre-port};transport={x-pre-trans}");

    // Every preparation draws anew.
    std::set<std::string> keys, ssrcs;
    std::set<int> sequences, stamps;
    for (int i = 0; i < 8; i++) {
        init_for_call(p.index, str("prep-1"));
        keys.insert(s(p.local_key));
        ssrcs.insert(s(p.ssrc));
        sequences.insert(p.rtp_sequence);
        stamps.insert(p.rtp_timestamp);
        EXPECT_GE(p.rtp_sequence, 16384);
        EXPECT_LE(p.rtp_sequence, 49151);
        EXPECT_EQ(p.rtp_timestamp % 80, 0);
        EXPECT_EQ(p.rtp4.get_local_port() % 2, 0);
    }
    EXPECT_EQ(keys.size(), 8u);
    EXPECT_EQ(ssrcs.size(), 8u);
    EXPECT_GT(sequences.size(), 6u);
    EXPECT_GT(stamps.size(), 6u);

    // A second port gets a pair of its own; releasing closes both sockets.
    call_port& q = prepared("prep-2");
    EXPECT_NE(q.rtp4.get_local_port(), p.rtp4.get_local_port());
    int fds[] = {p.rtp4.get_socket(), p.rtcp4.get_socket()};
    for (int fd : fds) EXPECT_TRUE(fd_is_open(fd));
    erase_call_port(p.index);
    for (int fd : fds) EXPECT_FALSE(fd_is_open(fd));
    EXPECT_TRUE(p.local_key.empty());
    EXPECT_TRUE(p.local_sdp.media.empty());
}

TEST_F(CallPortTest, AnIncomingPortOpensItsPairOnlyWhenAsked) {
    // A previous call of the port leaves its pair behind for the next one.
    call_port& p = prepared("earlier");
    int earlier[] = {p.rtp4.get_socket(), p.rtcp4.get_socket()};
    init_for_call(p.index, str("deferred"), false);
    for (int fd : earlier) EXPECT_FALSE(fd_is_open(fd));
    EXPECT_TRUE(p.media_deferred);
    EXPECT_FALSE(p.media4 || p.media6);
    EXPECT_LT(p.rtp4.get_socket(), 0);
    EXPECT_LT(p.rtcp4.get_socket(), 0);
    ASSERT_EQ(p.local_sdp.media.size(), 1u);
    EXPECT_EQ(s(p.local_sdp.media[0].port), "0");
    EXPECT_EQ(p.local_key.length(), 30) << "the rest of the preparation is done";

    open_deferred_media(p);
    EXPECT_FALSE(p.media_deferred);
    EXPECT_TRUE(p.media4);
    int port = p.rtp4.get_local_port();
    EXPECT_EQ(port % 2, 0);
    EXPECT_GE(port, range_begin);
    EXPECT_EQ(p.rtcp4.get_local_port(), port + 1);
    EXPECT_EQ(p.local_sdp.media[0].port.to_int(), port);
    // Asked again (a replayed INVITE), the port keeps its pair.
    int fd = p.rtp4.get_socket();
    open_deferred_media(p);
    EXPECT_EQ(p.rtp4.get_socket(), fd);
    EXPECT_EQ(p.rtp4.get_local_port(), port);

    // A port prepared with its pair has nothing left to open.
    call_port& q = prepared("at-once");
    EXPECT_FALSE(q.media_deferred);
    int q_fd = q.rtp4.get_socket();
    open_deferred_media(q);
    EXPECT_EQ(q.rtp4.get_socket(), q_fd);
    erase_call_port(p.index);
    EXPECT_FALSE(fd_is_open(fd));
    EXPECT_FALSE(p.media_deferred);
}

TEST_F(CallPortTest, FailingIpv6BindsFallBackToIpv4) {
    // Every IPv6 port of the range is taken; IPv4 ones are free.
    std::vector<udp> taken(range_end - range_begin + 1);
    const str any6(static_cast<const void*>("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"), 16);
    bool have_ipv6 = false;
    for (int i = 0; i <= range_end - range_begin; i++)
        have_ipv6 = taken[static_cast<size_t>(i)].bind(range_begin + i, any6, false) || have_ipv6;
    system_ipv6 = true;
    call_port& p = prepared("v6-fails");
    EXPECT_TRUE(p.media4);
    EXPECT_FALSE(p.media6);
    EXPECT_GT(p.rtp4.get_local_port(), 0);
    EXPECT_EQ(p.local_sdp.media[0].port.to_int(), p.rtp4.get_local_port());
    if (have_ipv6) {
        EXPECT_EQ(count_logged("IPv6 media ports cannot be bound, using IPv4"), 1) << log_text();
    }
}

TEST_F(CallPortTest, AudioLinesOfTheSdpSent) {
    // Every coded codec, in the order of codec_preference's default.
    const std::vector<std::string> codecs = {
        "a=rtpmap:0 pcmu/8000", "a=rtpmap:8 pcma/8000",    "a=rtpmap:9 g722/8000", "a=rtpmap:18 g729/8000",
        "a=fmtp:18 annexb=no",  "a=rtpmap:2 g726-32/8000", "a=rtpmap:3 gsm/8000",  "a=rtpmap:101 telephone-event/8000",
        "a=fmtp:101 0-16"};
    auto with = [&](std::vector<std::string> tail) {
        std::vector<std::string> all = codecs;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    struct row {
        const char* name;
        const char* remote;  // the peer's SDP, empty for none
        const char* always_send_ptime;
        bool secure;
        bool crypto;                     // an a=crypto line comes first
        std::vector<std::string> lines;  // after it
    } rows[] = {
        {"offer", "", "false", false, true, with({"a=rtcp-xr:rcvr-rtt=all voip-metrics", "a=sendrecv"})},
        {"ptime by setting", "", "true", false, true,
         with({"a=ptime:20", "a=rtcp-xr:rcvr-rtt=all voip-metrics", "a=sendrecv"})},
        {"secure offer", "", "false", true, true, with({"a=rtcp-xr:rcvr-rtt=all voip-metrics", "a=sendrecv"})},
        {"the peer's payload types and ptime, held by the peer",
         "v=0\r\nc=IN IP4 192.0.2.1\r\nm=audio 4000 RTP/AVP 8 96\r\na=rtpmap:96 telephone-event/8000\r\n"
         "a=ptime:30\r\na=sendonly\r\n",
         "false",
         false,
         false,
         {"a=rtpmap:0 pcmu/8000", "a=rtpmap:8 pcma/8000", "a=rtpmap:9 g722/8000", "a=rtpmap:18 g729/8000",
          "a=fmtp:18 annexb=no", "a=rtpmap:2 g726-32/8000", "a=rtpmap:3 gsm/8000", "a=rtpmap:96 telephone-event/8000",
          "a=fmtp:96 0-16", "a=ptime:30", "a=rtcp-xr:rcvr-rtt=all voip-metrics", "a=recvonly"}},
        {"inactive", "v=0\r\nc=IN IP4 192.0.2.1\r\nm=audio 4000 RTP/AVP 0\r\na=inactive\r\n", "false", false, false,
         with({"a=rtcp-xr:rcvr-rtt=all voip-metrics", "a=inactive"})},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ctrl_write_setting(setting::always_send_ptime, str(r.always_send_ptime));
        call_port& p = prepared(r.name);
        if (r.secure) set_secure_media(p.index, true);
        if (*r.remote) process_sdp(p, sdp(str(r.remote)), false);
        write_audio_lines(p);
        std::vector<std::string> got = audio_attributes(p);
        ASSERT_FALSE(got.empty());
        const std::string crypto = "a=crypto:1 AES_CM_128_HMAC_SHA1_32 inline:";
        if (r.crypto) {
            // A prepared port holds a key, so the line is there even for
            // plain RTP; it only leaves the system over TLS.
            EXPECT_EQ(got[0].rfind(crypto, 0), 0u) << got[0];
            EXPECT_EQ(got[0].size(), crypto.size() + 40);
            got.erase(got.begin());
        }
        EXPECT_EQ(s(p.local_sdp.media[0].protocol), r.secure ? "RTP/SAVP" : "RTP/AVP");
        EXPECT_EQ(got, r.lines);
        std::string plain = s(p.local_sdp.text(false)), tls = s(p.local_sdp.text(true));
        EXPECT_EQ(plain.find("a=crypto"), std::string::npos) << plain;
        EXPECT_EQ(tls.find("a=crypto") != std::string::npos, r.crypto);
        erase_call_port(p.index);
    }

    // In a message: the key only over TLS, the addresses filled in.
    {
        call_port& p = prepared("printed");
        write_audio_lines(p);
        sip_message invite(m_invite, name_addr(str("<sip:a@127.0.0.1>")), name_addr(str("<sip:b@127.0.0.1>")),
                           str("printed"), m_invite);
        invite.request_uri = sip_uri(str("sip:b@127.0.0.1"));
        invite.content_type = str("application/sdp");
        invite.sdp_bodies.push_back(p.local_sdp);
        ip_port to(parse_ip_adr(str("127.0.0.1")), 5060);
        std::string udp_text = s(invite.print(to, 1)), tls_text = s(invite.print(to, 3));
        EXPECT_EQ(udp_text.find("a=crypto"), std::string::npos) << udp_text;
        EXPECT_NE(tls_text.find("a=crypto:1 AES_CM_128_HMAC_SHA1_32 inline:"), std::string::npos) << tls_text;
        std::string media = "m=audio " + std::to_string(p.rtp4.get_local_port()) + " RTP/AVP 0 8 9 18 2 3 101\r\n";
        EXPECT_NE(udp_text.find(media), std::string::npos) << udp_text;
        EXPECT_NE(udp_text.find("\r\nc=IN IP4 127.0.0.1\r\n"), std::string::npos) << udp_text;
        EXPECT_NE(udp_text.find("\r\na=sendrecv\r\n"), std::string::npos) << "the direction is printed: " << udp_text;
        EXPECT_EQ(udp_text.find("{x-pre"), std::string::npos) << udp_text;
        erase_call_port(p.index);
    }

    // Two XR flags make one line; a key emptied by a keyless SDP is gone
    // from every later SDP.
    ctrl_write_setting(setting::rtcp_loss_rle, str("true"));
    ctrl_write_setting(setting::rtcp_rcvr_rtt, str("false"));
    call_port& p = prepared("xr");
    process_sdp(p, sdp(str("v=0\r\nc=IN IP4 192.0.2.1\r\nm=audio 4000 RTP/AVP 0\r\n")), false);
    write_audio_lines(p);
    std::vector<std::string> got = audio_attributes(p);
    EXPECT_EQ(got, with({"a=rtcp-xr:pkt-loss-rle voip-metrics", "a=sendrecv"}));
}

TEST_F(CallPortTest, ReceivedSdpCodecPtimeRtcpAndHold) {
    // An answer to our offer: its first known format is what we send.
    call_port& p = prepared("answer");
    p.offer_state = 3;
    clear_bus_queues();
    ASSERT_TRUE(process_sdp(
        p,
        sdp(str("v=0\r\nc=IN IP4 192.0.2.1\r\nm=audio 4000 RTP/AVP 8 0 101\r\na=rtpmap:101 telephone-event/8000\r\n")),
        false));
    EXPECT_EQ(p.offer_state, 2);
    EXPECT_EQ(p.send_codec, codec_alaw);
    std::vector<std::string> codec_posts = posted_with("<sns:RtpSendCodec>");
    ASSERT_EQ(codec_posts.size(), 1u);
    EXPECT_NE(codec_posts[0].find("<Codec>pcma/8000</Codec>"), std::string::npos) << codec_posts[0];
    EXPECT_EQ(p.peer_codecs.preference, (std::vector<int>{codec_alaw, codec_ulaw, codec_dtmf}));
    EXPECT_EQ(s(p.remote_media.to_text()), "192.0.2.1:4000");
    EXPECT_EQ(s(p.rtcp_destination.to_text()), "192.0.2.1:4001");
    EXPECT_EQ(s(p.rtp4.get_destination().to_text()), "192.0.2.1:4000");
    EXPECT_FALSE(p.inband_dtmf) << "the peer sends telephone events";

    // A codec known only by its name is never chosen (it would be coded as
    // noise): the first coded one the answer lists is.
    {
        call_port& q = prepared("answer-opus");
        q.offer_state = 3;
        ASSERT_TRUE(process_sdp(q,
                                sdp(str("v=0\r\nc=IN IP4 192.0.2.1\r\nm=audio 4002 RTP/AVP 96 9\r\n"
                                        "a=rtpmap:96 opus/48000/2\r\n")),
                                false));
        EXPECT_EQ(q.send_codec, codec_g722);
        erase_call_port(q.index);
    }

    struct row {
        const char* name;
        const char* media;  // the lines from m= on
        int packet_ms;
        const char* remote_ptime;
        const char* rtcp;
        const char* log;
    } rows[] = {
        {"ptime 30", "m=audio 5000 RTP/AVP 0\r\na=ptime:30\r\n", 30, "30", "192.0.2.1:5001",
         "7 Set packet length to 30"},
        {"ptime 25", "m=audio 5000 RTP/AVP 0\r\na=ptime:25\r\n", 20, "", "192.0.2.1:5001", "4 Cannot process ptime 25"},
        {"rtcp port", "m=audio 5000 RTP/AVP 0\r\na=rtcp:5005\r\n", 20, "", "192.0.2.1:5005", ""},
        {"rtcp address", "m=audio 5000 RTP/AVP 0\r\na=rtcp:5007 IN IP4 198.51.100.2\r\n", 20, "", "198.51.100.2:5007",
         ""},
        {"media c= line", "m=audio 5000 RTP/AVP 0\r\nc=IN IP4 203.0.113.5\r\n", 20, "", "203.0.113.5:5001", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        clear_log();
        call_port& q = prepared(r.name);
        process_sdp(q, sdp(str("v=0\r\nc=IN IP4 192.0.2.1\r\n") + str(r.media)), false);
        EXPECT_EQ(q.packet_ms, r.packet_ms);
        EXPECT_EQ(s(q.remote_ptime), r.remote_ptime);
        EXPECT_EQ(s(q.rtcp_destination.to_text()), r.rtcp);
        if (*r.log) {
            EXPECT_TRUE(was_logged(r.log)) << log_text();
        }
        EXPECT_TRUE(q.inband_dtmf) << "no telephone-event offered";
        erase_call_port(q.index);
    }

    // An offer to 0.0.0.0 is a hold: answered recvonly.
    call_port& h = prepared("hold");
    process_sdp(h, sdp(str("v=0\r\nc=IN IP4 0.0.0.0\r\nm=audio 5000 RTP/AVP 0\r\n")), false);
    write_audio_lines(h);
    EXPECT_EQ(s(h.local_sdp.media[0].direction), "a=recvonly");

    // A DTMF mode of "false" turns in-band detection off.
    call_port& d = prepared("dtmf-off");
    port_dialog(d.index).dtmf_mode = str("false");
    process_sdp(d, sdp(str("v=0\r\nc=IN IP4 192.0.2.1\r\nm=audio 5000 RTP/AVP 0\r\n")), false);
    EXPECT_FALSE(d.inband_dtmf);
}

TEST_F(CallPortTest, SrtpKeysOnlyOverTlsAndOnlyAuthenticatedSuites) {
    const char* key80 = "WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz";  // 30 bytes
    const str two_suites = str("v=0\r\nc=IN IP4 192.0.2.1\r\nm=audio 5000 RTP/SAVP 0\r\n"
                               "a=crypto:1 AES_CM_128_HMAC_SHA1_0 inline:") +
                           str(key80) + str("\r\na=crypto:2 AES_CM_128_HMAC_SHA1_80 inline:") + str(key80) +
                           str("|2^20|1:32\r\n");
    call_port& p = prepared("keys");
    ASSERT_TRUE(process_sdp(p, sdp(two_suites), true));
    EXPECT_EQ(s(p.crypto_suite), "AES_CM_128_HMAC_SHA1_80");
    EXPECT_EQ(p.crypto_tag, 2);
    EXPECT_EQ(p.remote_key.length(), 30);
    EXPECT_EQ(p.srtp_in.tag_length, 10);
    EXPECT_EQ(p.srtp_out.tag_length, 10);
    EXPECT_EQ(s(p.transport), "RTP/SAVP");
    EXPECT_EQ(p.local_key.length(), 30);
    // The same key again does not rekey the receiving context.
    p.srtp_in.roc = 5;
    process_sdp(p, sdp(two_suites), true);
    EXPECT_EQ(p.srtp_in.roc, 5u);

    struct row {
        const char* name;
        const char* crypto;
        bool tls;
    } refused[] = {
        {"not over TLS", "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:", false},
        {"no authentication", "a=crypto:1 AES_CM_128_HMAC_SHA1_0 inline:", true},
        {"unknown suite", "a=crypto:1 F8_128_HMAC_SHA1_80 inline:", true},
        {"short key", "a=crypto:1 AES_CM_128_HMAC_SHA1_32 inline:c2hvcnQ=", true},
    };
    for (const row& r : refused) {
        SCOPED_TRACE(r.name);
        std::string crypto = r.crypto;
        if (crypto.back() == ':') crypto += key80;
        const str text =
            str("v=0\r\nc=IN IP4 192.0.2.1\r\nm=audio 5000 RTP/SAVP 0\r\n") + str(crypto.c_str()) + str("\r\n");
        // A plain port sends plain RTP to such a peer.
        call_port& plain = prepared(r.name);
        EXPECT_TRUE(process_sdp(plain, sdp(text), r.tls));
        EXPECT_TRUE(plain.remote_key.empty());
        EXPECT_TRUE(plain.local_key.empty());
        write_audio_lines(plain);
        EXPECT_EQ(s(plain.local_sdp.text(true)).find("a=crypto"), std::string::npos);
        // A port that must use SRTP refuses it.
        call_port& secure = prepared("secure");
        set_secure_media(secure.index, true);
        EXPECT_FALSE(process_sdp(secure, sdp(text), r.tls));
        erase_call_port(plain.index);
        erase_call_port(secure.index);
    }
}

TEST_F(CallPortTest, TheSdpHelpersOfAPassedOnDescription) {
    struct kind_row {
        const char* line;
        int kind;
    } kinds[] = {
        {"m=image 6000 udptl t38", 1},     {"m=video 7000 RTP/AVP 96", 2}, {"m=video 7000 RTP/SAVP 96", 2},
        {"m=audio 5000 RTP/AVP 0", 0},     {"m=image 6000 tcp t38", 0},    {"m=video 7000 udptl t38", 0},
        {"m=application 9 TCP/BFCP *", 0},
    };
    for (const kind_row& r : kinds) {
        sdp body(str("v=0\r\n") + str(r.line) + str("\r\n"));
        ASSERT_EQ(body.media.size(), 1u) << r.line;
        EXPECT_EQ(m_line_kind(body.media[0]), r.kind) << r.line;
    }

    // The last "c" line names the address; without one it stays.
    str address = parse_ip_adr(str("192.0.2.1"));
    sdp_connection_address(address, {str("a=sendrecv"), str("b=AS:64")});
    EXPECT_EQ(s(ip_adr_to_text(address, false)), "192.0.2.1");
    sdp_connection_address(address,
                           {str("c=IN IP4 192.0.2.2"), str("a=rtpmap:96 H264/90000"), str("c=IN IP6 2001:db8::7")});
    EXPECT_EQ(address.length(), 16);
    sdp_connection_address(address, {str("c=IN IP4 192.0.2.3")});
    EXPECT_EQ(s(ip_adr_to_text(address, false)), "192.0.2.3");

    // The addresses of the description become the text given, a media
    // section's own "c" line with the address type left to the sender.
    sdp body(
        str("v=0\r\no=phone 1 2 IN IP4 192.0.2.1\r\ns=-\r\nc=IN IP4 192.0.2.1\r\nt=0 0\r\n"
            "m=audio 5000 RTP/AVP 0\r\nm=video 7000 RTP/AVP 96\r\nc=IN IP4 192.0.2.5\r\na=rtpmap:96 H264/90000\r\n"));
    body.set_connection_address(str("{x-pre-adrs}"));
    EXPECT_EQ(s(body.text(false)),
              "v=0\r\no=phone 1 2 IN {x-pre-ipv} {x-pre-adrs}\r\ns=-\r\nc=IN {x-pre-ipv} {x-pre-adrs}\r\nt=0 0\r\n"
              "m=audio 5000 RTP/AVP 0\r\nm=video 7000 RTP/AVP 96\r\nc=IN {x-pre-ipv} {x-pre-adrs}\r\n"
              "a=rtpmap:96 H264/90000\r\n");
}

TEST_F(CallPortTest, AVideoHoldIsPassedOnWithItsDirection) {
    call_port& a = prepared("video-a");
    call_port& b = prepared("video-b");
    EXPECT_TRUE(s(relayed_sdp(a).text(false)).find("m=") == std::string::npos) << "nobody to pass it on to";
    add_rtp_destination(a.index, b.index);
    add_rtp_destination(b.index, a.index);
    b.remote_media = ip_port(parse_ip_adr(str("192.0.2.8")), 6000);
    // A video phone holds the call: audio and video, both sendonly.
    const str hold(
        "v=0\r\no=phone 5 6 IN IP4 192.0.2.5\r\ns=call\r\nc=IN IP4 192.0.2.5\r\nt=0 0\r\na=sendonly\r\n"
        "m=audio 5000 RTP/AVP 0\r\nm=video 7000 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n");
    ASSERT_TRUE(process_sdp(a, sdp(hold), false));
    EXPECT_EQ(port_media(a.index).relay_state, 2);
    EXPECT_EQ(port_media(b.index).relay_state, 2);
    ASSERT_EQ(a.relays.size(), 1u) << "only the video line gets a relay";
    EXPECT_EQ(s(a.relays.begin()->second.destination.to_text()), "192.0.2.5:7000");
    ASSERT_EQ(b.relays.size(), 1u);
    str before = b.local_sdp.session_version;
    sdp relayed = relayed_sdp(b);
    EXPECT_EQ(s(b.local_sdp.session_version), std::to_string(before.to_int() + 1));
    std::string text = s(relayed.text(false));
    EXPECT_NE(text.find("o=- " + s(b.local_sdp.session_id) + " " + s(b.local_sdp.session_version) + " IN "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\r\ns=-\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("m=audio 5000 RTP/AVP 0\r\na=sendonly\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("m=video " + std::to_string(b.relays.begin()->second.socket.get_local_port()) +
                        " RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=sendonly\r\n"),
              std::string::npos)
        << text;
    EXPECT_TRUE(a.remote_media.is_empty()) << "a passed-on SDP is not taken as the peer's audio";
}

TEST_F(CallPortTest, RelaySocketsFollowTheFamilyOfTheirPeers) {
    const str any6(static_cast<const void*>("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"), 16);
    udp probe;
    if (!probe.bind(0, any6, false)) GTEST_SKIP() << "no IPv6 on this host";
    probe.close();
    system_ipv6 = true;
    call_port& a = prepared("relay-a");
    call_port& b = prepared("relay-b");
    add_rtp_destination(a.index, b.index);
    b.remote_media = ip_port(parse_ip_adr(str("192.0.2.8")), 6000);
    // Video from an IPv6 peer of a goes through to b, whose peer is IPv4.
    ASSERT_TRUE(process_sdp(a, sdp(str("v=0\r\nc=IN IP6 2001:db8::5\r\nm=video 7000 RTP/AVP 96\r\n")), false));
    ASSERT_EQ(a.relays.size(), 1u);
    const relay_entry& own = a.relays.begin()->second;
    EXPECT_EQ(s(own.destination.to_text()), "[2001:db8::5]:7000");
    EXPECT_EQ(own.socket.get_local_address().length(), 16) << "IPv6 peer, IPv6 socket";
    ASSERT_EQ(b.relays.size(), 1u);
    udp theirs = b.relays.begin()->second.socket;
    EXPECT_EQ(theirs.get_local_address().length(), 4) << "IPv4 peer, IPv4 socket";
    // What b passes on to its peer: the description a keeps of its peer's.
    const sdp& relayed = port_media(a.index).relay_sdp;
    ASSERT_EQ(relayed.media.size(), 1u);
    EXPECT_EQ(relayed.media[0].port.to_int(), theirs.get_local_port());
    EXPECT_EQ(s(relayed.connection_address), "{x-pre-adrs}");
    EXPECT_EQ(port_media(b.index).relay_state, 2);
    EXPECT_TRUE(a.remote_media.is_empty()) << "a relayed SDP is not taken as the peer's audio";
    // Release closes the relay sockets too.
    int fd = own.socket.get_socket();
    EXPECT_TRUE(fd_is_open(fd));
    erase_call_port(a.index);
    EXPECT_FALSE(fd_is_open(fd));
}

TEST_F(CallPortTest, MediaTimeOutEndsASilentCallOnly) {
    ctrl_write_setting(setting::timeout_connected, str("5"));
    call_port& silent = prepared("silent");
    EXPECT_EQ(port_media(silent.index).rtp_timeout, 10) << "at least 10 s";
    EXPECT_TRUE(silent.media_timer.is_active());
    call_port& talking = prepared("talking");
    talking.last_media = rtimestamp::current();
    clear_bus_queues();
    // A time-out of an earlier call of the port does nothing.
    call_port_media_timeout(str(silent.index, 0), str("earlier-call"), str());
    EXPECT_FALSE(silent.is_free());
    call_port_media_timeout(str(talking.index, 0), talking.call_id, str());
    EXPECT_FALSE(talking.is_free());
    EXPECT_TRUE(talking.media_timer.is_active()) << "armed again for the rest";
    int fd = silent.rtp4.get_socket();
    call_port_media_timeout(str(silent.index, 0), silent.call_id, str());
    EXPECT_TRUE(silent.is_free());
    EXPECT_FALSE(fd_is_open(fd));
    std::vector<std::string> hangups = posted_with("<sns:DialogHangup>");
    ASSERT_EQ(hangups.size(), 1u);
    EXPECT_NE(hangups[0].find("nomedia"), std::string::npos) << hangups[0];
    EXPECT_EQ(posted_with("<sns:DialogEND>").size(), 1u);
    EXPECT_TRUE(was_logged("3 Media timeout on call port " + std::to_string(silent.index) + ", SIP call id silent"))
        << log_text();
}

TEST_F(CallPortTest, MediaTimeOutOfAnAnsweredCallTellsWhy) {
    struct row {
        uint64_t sent;
        bool fax;
        const char* hangup;
        const char* email;  // the text the AdminEmail must hold; empty: none posted
    };
    const row rows[] = {
        {5, false, "nomedia",
         "<Type>email_rtp_timeout</Type><Subject>RTP timeout</Subject><Body>The call between "
         "sip:100@example.test and sip:200@example.test has been disconnected because of media timeout (10 "
         "seconds), 3/5 packets have been received/sent"},
        {0, false, "oneway",
         "<Type>email_call_timeout</Type><Subject>Unconnected call</Subject><Body>The call between "
         "sip:100@example.test and sip:200@example.test has been disconnected because media session was not "
         "established (source=192.0.2.7:5060)."},
        {5, true, "nomedia", ""},
    };
    ctrl_write_setting(setting::timeout_connected, str("10"));
    for (const row& r : rows) {
        SCOPED_TRACE(r.hangup + std::string(r.fax ? " fax" : ""));
        clear_bus_queues();
        call_port& p = prepared("answered");
        port_dialog(p.index).local_identity = name_addr(str("<sip:100@example.test>;tag=a"));
        port_dialog(p.index).remote_identity = name_addr(str("<sip:200@example.test>;tag=b"));
        p.connect_time = rtimestamp::current();
        p.rtp_sent = r.sent;
        p.rtp_received = 3;
        p.request_peer = ip_port(parse_ip_adr(str("192.0.2.7")), 5060);
        if (r.fax) start_t38(p.index);
        call_port_media_timeout(str(p.index, 0), p.call_id, str());
        EXPECT_TRUE(p.is_free());
        std::vector<std::string> hangups = posted_with("<sns:DialogHangup>");
        ASSERT_EQ(hangups.size(), 1u);
        EXPECT_NE(hangups[0].find(std::string(">") + r.hangup + "<"), std::string::npos) << hangups[0];
        std::vector<std::string> mails = posted_with("<sns:AdminEmail>");
        if (*r.email) {
            ASSERT_EQ(mails.size(), 1u);
            EXPECT_NE(mails[0].find(r.email), std::string::npos) << mails[0];
        } else {
            EXPECT_TRUE(mails.empty()) << "a fax call lost its RTP on purpose";
        }
    }
}

TEST_F(CallPortTest, MaximumCallDurationEndsTheCall) {
    ctrl_write_setting(setting::max_call_duration, str("60"));
    call_port& p = prepared("long-call");
    EXPECT_TRUE(p.duration_timer.is_active());
    EXPECT_EQ(s(p.duration_text), "Maximum call duration");
    // A time-out of an earlier call of the port does nothing.
    call_port_max_duration(str(p.index, 0), str("earlier"), str());
    EXPECT_FALSE(p.hangup_begun);
    EXPECT_TRUE(was_logged("2 Maximum call duration: Call " + std::to_string(p.index) + " not found")) << log_text();
    call_port_max_duration(str(p.index, 0), p.call_id, str());
    EXPECT_TRUE(p.hangup_begun);
    EXPECT_EQ(s(p.hangup_reason), "duration");
    EXPECT_EQ(s(p.bye_reason), "Preemption;cause=3;text=\"Maximum Call Duration\"");
    EXPECT_EQ(port_dialog(p.index).state_code, 580) << "a ringing INVITE is refused with 580";
    EXPECT_TRUE(was_logged("5 Maximum call duration on long-call")) << log_text();
    ctrl_write_setting(setting::max_call_duration, str("0"));
    call_port& unlimited = prepared("unlimited");
    EXPECT_FALSE(unlimited.duration_timer.is_active());
}

TEST_F(CallPortTest, RouteSetsPerRemoteTag) {
    call_port& p = prepared("routes", "mine");
    set_initial_route(p.index, {name_addr(str("<sip:200@192.0.2.50>"))}, str(), str());
    auto response = [](int status, const char* tag, const char* contact, std::vector<const char*> rr) {
        sip_message m;
        m.status = status;
        m.cseq_method = m_invite;
        m.to = name_addr(str("<sip:200@example.test>"));
        m.to.set_tag(str(tag));
        if (*contact) m.add_contact(str(contact));
        for (const char* r : rr) m.add_record_route(str(r));
        return m;
    };
    // Two forked 180s: one entry per tag, each with its reversed
    // Record-Route and its own Contact as target, neither fixed.
    update_dialog_route(p, response(180, "a", "<sip:200@10.0.0.1>", {"<sip:p1;lr>", "<sip:p2;lr>"}));
    update_dialog_route(p, response(180, "b", "<sip:200@10.0.0.2>", {"<sip:p3;lr>"}));
    ASSERT_EQ(p.dialog_routes.count("a"), 1u);
    const route_entry& a = p.dialog_routes[str("a")];
    ASSERT_EQ(a.hops.size(), 3u);
    EXPECT_EQ(s(a.hops[0].text()), "<sip:p2;lr>");
    EXPECT_EQ(s(a.hops[1].text()), "<sip:p1;lr>");
    EXPECT_EQ(s(a.hops[2].text()), "<sip:200@10.0.0.1>");
    EXPECT_FALSE(a.established);
    // The 200 of b fixes b; a later 200 changes nothing.
    update_dialog_route(p, response(200, "b", "<sip:200@10.0.0.9>", {"<sip:p9;lr>"}));
    const route_entry& b = p.dialog_routes[str("b")];
    EXPECT_TRUE(b.established);
    ASSERT_EQ(b.hops.size(), 2u);
    EXPECT_EQ(s(b.hops[1].text()), "<sip:200@10.0.0.9>");
    update_dialog_route(p, response(200, "b", "<sip:200@10.0.0.10>", {}));
    EXPECT_EQ(s(p.dialog_routes[str("b")].hops.back().text()), "<sip:200@10.0.0.9>");
    EXPECT_TRUE(was_logged("5 Route Set for routes (tag=b):")) << log_text();
    // A 180 without Contact for a new tag takes the initial target.
    update_dialog_route(p, response(180, "c", "", {}));
    EXPECT_EQ(s(p.dialog_routes[str("c")].hops.back().text()), "<sip:200@192.0.2.50>");
    // An error answer changes nothing.
    update_dialog_route(p, response(486, "d", "<sip:x@y>", {}));
    EXPECT_EQ(p.dialog_routes.count("d"), 0u);

    // A re-INVITE of the peer with a new Contact refreshes the target only.
    sip_message reinvite;
    reinvite.is_request = true;
    reinvite.method = m_invite;
    reinvite.from = name_addr(str("<sip:200@example.test>"));
    reinvite.from.set_tag(str("b"));
    reinvite.add_contact(str("<sip:200@10.0.0.77>"));
    update_dialog_route(p, reinvite);
    ASSERT_EQ(p.dialog_routes[str("b")].hops.size(), 2u);
    EXPECT_EQ(s(p.dialog_routes[str("b")].hops[0].text()), "<sip:p9;lr>");
    EXPECT_EQ(s(p.dialog_routes[str("b")].hops[1].text()), "<sip:200@10.0.0.77>");
    // A request without Contact leaves the route sets alone.
    reinvite.contact.clear();
    update_dialog_route(p, reinvite);
    EXPECT_EQ(p.dialog_routes[str("b")].hops.size(), 2u);
    EXPECT_EQ(route_for_tag(p, str("unknown")), &p.dialog_routes[str()]);
}

TEST_F(CallPortTest, ContactFromTrunkAndRegistrationFlow) {
    trunk& t = srvtrunks[str("7")];
    t.mapped_address = ip_port(parse_ip_adr(str("192.0.2.7")), 5062);
    t.rfc_rtp = true;
    call_port& p = prepared("trunk-call");
    set_trunk(p.index, str("7"));
    EXPECT_EQ(s(p.own_contact.text()), "sip:192.0.2.7:5062;transport=udp");
    EXPECT_FALSE(p.symmetric_rtp);
    set_trunk(p.index, str());
    EXPECT_EQ(s(p.own_contact.text()), "sip:{x-pre-adr}:{x-pre-port};transport={x-pre-trans}");
    EXPECT_TRUE(p.symmetric_rtp);

    reg_in& r = reg_ins[str("reg-1")];
    r.call_id = str("reg-1");
    r.use_flow = true;
    r.transport = 1;
    r.source = ip_port(parse_ip_adr(str("198.51.100.4")), 5070);
    r.user_agent = str("Desk Phone 1");
    call_port& q = prepared("flow-call");
    set_initial_route(q.index, {name_addr(str("<sip:201@198.51.100.4:5070>"))}, str(), str("reg-1"));
    EXPECT_EQ(s(q.outbound_proxy), "sip:198.51.100.4:5070;transport=udp");
    EXPECT_TRUE(q.always_use_proxy);
    EXPECT_EQ(s(port_dialog(q.index).peer_user_agent), "Desk Phone 1");
    EXPECT_TRUE(was_logged("9 Using outbound proxy sip:198.51.100.4:5070;transport=udp because of flow-label"))
        << log_text();

    // A Contact of a message, none on a CANCEL.
    sip_message bye(m_bye, name_addr(str("<sip:a@b>")), name_addr(str("<sip:c@d>")), str("x"), m_bye);
    set_contact(q, bye, str("201"));
    ASSERT_EQ(bye.contact.size(), 1u);
    EXPECT_EQ(s(bye.contact[0].get_uri().get_user()), "201");
    sip_message cancel(m_cancel, name_addr(str("<sip:a@b>")), name_addr(str("<sip:c@d>")), str("x"), m_cancel);
    set_contact(q, cancel, str("201"));
    EXPECT_TRUE(cancel.contact.empty());
}

TEST_F(CallPortTest, StatusTableClearsByPostOnly) {
    // The table takes the server lock itself, as a web page thread does.
    srv_run_mutex.unlock("CallPortTest", __LINE__);
    EXPECT_EQ(s(write_call_port_table(str("/status"))),
              "<tr><td class=\"cText\">Number of Call Ports in use</td><td class=\"cText\">0</td></tr>"
              "<tr><td colspan=\"2\"><table class=\"cText\"></table></td></tr>");
    srv_run_mutex.lock("CallPortTest", __LINE__);
    call_port& p = prepared("<status>");
    srv_run_mutex.unlock("CallPortTest", __LINE__);
    std::string table = s(write_call_port_table(str("/status")));
    srv_run_mutex.lock("CallPortTest", __LINE__);
    EXPECT_NE(table.find(">1</td></tr>"), std::string::npos) << table;
    EXPECT_NE(table.find("<td>Active</td>"), std::string::npos) << table;
    EXPECT_NE(table.find("&#60;status&#62;"), std::string::npos) << table;
    EXPECT_NE(table.find("<form method=\"post\" action=\"/status\""), std::string::npos) << table;
    EXPECT_NE(table.find("name=\"clear_callport\" value=\"true\""), std::string::npos) << table;
    EXPECT_NE(table.find("name=\"port\" value=\"" + std::to_string(p.index) + "\""), std::string::npos) << table;
    EXPECT_EQ(table.find("?clear_callport"), std::string::npos) << "never a GET link";
}

}  // namespace
