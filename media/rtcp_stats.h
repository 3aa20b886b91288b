// RTCP statistics of the RTP stream a call port receives: RFC 3550 jitter,
// the per-packet record of an XR interval, the round-trip average, the
// burst/gap loss model (Gmin 16), the RTCP XR Statistics Summary and VoIP
// Metrics blocks with MOS estimates, the RTCP XR packet itself (loss and
// duplicate run lengths, receipt times, DLRR) and the metric lines of a SIP
// voice-quality report. Times of arrival are in 1/8000 s of the receiving
// clock, sequence numbers extended (cycles x 65536 + RTP sequence). One
// record per call port; server side under srv_run_mutex on the RTP thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/clock.h"
#include "core/str.h"

// One packet of an interval: its extended sequence number and its arrival
// (1/8000 s of the receiving clock). Eight bytes: a call holds one for
// every packet of the last 5 s on each of its legs.
struct rtcp_packet_entry {
    int sequence = 0;
    uint32_t arrival = 0;
};

// The packets of an interval in order of their sequence numbers. They
// nearly always come in order and are appended to a vector that keeps its
// room from one interval to the next. The reports need of a repeated packet
// only that it was repeated, so the sequence numbers that came more than
// once are kept on their own (sorted, and nearly always none), not a count
// in every entry.
class packet_record {
public:
    using const_iterator = std::vector<rtcp_packet_entry>::const_iterator;

    // Enters a packet; true for the first copy of its sequence number (the
    // arrival of a later copy is not taken).
    bool add(int sequence, uint32_t arrival) {
        if (entries_.empty() || entries_.back().sequence < sequence) {
            entries_.push_back(rtcp_packet_entry{sequence, arrival});
            return true;
        }
        return add_behind(sequence, arrival);
    }
    // Whether the sequence number came more than once in this interval.
    bool repeated(int sequence) const {
        return !repeated_.empty() && std::binary_search(repeated_.begin(), repeated_.end(), sequence);
    }
    bool empty() const { return entries_.empty(); }
    size_t size() const { return entries_.size(); }
    // The number of sequence numbers that came more than once.
    size_t repeated_count() const { return repeated_.size(); }
    void clear() {
        entries_.clear();
        repeated_.clear();
    }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    const rtcp_packet_entry& front() const { return entries_.front(); }
    const rtcp_packet_entry& back() const { return entries_.back(); }

private:
    // A packet at or behind the last one: a repetition, or a late packet
    // that goes to its place.
    bool add_behind(int sequence, uint32_t arrival);

    std::vector<rtcp_packet_entry> entries_;
    std::vector<int> repeated_;
};

class rtcp_stats {
public:
    // Jitter.
    bool has_previous = false;
    uint32_t previous_timestamp = 0;
    uint32_t previous_arrival = 0;
    int64_t jitter_min = 0, jitter_max = 0;
    int64_t smoothed_jitter = 0;
    int differences = 0;
    int64_t jitter_sum = 0, jitter_squares = 0;
    int mean_jitter = 0;  // ms, written by the statistics summary

    // The packets of the current XR interval, by extended sequence number.
    packet_record packets;
    int last_reported = 0;
    bool last_reported_set = false;

    // Round trip, 1/65536 s.
    int average_rtt = 0;
    int rtt_samples = 0;

    // Loss model.
    bool in_burst = false;
    uint32_t history = 0xffffffff;
    uint32_t window[18] = {};
    int packet_count = 0;
    int lost = 0;
    int discarded = 0;
    uint32_t burst_start = 0;
    int lost_in_bursts = 0, packets_in_bursts = 0;
    int lost_in_gaps = 0, packets_in_gaps = 0;
    int burst_time = 0;
    int last_processed = 0;
    uint32_t first_arrival = 0, last_arrival = 0;
    int bursts = 0;
    int mean_burst = 0, mean_gap = 0;
    int loss_rate = 0, discard_rate = 0, burst_density = 0, gap_density = 0;
    int gap_time = 0;

    str summary_block;
    str metrics_block;

    // XR negotiation (from the peer's a=rtcp-xr).
    bool xr_on = false;
    int loss_limit = 0, duplicate_limit = 0, receipt_limit = 0;
    bool summary_requested = false, metrics_requested = false;
    // The peer's last Receiver Reference Time (middle 32 bits of its NTP
    // time, 4 bytes; empty when none waits for an answer) and its arrival.
    str reference;
    rtimestamp reference_arrival;

    void reset();
    void add_jitter_sample(uint32_t timestamp, uint32_t arrival);
    // (smoothed jitter + 4) / 8: the jitter in ms, rounded.
    int jitter_ms() const { return int((smoothed_jitter + 4) / 8); }
    // True for the first copy of the sequence number in this interval.
    bool add_packet(int sequence, uint32_t arrival) { return packets.add(sequence, arrival); }
    // Samples outside 0..655359 (10 s) are dropped.
    void add_rtt_sample(int64_t sample);

    // The loss model fed one packet.
    void model_received(uint32_t arrival);
    void model_lost();

    // XR blocks received from the peer: a Receiver Reference Time block
    // (type 4) is held for the next DLRR answer; a DLRR block (type 5) for
    // our SSRC gives round-trip samples (now as Unix time in ms).
    void note_reference_time(const str& block, const rtimestamp& arrival);
    void parse_dlrr(const str& own_ssrc, const str& block, int64_t unix_ms);

private:
    void classify();
};

// The VoIP Metrics (type 7) and Statistics Summary (type 6) blocks of the
// interval, each stored in the record; the metrics block first, since it
// uses the mean jitter of the previous summary.
void build_rtcp_xr_voip_metrics(rtcp_stats& stats, const str& ssrc, int codec, int packet_time_ms);
void build_rtcp_xr_stat_summary(rtcp_stats& stats, const str& ssrc);

int mos_lq_estimate(int codec);
int mos_cq_estimate(int codec, int packet_time_ms, int rtt_ms, int jitter_ms, int packets, int lost);

// The metric lines (each ending CR LF) of a voice-quality report from a
// VoIP Metrics block with its 4-byte header.
str vq_metric_lines(const str& block, int jitter_ms);

// The peer's a=rtcp-xr value: which blocks it wants and how large.
void parse_rtcp_xr_attribute(rtcp_stats& stats, const str& value);

// One RFC 3611 run-length block being built.
class xr_rle_block {
public:
    bool bit_vector = false;
    int count = 0;
    bool run_bit = false;
    int bits = 0;
    str chunks;
    int begin = -1, end = -1;

    void reset();
    void add(int sequence, bool bit);
    str build(int type, int thinning, const str& ssrc);

private:
    void append_chunk(int chunk);
};

str build_rtcp_xr_loss_rle(const rtcp_stats& stats, const str& ssrc, int last_reported);
str build_rtcp_xr_dup_rle(const rtcp_stats& stats, const str& ssrc, int last_reported);
str build_rtcp_xr_receipt_times(const rtcp_stats& stats, const str& ssrc, int last_reported);
str build_rtcp_xr_dlrr(const rtcp_stats& stats, const str& ssrc, const rtimestamp& now);
// The interval's packets are done with although no XR packet reports them
// (the peer asked for none): the record empties and the reported range
// moves on as after an XR packet, so the next summary starts from there.
void end_rtcp_interval(rtcp_stats& stats);
// The RTCP XR packet of the interval (empty when no packet arrived), built
// after the two blocks above; empties the interval.
str build_rtcp_xr_report(rtcp_stats& stats, const str& peer_ssrc, const str& own_ssrc, const rtimestamp& now);
