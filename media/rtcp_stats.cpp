#include "media/rtcp_stats.h"

#include <cstring>

#include "core/str_format.h"
#include "media/codecs.h"

namespace {

void put16(str& out, int v) { out += str(char(v >> 8), char(v)); }
void put32(str& out, uint32_t v) { out += str(char(v >> 24), char(v >> 16), char(v >> 8), char(v)); }
// The SSRC of a block: the given 4 bytes, or zeros when they are not 4.
void put_ssrc(str& out, const str& ssrc) {
    if (ssrc.length() == 4)
        out += ssrc;
    else
        put32(out, 0);
}
int get16(const str& s, int at) {
    if (at + 1 >= s.length()) return at < s.length() ? s.udata()[at] << 8 : 0;
    return s.udata()[at] << 8 | s.udata()[at + 1];
}
int get8(const str& s, int at) { return at < s.length() ? s.udata()[at] : 0; }
uint32_t get32(const str& s, int at) { return uint32_t(get16(s, at)) << 16 | uint32_t(get16(s, at + 2)); }

int at_most(int64_t v, int limit) { return v > limit ? limit : int(v); }

int64_t integer_sqrt(int64_t v) {
    if (v <= 0) return 0;
    int64_t r = 0, bit = int64_t(1) << 62;
    while (bit > v) bit >>= 2;
    while (bit != 0) {
        if (v >= r + bit) {
            v -= r + bit;
            r = (r >> 1) + bit;
        } else {
            r >>= 1;
        }
        bit >>= 2;
    }
    return r;
}

int quality_base(int codec) {
    switch (codec) {
    case codec_ulaw:
    case codec_alaw: return 8200;
    case codec_gsm: return 7200;
    case codec_g726: return 7800;
    case codec_g722: return 8400;
    case codec_g729:
    case codec_cn: return 7000;
    case codec_l16:
    case codec_internal: return 8600;
    default: return 0;
    }
}

// A gap of sequence numbers is fed to the loss model packet by packet; a
// peer that jumps its sequence far ahead (a new stream under the same
// SSRC) is taken as at most one full cycle lost, not billions of steps.
constexpr int64_t longest_gap = 65536;

constexpr int64_t longest_difference = 8000 * 60;

}  // namespace

void rtcp_stats::reset() {
    rtcp_stats fresh;
    // The requests are left as they are: every SDP sets them anew.
    fresh.summary_requested = summary_requested;
    fresh.metrics_requested = metrics_requested;
    *this = fresh;
}

void rtcp_stats::add_jitter_sample(uint32_t timestamp, uint32_t arrival) {
    if (has_previous) {
        int64_t d = int32_t((timestamp - previous_timestamp) - (arrival - previous_arrival));
        // A transit difference of more than a minute is a jump of the
        // peer's timestamps (a new source under the same SSRC, or a broken
        // sender), not jitter; taken in full, its square would soon
        // overflow the sum of squares of a long call.
        if (d > longest_difference) d = longest_difference;
        if (d < -longest_difference) d = -longest_difference;
        int64_t magnitude = d < 0 ? -d : d;
        if (differences == 0 || magnitude < jitter_min) jitter_min = magnitude;
        if (magnitude > jitter_max) jitter_max = magnitude;
        jitter_sum += magnitude;
        jitter_squares += d * d;
        differences++;
        smoothed_jitter += (magnitude - smoothed_jitter) / 16;
    }
    previous_timestamp = timestamp;
    previous_arrival = arrival;
    has_previous = true;
}

bool packet_record::add_behind(int sequence, uint32_t arrival) {
    auto at = std::lower_bound(entries_.begin(), entries_.end(), sequence,
                               [](const rtcp_packet_entry& e, int s) { return e.sequence < s; });
    if (at == entries_.end() || at->sequence != sequence) {
        entries_.insert(at, rtcp_packet_entry{sequence, arrival});
        return true;
    }
    auto mark = std::lower_bound(repeated_.begin(), repeated_.end(), sequence);
    if (mark == repeated_.end() || *mark != sequence) repeated_.insert(mark, sequence);
    return false;
}

void rtcp_stats::add_rtt_sample(int64_t sample) {
    if (sample < 0 || sample > 655359) return;
    average_rtt = int((int64_t(average_rtt) * rtt_samples + sample) / (rtt_samples + 1));
    if (rtt_samples < 16) rtt_samples++;
}

