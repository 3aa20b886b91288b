// RTCP of a call port on loopback sockets: the compound report as the peer
// receives it, the loss of each interval, SRTCP, which source the port
// takes reports from, the round-trip fields and the BYE.
#include "callport/call_port_rtcp.h"

#include <gtest/gtest.h>
#include <poll.h>

#include "callport/call_port.h"
#include "callport/call_port_dialog.h"
#include "callport/call_port_media.h"
#include "callport/call_ports.h"
#include "callport/media_engine.h"
#include "core/side_locks.h"
#include "media/codecs.h"
#include "settings/settings_registry.h"
#include "tests/log_capture.h"
#include "tests/test_text.h"

namespace {

const str rtcp_loopback = parse_ip_adr(str("127.0.0.1"));

uint32_t be32(const str& s, int at) {
    const unsigned char* b = s.udata() + at;
    return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
}

int be16(const str& s, int at) { return s.udata()[at] << 8 | s.udata()[at + 1]; }

str rtp_packet(uint32_t seq, uint32_t ts, const str& ssrc) {
    unsigned char h[12] = {0x80,
                           0,
                           (unsigned char)(seq >> 8),
                           (unsigned char)seq,
                           (unsigned char)(ts >> 24),
                           (unsigned char)(ts >> 16),
                           (unsigned char)(ts >> 8),
                           (unsigned char)ts};
    str p(h, 8);
    p += ssrc;
    for (int k = 0; k < 160; k++) p += (char)0xff;
    return p;
}

class call_port_rtcp : public logging_test {
protected:
    udp phone_rtp, phone_rtcp;
    const str phone_ssrc = str("\xA1\xB2\xC3\xD4", 4);

