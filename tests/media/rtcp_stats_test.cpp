// RTCP statistics and XR: jitter, round trip, the burst/gap loss model
// (with late packets never counted twice), MOS estimates, the summary's
// lost-packet count, the voice-quality lines, the a=rtcp-xr negotiation,
// run-length, receipt-time and DLRR blocks, and the XR packet of an
// interval.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/codecs.h"
#include "media/rtcp_stats.h"
#include "tests/test_text.h"

namespace {

const str peer("\x11\x22\x33\x44");
const str own("\xaa\xbb\xcc\xdd");

int u8(const str& b, int at) { return b.udata()[at]; }
int u16(const str& b, int at) { return b.udata()[at] << 8 | b.udata()[at + 1]; }
uint32_t u32(const str& b, int at) { return uint32_t(u16(b, at)) << 16 | uint32_t(u16(b, at + 2)); }

// Packets of 20 ms (160 ticks) by sequence number, arriving on time; the
// numbers in lost never arrive.
void receive(rtcp_stats& r, int from, int to, std::vector<int> lost = {}) {
    for (int q = from; q <= to; q++) {
        bool missing = false;
        for (int l : lost) missing = missing || l == q;
        if (missing) continue;
        r.add_jitter_sample(uint32_t(q) * 160, uint32_t(q) * 160 + 1000);
        r.add_packet(q, uint32_t(q) * 160 + 1000);
    }
}

// The interval's record: sequence order whatever the order of arrival, the
// first copy's arrival, repetitions (also of a late packet) marked once,
// and nothing of them left after the interval.
TEST(RtcpStats, PacketRecordOrderAndRepetitions) {
    struct arrival {
        int sequence;
        uint32_t when;
        bool first;
    };
    const arrival arrivals[] = {
        {10, 100, true},  {12, 120, true},  {11, 130, true},  // 11 late
        {12, 140, false}, {9, 150, true},                     // 12 again; 9 before all
        {11, 160, false}, {11, 170, false}, {13, 180, true},
    };
    packet_record record;
    for (const arrival& a : arrivals) EXPECT_EQ(record.add(a.sequence, a.when), a.first) << a.sequence;
    std::vector<int> order;
    std::vector<uint32_t> times;
    for (const rtcp_packet_entry& e : record) {
        order.push_back(e.sequence);
        times.push_back(e.arrival);
    }
    EXPECT_EQ(order, (std::vector<int>{9, 10, 11, 12, 13}));
    EXPECT_EQ(times, (std::vector<uint32_t>{150, 100, 130, 120, 180}));
    EXPECT_EQ(record.repeated_count(), 2u);
    for (int q = 9; q <= 13; q++) EXPECT_EQ(record.repeated(q), q == 11 || q == 12) << q;
    record.clear();
    EXPECT_TRUE(record.empty());
    EXPECT_FALSE(record.repeated(11));
    EXPECT_TRUE(record.add(11, 200));
}

TEST(RtcpStats, JitterOfRfc3550) {
    rtcp_stats r;
    r.reset();
    // Every other packet 80 ticks late: |D| = 80 each time.
    for (int i = 0; i < 200; i++) r.add_jitter_sample(uint32_t(i) * 160, uint32_t(i) * 160 + (i % 2 ? 80 : 0));
    EXPECT_EQ(r.differences, 199);
    EXPECT_EQ(r.jitter_min, 80);
    EXPECT_EQ(r.jitter_max, 80);
    // J approaches 80 from below and stops where (80 - J) / 16 truncates
    // to 0: 65, which is 8 ms.
    EXPECT_EQ(r.smoothed_jitter, 65);
    EXPECT_EQ(r.jitter_ms(), 8);
    build_rtcp_xr_stat_summary(r, peer);
    EXPECT_EQ(r.mean_jitter, 10);             // (80 + 4) / 8
    EXPECT_EQ(u32(r.summary_block, 32), 0u);  // no deviation
    // Timestamps that wrap around 2^32 are ordinary differences.
    rtcp_stats w;
    w.add_jitter_sample(0xffffff00u, 0xfffffff0u);
    w.add_jitter_sample(0x00000060u, 0x00000150u);
    EXPECT_EQ(w.jitter_max, 0);
}

TEST(RtcpStats, TimestampJumpsStayBounded) {
    // A peer whose timestamps leap by half the 32-bit range on every packet
    // for a long call: each difference counts as one minute at most, and
    // the statistics stay meaningful (no overflowing sums).
    rtcp_stats r;
    for (int i = 0; i < 200000; i++) r.add_jitter_sample(i % 2 ? 0x80000000u : 0u, uint32_t(i) * 160);
    EXPECT_EQ(r.jitter_max, 8000 * 60);
    EXPECT_GT(r.jitter_squares, 0);
    build_rtcp_xr_stat_summary(r, peer);
    EXPECT_EQ(u32(r.summary_block, 24), 60000u);  // maximum, ms
    EXPECT_EQ(u32(r.summary_block, 28), 60000u);  // mean, ms
    EXPECT_EQ(u32(r.summary_block, 32), 0u);      // all alike: no deviation
}

TEST(RtcpStats, RoundTripSamples) {
    struct row {
        std::vector<int64_t> samples;
        int average, count;
    };
    const row rows[] = {{{655359}, 655359, 1}, {{655360, -1}, 0, 0}, {{1000, 3000}, 2000, 2}, {{6553600, 100}, 100, 1}};
    for (const row& x : rows) {
        rtcp_stats r;
        for (int64_t s : x.samples) r.add_rtt_sample(s);
        EXPECT_EQ(r.average_rtt, x.average);
        EXPECT_EQ(r.rtt_samples, x.count);
    }
    rtcp_stats r;
    for (int i = 0; i < 16; i++) r.add_rtt_sample(1700);
    r.add_rtt_sample(1700 + 17 * 100);  // moves by 1/17 of the difference
    EXPECT_EQ(r.average_rtt, 1800);
    EXPECT_EQ(r.rtt_samples, 16);
}

struct model_result {
    int lost, lost_in_bursts, lost_in_gaps, bursts;
    bool in_burst;
};

model_result model(rtcp_stats& r) {
    build_rtcp_xr_voip_metrics(r, peer, codec_ulaw, 20);
    return {r.lost, r.lost_in_bursts, r.lost_in_gaps, r.bursts, r.in_burst};
}

TEST(RtcpStats, LossModelBurstsAndGaps) {
    {
        // 5 seconds without loss.
        rtcp_stats r;
        receive(r, 1, 250);
        model(r);
        EXPECT_EQ(r.loss_rate, 0);
        EXPECT_EQ(r.burst_density, 0);
        EXPECT_EQ(r.gap_density, 0);
        EXPECT_EQ(r.mean_burst, 0);
        EXPECT_EQ(r.mean_gap, 249 * 20);
        EXPECT_EQ(u8(r.metrics_block, 8), 0);
        EXPECT_EQ(u16(r.metrics_block, 14), 249 * 20);
    }
    {
        // One loss, then 16 arrivals: a gap loss.
        rtcp_stats r;
        receive(r, 1, 60, {30});
        model_result m = model(r);
        EXPECT_EQ(m.lost, 1);
        EXPECT_EQ(m.lost_in_gaps, 1);
        EXPECT_EQ(m.bursts, 0);
        EXPECT_FALSE(m.in_burst);
    }
    {
        // Two losses within 16 packets: a burst that ends after 16 arrivals;
        // the loss that ends it is classified once the burst has ended.
        rtcp_stats r;
        receive(r, 1, 80, {30, 35});
        model_result m = model(r);
        EXPECT_EQ(m.lost, 2);
        EXPECT_EQ(m.lost_in_bursts, 1);
        EXPECT_EQ(m.lost_in_gaps, 1);
        EXPECT_EQ(m.bursts, 1);
        EXPECT_FALSE(m.in_burst);
        // From the packet before the first loss to the first after the last.
        EXPECT_EQ(r.burst_time, (36 - 29) * 20);
        EXPECT_EQ(r.mean_burst, 140);
        EXPECT_GT(r.burst_density, 0);
    }
}

TEST(RtcpStats, RunningBurstCountedOnce) {
    // Losses 10 apart: the burst began before 50 and still runs at 80.
    rtcp_stats r;
    receive(r, 1, 80, {50, 60, 70, 78});
    model(r);
    ASSERT_TRUE(r.in_burst);
    EXPECT_EQ(r.mean_burst, (80 - 49) * 20);  // so far, in this block only
    EXPECT_EQ(r.burst_time, 0);               // only finished bursts are stored
    r.packets.clear();
    receive(r, 81, 120);
    model(r);
    EXPECT_FALSE(r.in_burst);
    EXPECT_EQ(r.bursts, 1);
    EXPECT_EQ(r.burst_time, (79 - 49) * 20);
    EXPECT_EQ(r.mean_burst, (79 - 49) * 20);
}

TEST(RtcpStats, LatePacketDoesNotRewindTheModel) {
    rtcp_stats r;
    receive(r, 1, 100, {60});
    model(r);
    EXPECT_EQ(r.last_processed, 100);
    r.packets.clear();  // the XR report ends the interval
    // Packet 60 arrives late, in the next interval.
    r.add_packet(60, 101 * 160);
    receive(r, 101, 150);
    model(r);
    EXPECT_EQ(r.lost, 1);
    EXPECT_EQ(r.last_processed, 150);
    EXPECT_EQ(r.packet_count, 150);
}

TEST(RtcpStats, MosEstimates) {
    struct row {
        int codec, ptime, rtt, jitter, packets, lost, cq;
    };
    const row rows[] = {
        {codec_ulaw, 20, 0, 0, 0, 0, 41},          {codec_ulaw, 20, 100, 10, 1000, 10, 37},
        {codec_alaw, 20, 0, 0, 1000, 250, 10},     {codec_ulaw, 20, 0, 400, 100, 0, 10},
        {codec_ulaw, 20, 0, -1, 100, 0, 10},       {codec_g722, 20, 0, 0, 0, 0, 42},
        {codec_g729, 20, 0, 0, 0, 0, 35},          {codec_l16, 10, 0, 0, 0, 0, 43},
        {codec_ulaw, 20, 0, 0, 1000000, 1000, 41}, {12345, 20, 0, 0, 0, 0, 127},
    };
    for (const row& x : rows)
        EXPECT_EQ(mos_cq_estimate(x.codec, x.ptime, x.rtt, x.jitter, x.packets, x.lost), x.cq)
            << x.codec << " " << x.lost;
    EXPECT_EQ(mos_lq_estimate(codec_ulaw), 41);
    EXPECT_EQ(mos_lq_estimate(codec_gsm), 36);
    EXPECT_EQ(mos_lq_estimate(codec_g726), 39);
    EXPECT_EQ(mos_lq_estimate(999), 127);
}

TEST(RtcpStats, MetricsBlockAndQualityLines) {
    rtcp_stats r;
    receive(r, 1, 250);
    r.add_rtt_sample(65536 / 10);  // 100 ms
    build_rtcp_xr_voip_metrics(r, peer, codec_ulaw, 20);
    const str& b = r.metrics_block;
    ASSERT_EQ(b.length(), 36);
    EXPECT_EQ(u8(b, 0), 7);
    EXPECT_EQ(u16(b, 2), 8);
    EXPECT_EQ(s(b.substr(4, 4)), s(peer));
    EXPECT_EQ(u16(b, 16), 99);  // 6553 * 1000 / 65536
    EXPECT_EQ(u8(b, 23), 16);
    EXPECT_EQ(u8(b, 26), 41);
    EXPECT_EQ(s(vq_metric_lines(b, 3)),
              "PacketLoss:NLR=0.0 JDR=0.0\r\nBurstGapLoss:BLD=0.0 BD=0 GLD=0.0 GD=4980 GMIN=16\r\n"
              "Delay:RTD=99 ESD=0 IAJ=3\r\nQualityEst:MOSLQ=4.1 MOSCQ=" +
                  std::to_string(u8(b, 27) / 10) + "." + std::to_string(u8(b, 27) % 10) + "\r\n");
    // A peer's block with jitter buffer fields, an echo figure and 50% loss;
    // unknown quality leaves the estimate line out.
    str peer_block = b;
    peer_block.set_char(8, char(128));
    peer_block.set_char(22, char(40));
    peer_block.set_char(26, char(127));
    peer_block.set_char(28, char(0x2f));
    peer_block.set_char(31, char(60));
    std::string lines = s(vq_metric_lines(peer_block, 0));
    EXPECT_EQ(lines.substr(0, lines.find("\r\n")), "JitterBuffer:JBA=2 JBR=15 JBN=60 JBM=0 JBX=0");
    EXPECT_NE(lines.find("PacketLoss:NLR=50.2 "), std::string::npos);
    EXPECT_EQ(lines.find("QualityEst"), std::string::npos);
    EXPECT_NE(lines.find("Signal:RERL=40\r\n"), std::string::npos);
    EXPECT_TRUE(vq_metric_lines(b.left(4), 0).empty());
    // No SSRC: nothing built; a short one gives zeros.
    rtcp_stats e;
    build_rtcp_xr_voip_metrics(e, str(), codec_ulaw, 20);
    EXPECT_TRUE(e.metrics_block.empty());
    build_rtcp_xr_voip_metrics(e, str("ab"), codec_ulaw, 20);
    EXPECT_EQ(u32(e.metrics_block, 4), 0u);
}

TEST(RtcpStats, SummaryCountsLostPackets) {
    struct row {
        std::vector<int> keys;
        int last_reported;  // -1: not set
        int begin, end, lost;
    };
    const row rows[] = {
        {{1, 2, 5, 6}, 0, 1, 7, 2},    // two numbers missing in one gap
        {{1, 2, 5, 6}, -1, 1, 7, 2},   // first interval: nothing before 1
        {{3, 4}, 0, 3, 5, 2},          // missing at the start of the interval
        {{2, 4, 6, 8}, 1, 2, 9, 3},    // three gaps of one
        {{5, 11, 12}, 10, 11, 13, 0},  // 5 came late: neither lost nor a rewind
        {{}, 0, 0, 0, 0},
    };
    for (const row& x : rows) {
        rtcp_stats r;
        for (int k : x.keys) r.add_packet(k, 0);
        if (x.last_reported >= 0) {
            r.last_reported = x.last_reported;
            r.last_reported_set = true;
        }
        build_rtcp_xr_stat_summary(r, peer);
        const str& b = r.summary_block;
        ASSERT_EQ(b.length(), 40);
        EXPECT_EQ(u8(b, 0), 6);
        EXPECT_EQ(u8(b, 1), 0xe0);
        EXPECT_EQ(u16(b, 2), 9);
        EXPECT_EQ(u16(b, 8), x.begin);
        EXPECT_EQ(u16(b, 10), x.end);
        EXPECT_EQ(u32(b, 12), uint32_t(x.lost)) << x.keys.size() << " keys after " << x.last_reported;
    }
    rtcp_stats d;
    d.add_packet(1, 0);
    EXPECT_FALSE(d.add_packet(1, 0));
    d.add_packet(2, 0);
    build_rtcp_xr_stat_summary(d, peer);
    EXPECT_EQ(u32(d.summary_block, 16), 1u);
}

TEST(RtcpXr, AttributeNegotiation) {
    struct row {
        const char* value;
        int loss, dup, receipt;
        bool summary, metrics, on;
    };
    const row rows[] = {
        {"pkt-loss-rle pkt-dup-rle pkt-rcpt-times stat-summary voip-metrics", 65536, 65536, 65536, true, true, true},
        {"voip-metrics", 0, 0, 0, false, true, true},
        {"PKT-LOSS-RLE=200  rcvr-rtt=all:10 stat-summary=loss,jitt", 200, 0, 0, true, false, true},
        {"pkt-loss-rle=many pkt-rcpt-times=0 other", 0, 0, 0, false, false, false},
        {"", 0, 0, 0, false, false, false},
    };
    for (const row& x : rows) {
        rtcp_stats r;
        r.summary_requested = r.metrics_requested = true;
        r.loss_limit = 5;
        parse_rtcp_xr_attribute(r, str(x.value));
        EXPECT_EQ(r.loss_limit, x.loss) << x.value;
        EXPECT_EQ(r.duplicate_limit, x.dup) << x.value;
        EXPECT_EQ(r.receipt_limit, x.receipt) << x.value;
        EXPECT_EQ(r.summary_requested, x.summary) << x.value;
        EXPECT_EQ(r.metrics_requested, x.metrics) << x.value;
        EXPECT_EQ(r.xr_on, x.on) << x.value;
    }
}

std::vector<int> chunks_of(const str& block) {
    std::vector<int> out;
    for (int at = 12; at + 1 < block.length(); at += 2) out.push_back(u16(block, at));
    return out;
}

TEST(RtcpXr, RunLengthBlocks) {
    struct row {
        const char* name;
        std::vector<int> keys;
        std::vector<int> duplicated;
        int last_reported, limit;
        int type, thinning, begin, end;
        std::vector<int> chunks;
    };
    const row rows[] = {
        {"no loss", {1, 2, 3, 4, 5, 6}, {}, 0, 65536, 1, 0, 1, 7, {0x4006, 0}},
        {"one lost", {1, 2, 3, 5}, {}, 0, 65536, 1, 0, 1, 6, {0x8000 | 0b111010000000000, 0}},
        {"lost at the start", {3, 4}, {}, 0, 65536, 1, 0, 1, 5, {0x8000 | 0b001100000000000, 0}},
        {"duplicates", {1, 2, 3}, {2}, 0, 65536, 2, 0, 1, 4, {0x8000 | 0b010000000000000, 0}},
        // 16 x 1, lost, 1: a run then a vector
        {"run then vector",
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 18},
         {},
         0,
         65536,
         1,
         0,
         1,
         19,
         {0x4010, 0x8000 | 0b010000000000000}},
        // 100 numbers with every other one lost need 14 bytes of chunks at
        // thinning 0; a 28-byte limit takes thinning 1 (all even ones here).
        {"thinned", {}, {}, 0, 28, 1, 1, 2, 101, {0x4032, 0}},
        {"late packet skipped", {3, 11, 12}, {}, 10, 65536, 1, 0, 11, 13, {0x4002, 0}},
    };
    for (const row& x : rows) {
        rtcp_stats r;
        r.loss_limit = r.duplicate_limit = x.limit;
        std::vector<int> keys = x.keys;
        if (keys.empty())
            for (int q = 2; q <= 100; q += 2) keys.push_back(q);
        for (int k : keys) r.add_packet(k, uint32_t(k));
        for (int k : x.duplicated) r.add_packet(k, 0);
        str b = x.type == 1 ? build_rtcp_xr_loss_rle(r, peer, x.last_reported)
                            : build_rtcp_xr_dup_rle(r, peer, x.last_reported);
        ASSERT_GE(b.length(), 12) << x.name;
        EXPECT_EQ(u8(b, 0), x.type) << x.name;
        EXPECT_EQ(u8(b, 1), x.thinning) << x.name;
        EXPECT_EQ(u16(b, 2) * 4 + 4, b.length()) << x.name;
        EXPECT_EQ(s(b.substr(4, 4)), s(peer));
        EXPECT_EQ(u16(b, 8), x.begin) << x.name;
        EXPECT_EQ(u16(b, 10), x.end) << x.name;
        EXPECT_EQ(chunks_of(b), x.chunks) << x.name;
    }
    // A block that fits under no thinning is left out; no limit, no block.
    rtcp_stats r;
    receive(r, 1, 40, {3, 9, 17, 25, 33});
    r.loss_limit = 12;
    EXPECT_TRUE(build_rtcp_xr_loss_rle(r, peer, 0).empty());
    r.duplicate_limit = 0;
    EXPECT_TRUE(build_rtcp_xr_dup_rle(r, peer, 0).empty());
}