void rtcp_stats::model_received(uint32_t arrival) {
    history = history << 1 | 1;
    std::memmove(window, window + 1, sizeof window - sizeof window[0]);
    window[17] = arrival;
    if (packet_count == 0) first_arrival = arrival;
    last_arrival = arrival;
    packet_count++;
    classify();
}

void rtcp_stats::model_lost() {
    history <<= 1;
    std::memmove(window, window + 1, sizeof window - sizeof window[0]);
    window[17] = 0;
    packet_count++;
    classify();
}

void rtcp_stats::classify() {
    const bool old_lost = (history & 0x10000) == 0;
    const bool quiet = (history & 0xffff) == 0xffff;
    if (in_burst && old_lost && quiet) {
        in_burst = false;
        burst_time += int32_t(window[2] - burst_start) / 8;
        bursts++;
    } else if (!in_burst && old_lost && !quiet) {
        in_burst = true;
        burst_start = window[0];
    }
    if (old_lost) {
        lost++;
        if (in_burst)
            lost_in_bursts++;
        else
            lost_in_gaps++;
    }
    if (in_burst)
        packets_in_bursts++;
    else
        packets_in_gaps++;
}

void build_rtcp_xr_voip_metrics(rtcp_stats& r, const str& ssrc, int codec, int packet_time_ms) {
    if (ssrc.empty()) return;
    for (const rtcp_packet_entry& entry : r.packets) {
        const int sequence = entry.sequence;
        if (r.packet_count > 0) {
            // A packet that arrives after its place was taken as lost
            // (behind the last one processed) stays counted as lost: the
            // model never steps back, or the packets after it would be
            // counted twice.
            if (sequence <= r.last_processed) continue;
            int64_t gap = int64_t(sequence) - r.last_processed - 1;
            if (gap > longest_gap) gap = longest_gap;
            for (int64_t i = 0; i < gap; i++) r.model_lost();
        }
        r.model_received(entry.arrival);
        r.last_processed = sequence;
    }
    int64_t burst_total = r.burst_time, burst_count = r.bursts;
    if (r.in_burst) {
        burst_total += (int64_t(int32_t(r.last_arrival - r.burst_start)) + 4) / 8;
        burst_count++;
    }
    int64_t gap_count = r.bursts + 1;
    int64_t gap_total = (int64_t(int32_t(r.last_arrival - r.first_arrival)) + 4) / 8 - burst_total;
    r.mean_burst = burst_count > 0 ? at_most((burst_total + burst_count / 2) / burst_count, 65535) : 0;
    r.mean_gap = at_most((gap_total + gap_count / 2) / gap_count, 65535);
    if (r.mean_gap < 0) r.mean_gap = 0;
    auto fraction = [](int64_t part, int64_t whole) {
        return whole > 0 ? at_most((part * 256 + whole / 2) / whole, 255) : 0;
    };
    r.loss_rate = fraction(r.lost, r.packet_count);
    r.discard_rate = fraction(r.discarded, r.packet_count);
    r.burst_density = fraction(r.lost_in_bursts, r.packets_in_bursts);
    r.gap_density = fraction(r.lost_in_gaps, r.packets_in_gaps);
    r.gap_time = int(gap_total);
    const int rtt_ms = int(int64_t(r.average_rtt) * 1000 / 65536);
    const int lq = mos_lq_estimate(codec);
    const int cq = mos_cq_estimate(codec, packet_time_ms, rtt_ms, r.mean_jitter, r.packet_count, r.lost);
    str b;
    b += str(char(7), char(0));
    put16(b, 8);
    put_ssrc(b, ssrc);
    b += str(char(r.loss_rate), char(r.discard_rate), char(r.burst_density), char(r.gap_density));
    put16(b, r.mean_burst);
    put16(b, r.mean_gap);
    put16(b, rtt_ms);
    put16(b, 0);                                          // end system delay
    b += str(char(127), char(127), char(127), char(16));  // signal, noise, RERL, Gmin
    b += str(char(0), char(0), char(lq), char(cq));       // R factors, MOS-LQ, MOS-CQ
    b += str(char(0), char(0));                           // receiver configuration, reserved
    put16(b, 0);
    put16(b, 0);
    put16(b, 0);
    r.metrics_block = b;
}