    void SetUp() override {
        logging_test::SetUp();
        srv_run_mutex.lock("call_port_rtcp_test", __LINE__);
        assign_setting_defaults();
        allocate_call_ports();
        reset_port();
        call_port& p = call_ports[1];
        p.in_use = true;
        p.call_id = str("rtcp-call");
        ASSERT_TRUE(p.rtp4.bind(0, rtcp_loopback, false));
        ASSERT_TRUE(p.rtcp4.bind(0, rtcp_loopback, false));
        p.media4 = true;
        p.ssrc = str("\x11\x22\x33\x44", 4);
        p.rtp_timestamp = 8000;
        p.peer_codecs.add(0, codec_ulaw);
        ASSERT_TRUE(phone_rtp.bind(0, rtcp_loopback, false));
        ASSERT_TRUE(phone_rtcp.bind(0, rtcp_loopback, false));
        p.remote_media = ip_port(rtcp_loopback, phone_rtp.get_local_port());
        p.rtcp_destination = ip_port(rtcp_loopback, phone_rtcp.get_local_port());
        port_dialog(1).local_identity = name_addr(str("<sip:alice@PBX.Example.TEST>"));
    }
    void TearDown() override {
        reset_port();
        srv_run_mutex.unlock("call_port_rtcp_test", __LINE__);
        logging_test::TearDown();
    }
    static void reset_port() {
        clear_call_port_dialog(1);
        clear_call_port_media(1);
        call_ports[1] = call_port();
        call_ports[1].index = 1;
    }
    // The next datagram on the phone's RTCP socket; empty after 200 ms.
    str next_report() {
        pollfd f{phone_rtcp.get_socket(), POLLIN, 0};
        if (poll(&f, 1, 200) <= 0) return str();
        str data;
        ip_port from;
        phone_rtcp.receive(data, from);
        return data;
    }
    void from_phone(uint32_t seq, int ms) {
        rtimestamp at = rtimestamp(rtimestamp::current().value + (int64_t)ms * 1000000);
        receive_rtp(call_ports[1], rtp_packet(seq, seq * 160, phone_ssrc),
                    ip_port(rtcp_loopback, phone_rtp.get_local_port()), at, 0);
    }
};

TEST_F(call_port_rtcp, finished_packets_are_padded_to_words) {
    struct row {
        int length;
        int padded;
    };
    for (const row& r : {row{0, 0}, row{24, 24}, row{23, 24}, row{21, 24}, row{28, 28}}) {
        str packet;
        for (int k = 0; k < r.length; k++) packet += (char)0x81;
        str out = rtcp_finish_packet(packet);
        ASSERT_EQ(out.length(), r.padded) << r.length;
        if (r.padded == 0) continue;
        EXPECT_EQ((out.udata()[2] << 8 | out.udata()[3]), r.padded / 4 - 1);
        for (int k = r.length; k < r.padded; k++) EXPECT_EQ(out.udata()[k], 0) << k;
    }
}

TEST_F(call_port_rtcp, first_report_without_rtp_is_a_bare_sender_report_and_cname) {
    call_port& p = call_ports[1];
    p.rtp_sent = 7;
    p.bytes_sent = 1120;
    start_rtcp(p);
    EXPECT_TRUE(p.rtcp_timer_active);
    EXPECT_TRUE(p.rtcp_timer.is_active()) << "the first report 100 ms after media start";
    EXPECT_EQ(s(p.cname), "alice@pbx.example.test");
    uint64_t now = ms_timestamp().value;
    build_rtcp_report(p, now);
    str got = next_report();
    // 28 bytes of sender report, then SDES: 4 + 4 + 2 + 22 + 1 = 33, padded to 36.
    ASSERT_EQ(got.length(), 28 + 36);
    const unsigned char* b = got.udata();
    EXPECT_EQ(b[0], 0x81) << "report count 1 also without a block";
    EXPECT_EQ(b[1], 200);
    EXPECT_EQ((b[2] << 8 | b[3]), 6);
    EXPECT_EQ(got.substr(4, 4), p.ssrc);
    EXPECT_EQ(be32(got, 8), (uint32_t)(now / 1000) + 0x83AA7E80u);
    EXPECT_EQ(be32(got, 16), 8000u) << "our RTP time stamp";
    EXPECT_EQ(be32(got, 20), 7u);
    EXPECT_EQ(be32(got, 24), 1120u);
    EXPECT_EQ(b[28], 0x81);
    EXPECT_EQ(b[29], 202);
    EXPECT_EQ((b[30] << 8 | b[31]), 8);
    EXPECT_EQ(b[36], 1) << "CNAME item";
    EXPECT_EQ(b[37], 22);
    EXPECT_EQ(s(got.substr(38, 22)), "alice@pbx.example.test");
    EXPECT_EQ(b[60], 0);
    // The CNAME of a port without a user part, and without any identity.
    struct row {
        const char* identity;
        const char* cname;
    };
    for (const row& r : {row{"<sip:Host.Test>", "host.test"}, row{"", "PBX"}}) {
        p.cname.clear();
        port_dialog(1).local_identity = name_addr(str(r.identity));
        start_rtcp(p);
        EXPECT_EQ(s(p.cname), r.cname);
    }
}

TEST_F(call_port_rtcp, reports_go_with_the_media_clocks_tick_while_it_runs) {
    // The first report 100 ms after the media start, each next one 5 s
    // after the last: on time while the clock is stopped, else with the
    // clock's first tick at or after that time.
    constexpr int64_t tick = 10000000;
    call_port& p = call_ports[1];
    for (bool clock : {false, true}) {
        for (bool first : {true, false}) {
            SCOPED_TRACE(testing::Message() << "clock " << clock << ", first " << first);
            stop_media_clock();
            if (clock) start_media_clock();
            rtimestamp before = rtimestamp::current();
            if (first)
                start_rtcp(p);
            else
                send_rtcp_update(1);
            rtimestamp after = rtimestamp::current();
            int64_t wanted = first ? 100000000 : 5000000000;
            ASSERT_TRUE(p.rtcp_timer.is_active());
            rtimestamp due = p.rtcp_timer.due();
            EXPECT_GE(due - before, wanted);
            if (clock) {
                EXPECT_LT(due - after, wanted + tick);
                EXPECT_EQ((due - media_clock_due) % tick, 0) << "on the clock's ticks";
            } else {
                EXPECT_LE(due - after, wanted);
            }
            p.rtcp_timer.clear();
            if (!first) {
                EXPECT_FALSE(next_report().empty()) << "the report itself";
            }
        }
    }
    stop_media_clock();
}

TEST_F(call_port_rtcp, receiver_report_gives_the_loss_of_each_interval) {
    call_port& p = call_ports[1];
    // First interval: 20 expected (100..119), 15 received, one of them twice.
    for (uint32_t seq = 100; seq < 120; seq++)
        if (seq % 4 != 1) from_phone(seq, (int)(seq - 100) * 20);
    from_phone(108, 400);  // a duplicate counts as received (RFC 3550 A.3)
    struct row {
        int fraction;
        int cumulative;
        uint32_t highest;
    };
    std::vector<row> seen;
    build_rtcp_report(p, ms_timestamp().value);
    str first = next_report();
    ASSERT_GE(first.length(), 52);
    EXPECT_EQ(first.substr(28, 4), phone_ssrc);
    seen.push_back({first.udata()[32], (int)(be32(first, 32) & 0xffffff), be32(first, 36)});
    // Second interval: 120..139 all arrive, one late packet of the first
    // interval as well.
    for (uint32_t seq = 120; seq < 140; seq++) from_phone(seq, 400 + (int)(seq - 120) * 20);
    from_phone(101, 900);
    build_rtcp_report(p, ms_timestamp().value);
    str second = next_report();
    ASSERT_GE(second.length(), 52);
    seen.push_back({second.udata()[32], (int)(be32(second, 32) & 0xffffff), be32(second, 36)});
    // Third: 140..149 of which 5 lost.
    for (uint32_t seq = 140; seq < 150; seq += 2) from_phone(seq, 900 + (int)(seq - 140) * 20);
    build_rtcp_report(p, ms_timestamp().value);
    str third = next_report();
    ASSERT_GE(third.length(), 52);
    seen.push_back({third.udata()[32], (int)(be32(third, 32) & 0xffffff), be32(third, 36)});

    const row expected[] = {
        {4 * 256 / 20, 4, 119},  // 20 expected, 16 received counting the duplicate
        {0, 3, 139},             // 21 received of 20 expected: no loss, one fewer in all
        {4 * 256 / 9, 7, 148},   // 140..148 expected, 5 received
    };
    for (int k = 0; k < 3; k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(seen[k].fraction, expected[k].fraction);
        EXPECT_EQ(seen[k].cumulative, expected[k].cumulative);
        EXPECT_EQ(seen[k].highest, expected[k].highest);
    }
}

TEST_F(call_port_rtcp, srtcp_index_starts_at_zero_and_decrypts_at_the_peer) {
    call_port& p = call_ports[1];
    p.local_key = str("0123456789abcdef0123456789abcd");
    p.srtp_out.tag_length = 4;  // the 32-bit suite: SRTCP still has 80-bit tags
    // Before the peer's SDP gave a destination a report goes nowhere: it
    // takes no index and does not key the sending context.
    const ip_port destination = p.rtcp_destination;
    p.rtcp_destination.clear();
    build_rtcp_report(p, ms_timestamp().value);
    EXPECT_FALSE(p.srtp_out.keyed);
    EXPECT_EQ(p.srtcp_index, 0);
    p.rtcp_destination = destination;
    srtp_context peer;
    peer.set_keys(p.local_key.left(16), p.local_key.substr(16, 14), str("\0\0\0\0", 4));
    peer.tag_length = 10;
    for (uint32_t index = 0; index < 2; index++) {
        build_rtcp_report(p, ms_timestamp().value);
        str got = next_report();
        ASSERT_GT(got.length(), 14 + 10);
        int e_index_at = got.length() - 10 - 4;
        EXPECT_EQ(be32(got, e_index_at), 0x80000000u | index);
        str plain = peer.unprotect_rtcp(got);
        ASSERT_FALSE(plain.empty()) << "authenticates with our key";
        EXPECT_EQ(plain.udata()[1], 200);
        EXPECT_EQ(plain.udata()[29], 202) << "SDES follows, decrypted";
    }
    EXPECT_EQ(p.srtp_out.tag_length, 4) << "the RTP tag length is kept";
    EXPECT_TRUE(p.srtp_out.keyed) << "by the first report sent";
}

TEST_F(call_port_rtcp, reports_are_taken_only_from_the_rtp_peers_host) {
    call_port& p = call_ports[1];
    from_phone(1, 0);
    p.rtcp_destination.clear();
    str report = str("\x80\xc8\x00\x06", 4) + phone_ssrc;
    for (int k = 0; k < 20; k++) report += (char)(k + 1);
    const str other_host = parse_ip_adr(str("127.0.0.9"));
    struct row {
        const char* what;
        str address;
        int port;
        bool taken;
    };
    const row rows[] = {
        {"another host first", other_host, phone_rtcp.get_local_port(), false},
        {"the RTP peer's host, any port", rtcp_loopback, 40000, true},
        {"another host later", other_host, 40001, false},
        {"the learned host, another port", rtcp_loopback, 40002, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        p.last_sr_ntp.clear();
        receive_rtcp(p, report, ip_port(r.address, r.port), rtimestamp::current());
        EXPECT_EQ(!p.last_sr_ntp.empty(), r.taken);
        if (r.taken) {
            EXPECT_EQ(p.rtcp_source.port, r.port);
            EXPECT_EQ(p.rtcp_destination.port, r.port) << "symmetric: answered where it came from";
        }
    }
    // The middle of the NTP time: bytes 10 to 13 of the report.
    EXPECT_EQ(p.last_sr_ntp, report.substr(10, 4));
}

TEST_F(call_port_rtcp, round_trip_fields) {
    call_port& p = call_ports[1];
    from_phone(1, 0);
    uint64_t t = 1700000000000ull;
    str sr = str("\x81\xc8\x00\x0c", 4) + phone_ssrc;
    for (int k = 0; k < 20; k++) sr += (char)(0x10 + k);
    // One report block about us: jitter 77, LSR one second before t, DLSR 0.25 s.
    sr += p.ssrc;
    str block;
    for (int k = 0; k < 8; k++) block += (char)0;
    sr += block;
    uint32_t lsr = ntp_middle(t - 1000), dlsr = 16384, jitter = 77;
    for (uint32_t v : {jitter, lsr, dlsr})
        for (int shift = 24; shift >= 0; shift -= 8) sr += (char)(v >> shift);
    process_sender_report(p, sr, t);
    EXPECT_EQ(p.remote_jitter, 77u);
    // Round trip 1 s - 0.25 s = 0.75 s = 49152 / 65536 (within the NTP
    // rounding of ms fractions).
    EXPECT_NEAR(p.receive_stats.average_rtt, 49152, 2);
    build_rtcp_report(p, t + 1500);
    str got = next_report();
    ASSERT_GE(got.length(), 52);
    EXPECT_EQ(got.substr(44, 4), sr.substr(10, 4)) << "LSR";
    EXPECT_EQ(be32(got, 48), 98304u) << "DLSR of 1.5 s";
}

TEST_F(call_port_rtcp, bye_is_sent_once) {
    call_port& p = call_ports[1];
    send_rtcp_bye(p, str("Disconnect Call"));
    EXPECT_TRUE(next_report().empty()) << "no RTCP before the media started";
    start_rtcp(p);
    send_rtcp_bye(p, str("Disconnect Call"));
    str bye = next_report();
    ASSERT_EQ(bye.length(), 24);  // 8 + 1 + 15, padded
    EXPECT_EQ(bye.udata()[0], 0x81);
    EXPECT_EQ(bye.udata()[1], 203);
    EXPECT_EQ((bye.udata()[2] << 8 | bye.udata()[3]), 5);
    EXPECT_EQ(bye.udata()[8], 15);
    EXPECT_EQ(s(bye.substr(9, 15)), "Disconnect Call");
    EXPECT_FALSE(p.rtcp_timer.is_active()) << "no reports after the BYE";
    send_rtcp_bye(p, str("Call Disconnected"));
    EXPECT_TRUE(next_report().empty());
}

}  // namespace

// The loss model sees each received packet once, when the report is built:
// 100 packets with every twentieth lost are five isolated losses, gaps
// only, and the metrics block says so.
TEST_F(call_port_rtcp, xr_loss_model_counts_each_packet_once) {
    call_port& p = call_ports[1];
    p.peer_xr = str("stat-summary voip-metrics");
    p.send_codec = codec_ulaw;
    p.packet_ms = 20;
    start_rtcp(p);
    p.rtcp_timer.clear();
    for (uint32_t seq = 1; seq <= 100; seq++)
        if (seq % 20 != 0) from_phone(seq, (int)seq * 20);
    build_rtcp_report(p, ms_timestamp().value);
    const rtcp_stats& stats = p.receive_stats;
    EXPECT_EQ(stats.lost, 4) << "seq 20, 40, 60 and 80; 100 was never sent";
    EXPECT_EQ(stats.packet_count, 99);
    EXPECT_EQ(stats.bursts, 0);
    EXPECT_FALSE(stats.in_burst);
    EXPECT_EQ(stats.lost_in_bursts, 0);
    EXPECT_EQ(stats.lost_in_gaps, 4);
    ASSERT_EQ(p.last_report_out.length(), 36);
    const unsigned char* b = p.last_report_out.udata();
    EXPECT_EQ(b[8], (4 * 256 + 99 / 2) / 99) << "loss rate";
    EXPECT_EQ(b[10], 0) << "burst density";
    EXPECT_EQ(b[12] << 8 | b[13], 0) << "mean burst duration";
}

// A phone that asks for no XR report still gets the port's own figures,
// which its call record and quality report read; no XR packet goes to it.
TEST_F(call_port_rtcp, quality_figures_without_xr_from_the_peer) {
    call_port& p = call_ports[1];
    p.send_codec = codec_ulaw;
    p.packet_ms = 20;
    start_rtcp(p);
    p.rtcp_timer.clear();
    struct interval {
        int first, last, step;  // the packets that arrive
        int lost, mos_cq;
    } intervals[] = {
        {1, 100, 1, 0, 41},     // nothing lost: G.711 at 20 ms
        {101, 200, 2, 50, 10},  // every other packet lost
    };
    for (const interval& i : intervals) {
        SCOPED_TRACE(i.first);
        for (int seq = i.first; seq <= i.last; seq += i.step) from_phone((uint32_t)seq, seq * 20);
        build_rtcp_report(p, ms_timestamp().value);
        str sent = next_report();
        // Sender report with one block (52 bytes) and the SDES: no XR.
        ASSERT_GE(sent.length(), 52);
        int at = 0, xr = 0;
        while (at + 4 <= sent.length()) {
            if (sent.udata()[at + 1] == 207) xr++;
            at += (be16(sent, at + 2) + 1) * 4;
        }
        EXPECT_EQ(xr, 0);
        EXPECT_TRUE(p.receive_stats.packets.empty());
        ASSERT_EQ(p.last_report_out.length(), 36);
        EXPECT_EQ(p.last_report_out.udata()[26], 41) << "MOS-LQ";
        EXPECT_EQ(p.last_report_out.udata()[27], i.mos_cq) << "MOS-CQ";
    }
    EXPECT_EQ(p.receive_stats.lost, 41) << "102 to 182; the last 16 packets are still in the look-ahead";
    std::string report = s(build_vq_session_report(1));
    EXPECT_NE(report.find("QualityEst:MOSLQ=4.1 MOSCQ=1.0\r\n"), std::string::npos) << report;
    // Once the reports have ended, nothing would empty the record again.
    send_rtcp_bye(p, str("Disconnect Call"));
    next_report();
    from_phone(300, 6000);
    EXPECT_TRUE(p.receive_stats.packets.empty());
}