TEST(RtcpXr, LongRunsSplit) {
    xr_rle_block b;
    b.reset();
    for (int q = 0; q < 16384; q++) b.add(q, true);
    str block = b.build(1, 0, peer);
    EXPECT_EQ(chunks_of(block), (std::vector<int>{0x4000 | 16383, 0x4001}));
    EXPECT_EQ(b.begin, -1);  // the build reset the builder
}

TEST(RtcpXr, ReceiptTimes) {
    rtcp_stats r;
    r.receipt_limit = 65536;
    for (int k : {1, 2, 4}) r.add_packet(k, uint32_t(1000 * k));
    str b = build_rtcp_xr_receipt_times(r, peer, 0);
    ASSERT_EQ(b.length(), 8 + 12 + 8);
    EXPECT_EQ(u8(b, 0), 3);
    EXPECT_EQ(u16(b, 2), 20 / 4 + 1);
    EXPECT_EQ(u16(b, 8), 1);
    EXPECT_EQ(u16(b, 10), 3);
    EXPECT_EQ(u32(b, 12), 1000u);
    EXPECT_EQ(u32(b, 16), 2000u);
    EXPECT_EQ(u16(b, 20), 4);
    EXPECT_EQ(u16(b, 22), 5);
    EXPECT_EQ(u32(b, 24), 4000u);
    // Under a small limit the block is thinned: multiples of 2 still give
    // 24 bytes, multiples of 4 fit.
    r.receipt_limit = 18;
    b = build_rtcp_xr_receipt_times(r, peer, 0);
    ASSERT_EQ(b.length(), 16);
    EXPECT_EQ(u8(b, 1), 2);
    EXPECT_EQ(u16(b, 8), 4);
    EXPECT_EQ(u16(b, 10), 5);
}