void build_rtcp_xr_stat_summary(rtcp_stats& r, const str& ssrc) {
    int begin = 0, end = 0;
    int64_t lost = 0, duplicates = 0;
    if (!r.packets.empty()) {
        int prev = r.last_reported_set ? r.last_reported : r.packets.front().sequence - 1;
        bool first = true;
        for (const rtcp_packet_entry& entry : r.packets) {
            const int sequence = entry.sequence;
            // Late packets of an interval already reported are not counted
            // again, and do not move the interval back.
            if (sequence <= prev) continue;
            if (first) begin = sequence;
            first = false;
            end = sequence + 1;
            // Every missing sequence number is one lost packet.
            lost += int64_t(sequence) - prev - 1;
            if (r.packets.repeated(sequence)) duplicates++;
            prev = sequence;
        }
    }
    int64_t mean = 0, deviation = 0;
    if (r.differences > 0) {
        const int64_t n = r.differences;
        mean = (r.jitter_sum + n / 2) / n;
        int64_t mean_square = (r.jitter_squares + n / 2) / n;
        deviation = integer_sqrt(mean_square - mean * mean);
    }
    r.mean_jitter = int((mean + 4) / 8);
    str b;
    b += str(char(6), char(0xe0));
    put16(b, 9);
    put_ssrc(b, ssrc);
    put16(b, begin & 0xffff);
    put16(b, end & 0xffff);
    put32(b, uint32_t(lost));
    put32(b, uint32_t(duplicates));
    put32(b, uint32_t((r.jitter_min + 4) / 8));
    put32(b, uint32_t((r.jitter_max + 4) / 8));
    put32(b, uint32_t(r.mean_jitter));
    put32(b, uint32_t((deviation + 4) / 8));
    put32(b, 0);  // TTL or hop limit: not reported
    r.summary_block = b;
}

int mos_lq_estimate(int codec) {
    int base = quality_base(codec);
    return base == 0 ? 127 : base / 200;
}

int mos_cq_estimate(int codec, int packet_time_ms, int rtt_ms, int jitter_ms, int packets, int lost) {
    const int64_t base = quality_base(codec);
    if (base == 0) return 127;
    const int64_t x = int64_t(packet_time_ms) + rtt_ms / 2;
    int64_t q = base * 200000 / (200000 + x * x);
    if (jitter_ms >= 0 && jitter_ms <= 399)
        q = q * (400 - jitter_ms) / 400;
    else
        q = 0;
    if (packets > 0 && lost <= packets) {
        int64_t t = int64_t(packets) - 4 * int64_t(lost);
        q = t >= 0 ? q * t / packets : 0;
    }
    int64_t r = (q + 100) / 200;
    if (r <= 9) return 10;
    if (r > 50) return 50;
    return int(r);
}

str vq_metric_lines(const str& block, int jitter_ms) {
    str out;
    if (block.length() <= 4) return out;
    const str b = block.substr(4);
    auto percent = [](int v) {
        int p = (127 + 1000 * v) / 255;
        return str_format("%d.%d", p / 10, p % 10);
    };
    const int configuration = get8(b, 24);
    const int jba = (configuration >> 4) & 3, jbr = configuration & 15;
    const int jbn = get16(b, 26), jbm = get16(b, 28), jbx = get16(b, 30);
    if (jba || jbr || jbn || jbm || jbx)
        out += str_format("JitterBuffer:JBA=%d JBR=%d JBN=%d JBM=%d JBX=%d\r\n", jba, jbr, jbn, jbm, jbx);
    str loss = percent(get8(b, 4)), discard = percent(get8(b, 5));
    out += str_format("PacketLoss:NLR=%s JDR=%s\r\n", &loss, &discard);
    str burst = percent(get8(b, 6)), gap = percent(get8(b, 7));
    out += str_format("BurstGapLoss:BLD=%s BD=%d GLD=%s GD=%d GMIN=%d\r\n", &burst, get16(b, 8), &gap, get16(b, 10),
                      get8(b, 19));
    out += str_format("Delay:RTD=%d ESD=%d IAJ=%d\r\n", get16(b, 12), get16(b, 14), jitter_ms);
    const int lq = get8(b, 22), cq = get8(b, 23);
    if (lq != 127 && cq != 127)
        out += str_format("QualityEst:MOSLQ=%d.%d MOSCQ=%d.%d\r\n", lq / 10, lq % 10, cq / 10, cq % 10);
    if (get8(b, 18) != 127) out += str_format("Signal:RERL=%d\r\n", get8(b, 18));
    return out;
}

void parse_rtcp_xr_attribute(rtcp_stats& r, const str& value) {
    r.loss_limit = r.duplicate_limit = r.receipt_limit = 0;
    r.summary_requested = r.metrics_requested = false;
    const int n = value.length();
    for (int at = 0; at < n;) {
        int stop = at;
        while (stop < n && value.at(stop) != ' ') stop++;
        str token = value.substr(at, stop - at);
        at = stop + 1;
        if (token.empty()) continue;
        int equals = token.find("=");
        str name = equals < 0 ? token : token.left(equals);
        int limit = 65536;
        if (equals >= 0) {
            str parameter = token.substr(equals + 1);
            limit = parameter.is_integer() ? parameter.to_int() : 0;
        }
        if (name.equals_nocase("pkt-loss-rle"))
            r.loss_limit = limit;
        else if (name.equals_nocase("pkt-dup-rle"))
            r.duplicate_limit = limit;
        else if (name.equals_nocase("pkt-rcpt-times"))
            r.receipt_limit = limit;
        else if (name.equals_nocase("stat-summary"))
            r.summary_requested = true;
        else if (name.equals_nocase("voip-metrics"))
            r.metrics_requested = true;
        // rcvr-rtt and anything else: nothing to set.
    }
    r.xr_on =
        r.summary_requested || r.metrics_requested || r.loss_limit > 0 || r.duplicate_limit > 0 || r.receipt_limit > 0;
}

void xr_rle_block::reset() {
    bit_vector = false;
    count = 0;
    run_bit = false;
    bits = 0;
    chunks.clear();
    begin = end = -1;
}

void xr_rle_block::append_chunk(int chunk) { put16(chunks, chunk & 0xffff); }

void xr_rle_block::add(int sequence, bool bit) {
    if (begin == -1) begin = sequence;
    end = sequence + 1;
    if (bit_vector) {
        bits = bits * 2 + (bit ? 1 : 0);
        if (++count == 15) {
            append_chunk(0x8000 | bits);
            bit_vector = false;
            count = 0;
            bits = 0;
        }
        return;
    }
    if (count == 0) {
        count = 1;
        run_bit = bit;
    } else if (count == 16383) {
        append_chunk((run_bit ? 0x4000 : 0) | count);
        count = 1;
        run_bit = bit;
    } else if (bit == run_bit) {
        count++;
    } else if (count > 14) {
        append_chunk((run_bit ? 0x4000 : 0) | count);
        count = 1;
        run_bit = bit;
    } else {
        bit_vector = true;
        bits = 0;
        for (int i = 0; i < count; i++) bits = bits * 2 + (run_bit ? 1 : 0);
        bits = bits * 2 + (bit ? 1 : 0);
        count++;
        if (count == 15) {
            append_chunk(0x8000 | bits);
            bit_vector = false;
            count = 0;
            bits = 0;
        }
    }
}

str xr_rle_block::build(int type, int thinning, const str& ssrc) {
    if (bit_vector)
        append_chunk(0x8000 | (bits << (15 - count)));
    else if (count > 0)
        append_chunk((run_bit ? 0x4000 : 0) | count);
    if (chunks.length() % 4 != 0) append_chunk(0);
    str b;
    b += str(char(type), char(thinning & 15));
    put16(b, chunks.length() / 4 + 2);
    put_ssrc(b, ssrc);
    put16(b, begin & 0xffff);
    put16(b, end & 0xffff);
    b += chunks;
    reset();
    return b;
}

namespace {

str build_rle(const rtcp_stats& r, const str& ssrc, int last_reported, bool duplicates) {
    const int limit = duplicates ? r.duplicate_limit : r.loss_limit;
    if (r.packets.empty() || limit <= 0) return str();
    for (int thinning = 0; thinning < 16; thinning++) {
        const int64_t step = int64_t(1) << thinning;
        xr_rle_block builder;
        int64_t prev = last_reported;
        bool too_long = false;
        for (const rtcp_packet_entry& entry : r.packets) {
            const int sequence = entry.sequence;
            if (sequence % step != 0 || sequence <= prev) continue;  // thinned out, or reported before
            for (int64_t m = (prev / step + 1) * step; m < sequence; m += step) {
                builder.add(int(m), false);
                // The block only grows: stop as soon as it cannot fit.
                if (builder.chunks.length() + 12 >= limit) break;
            }
            builder.add(sequence, duplicates ? r.packets.repeated(sequence) : true);
            prev = sequence;
            if (builder.chunks.length() + 12 >= limit) {
                too_long = true;
                break;
            }
        }
        if (too_long) continue;
        str block = builder.build(duplicates ? 2 : 1, thinning, ssrc);
        if (block.length() < limit) return block;
    }
    return str();
}

}  // namespace

str build_rtcp_xr_loss_rle(const rtcp_stats& r, const str& ssrc, int last_reported) {
    return build_rle(r, ssrc, last_reported, false);
}