TEST(RtcpXr, ReferenceAnsweredOnceAndRoundTrip) {
    rtcp_stats r;
    r.reset();
    parse_rtcp_xr_attribute(r, str("voip-metrics"));
    rtimestamp start = rtimestamp::from_seconds(100);
    receive(r, 1, 10);
    build_rtcp_xr_voip_metrics(r, peer, codec_ulaw, 20);
    str packet = build_rtcp_xr_report(r, peer, own, start);
    ASSERT_EQ(packet.length(), 8 + 36);  // metrics only, no DLRR yet
    // A Receiver Reference Time block: NTP seconds 0x01020304, fraction 0x05060708.
    str rrt("\x04\x00\x00\x02\x01\x02\x03\x04\x05\x06\x07\x08", 12);
    r.note_reference_time(rrt, start);
    receive(r, 11, 20);
    build_rtcp_xr_voip_metrics(r, peer, codec_ulaw, 20);
    packet = build_rtcp_xr_report(r, peer, own, rtimestamp(start.value + 500000000));
    ASSERT_EQ(packet.length(), 8 + 16 + 36);
    EXPECT_EQ(u8(packet, 8), 5);
    EXPECT_EQ(u16(packet, 10), 3);
    EXPECT_EQ(u32(packet, 16), 0x03040506u);
    EXPECT_EQ(u32(packet, 20), uint32_t(500 * 65536 / 1000));
    receive(r, 21, 30);
    packet = build_rtcp_xr_report(r, peer, own, start);
    EXPECT_EQ(packet.length(), 8 + 36);  // answered once
    // An empty interval gives no packet and leaves the reported range.
    EXPECT_TRUE(build_rtcp_xr_report(r, peer, own, start).empty());
    EXPECT_EQ(r.last_reported, 30);

    // The peer's DLRR: now is 1.5 s after our reference time went out, of
    // which it held the reference 0.5 s, so the round trip is 1 s.
    const int64_t sent_ms = 1700000000000;
    const uint64_t sent_seconds = uint64_t(sent_ms / 1000) + 2208988800u;
    const uint32_t last_rr = uint32_t(sent_seconds * 65536);
    str dlrr("\x05\x00\x00\x06", 4);
    auto put32 = [](str& out, uint32_t v) { out += str(char(v >> 24), char(v >> 16), char(v >> 8), char(v)); };
    dlrr += peer;  // another stream's sub-block: ignored
    put32(dlrr, last_rr);
    put32(dlrr, 0);
    dlrr += own;
    put32(dlrr, last_rr);
    put32(dlrr, 32768);
    dlrr += str("\xaa\xbb", 2);  // a partial sub-block is not read
    rtcp_stats t;
    t.parse_dlrr(own, dlrr, sent_ms + 1500);
    EXPECT_EQ(t.rtt_samples, 1);
    EXPECT_NEAR(t.average_rtt, 65536, 70);
    t.note_reference_time(str("\x04\x00"), start);
    EXPECT_TRUE(t.reference.empty());
}

TEST(RtcpXr, ReportLayoutAndOrder) {
    rtcp_stats r;
    r.reset();
    parse_rtcp_xr_attribute(r, str("pkt-loss-rle pkt-dup-rle pkt-rcpt-times stat-summary voip-metrics"));
    r.note_reference_time(str("\x04\x00\x00\x02\x01\x02\x03\x04\x05\x06\x07\x08", 12), rtimestamp::from_seconds(1));
    receive(r, 1000, 1249, {1100, 1101, 1200});
    r.add_packet(1010, 0);
    build_rtcp_xr_voip_metrics(r, peer, codec_ulaw, 20);
    build_rtcp_xr_stat_summary(r, peer);
    str packet = build_rtcp_xr_report(r, peer, own, rtimestamp::from_seconds(2));
    ASSERT_GE(packet.length(), 8);
    EXPECT_EQ(u8(packet, 0), 0x80);
    EXPECT_EQ(u8(packet, 1), 207);
    EXPECT_EQ((u16(packet, 2) + 1) * 4, packet.length());
    EXPECT_EQ(s(packet.substr(4, 4)), s(own));
    std::vector<int> types;
    for (int at = 8; at + 4 <= packet.length(); at += (u16(packet, at + 2) + 1) * 4) types.push_back(u8(packet, at));
    EXPECT_EQ(types, (std::vector<int>{1, 2, 3, 5, 6, 7}));
    EXPECT_EQ(r.last_reported, 1249);
    EXPECT_TRUE(r.packets.empty());
    // The new call: negotiation and interval cleared, the requests kept.
    r.reset();
    EXPECT_FALSE(r.xr_on);
    EXPECT_EQ(r.loss_limit, 0);
    EXPECT_TRUE(r.metrics_requested);
    EXPECT_FALSE(r.last_reported_set);
    EXPECT_EQ(r.history, 0xffffffffu);
}

// An interval that no XR packet reports still ends: the record empties and
// the next summary counts from where this one stopped, as after a report.
TEST(RtcpXr, IntervalEndsWithoutReport) {
    rtcp_stats r;
    r.reset();
    end_rtcp_interval(r);
    EXPECT_FALSE(r.last_reported_set) << "nothing received: the range stays open";
    for (int k : {40, 41, 43}) r.add_packet(k, 0);
    end_rtcp_interval(r);
    EXPECT_TRUE(r.packets.empty());
    EXPECT_EQ(r.last_reported, 43);
    for (int k : {45, 46}) r.add_packet(k, 0);
    build_rtcp_xr_stat_summary(r, peer);
    EXPECT_EQ(u16(r.summary_block, 8), 45);
    EXPECT_EQ(u32(r.summary_block, 12), 1u) << "44 is the one gap";
    // A late packet of an earlier interval does not move the range back.
    end_rtcp_interval(r);
    r.add_packet(30, 0);
    end_rtcp_interval(r);
    EXPECT_EQ(r.last_reported, 46);
}

}  // namespace