str build_rtcp_xr_dup_rle(const rtcp_stats& r, const str& ssrc, int last_reported) {
    return build_rle(r, ssrc, last_reported, true);
}

str build_rtcp_xr_receipt_times(const rtcp_stats& r, const str& ssrc, int last_reported) {
    if (r.packets.empty() || r.receipt_limit <= 0) return str();
    for (int thinning = 0; thinning < 16; thinning++) {
        const int64_t step = int64_t(1) << thinning;
        str groups, times;
        int64_t prev = last_reported;
        int first = 0;
        auto close_group = [&] {
            put16(groups, first & 0xffff);
            put16(groups, int(prev + 1) & 0xffff);
            groups += times;
            times.clear();
        };
        for (const rtcp_packet_entry& entry : r.packets) {
            const int sequence = entry.sequence;
            if (groups.length() + times.length() >= r.receipt_limit) break;
            if (sequence % step != 0 || sequence <= prev) continue;
            if (!times.empty() && sequence != prev + 1) close_group();
            if (times.empty()) first = sequence;
            put32(times, entry.arrival);
            prev = sequence;
        }
        if (!times.empty()) close_group();
        if (groups.empty()) continue;
        str b;
        b += str(char(3), char(thinning));
        put16(b, groups.length() / 4 + 1);
        put_ssrc(b, ssrc);
        b += groups;
        if (b.length() < r.receipt_limit) return b;
    }
    return str();
}

str build_rtcp_xr_dlrr(const rtcp_stats& r, const str& ssrc, const rtimestamp& now) {
    if (r.reference.length() != 4) return str();
    int64_t ms = (now - r.reference_arrival) / 1000000;
    if (ms < 0) ms = 0;
    str b;
    b += str(char(5), char(0));
    put16(b, 3);
    put_ssrc(b, ssrc);
    b += r.reference;
    put32(b, uint32_t(ms * 65536 / 1000));
    return b;
}

void rtcp_stats::note_reference_time(const str& block, const rtimestamp& arrival) {
    if (block.length() < 12) return;  // no whole NTP timestamp
    reference = block.substr(6, 4);
    reference_arrival = arrival;
}

void rtcp_stats::parse_dlrr(const str& own_ssrc, const str& block, int64_t unix_ms) {
    const uint64_t seconds = uint64_t(unix_ms / 1000) + 2208988800u;
    const uint64_t fraction = uint64_t(unix_ms % 1000) * 4294967u;
    const uint32_t middle = uint32_t(seconds * 65536 + fraction / 65536);
    for (int at = 4; at + 12 <= block.length(); at += 12) {
        if (block.substr(at, 4) != own_ssrc) continue;
        uint32_t round_trip = middle - get32(block, at + 4) - get32(block, at + 8);
        add_rtt_sample(int32_t(round_trip));
    }
}

namespace {

void start_reported_range(rtcp_stats& r) {
    if (r.last_reported_set || r.packets.empty()) return;
    r.last_reported = r.packets.front().sequence - 1;
    r.last_reported_set = true;
}

void close_reported_range(rtcp_stats& r) {
    // A late packet never moves the reported range back.
    if (!r.packets.empty() && r.packets.back().sequence > r.last_reported) r.last_reported = r.packets.back().sequence;
    r.packets.clear();
}

}  // namespace

void end_rtcp_interval(rtcp_stats& r) {
    start_reported_range(r);
    close_reported_range(r);
}

str build_rtcp_xr_report(rtcp_stats& r, const str& peer_ssrc, const str& own_ssrc, const rtimestamp& now) {
    if (r.packets.empty()) return str();
    start_reported_range(r);
    str blocks;
    if (r.loss_limit > 0) blocks += build_rtcp_xr_loss_rle(r, peer_ssrc, r.last_reported);
    if (r.duplicate_limit > 0) blocks += build_rtcp_xr_dup_rle(r, peer_ssrc, r.last_reported);
    if (r.receipt_limit > 0) blocks += build_rtcp_xr_receipt_times(r, peer_ssrc, r.last_reported);
    blocks += build_rtcp_xr_dlrr(r, peer_ssrc, now);
    if (r.summary_requested) blocks += r.summary_block;
    if (r.metrics_requested) blocks += r.metrics_block;
    close_reported_range(r);
    r.reference.clear();
    r.reference_arrival.clear();
    str packet;
    packet += str(char(0x80), char(207));
    put16(packet, (blocks.length() + 4) / 4);
    put_ssrc(packet, own_ssrc);
    packet += blocks;
    return packet;
}
