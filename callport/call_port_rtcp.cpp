// RTCP of the call ports: reports out every 5 seconds, the peer's reports
// in, the BYE at the end. Runs under srv_run_mutex on the RTP thread (the
// BYE also on the SIP threads).
#include "callport/call_port_rtcp.h"

#include "callport/call_port.h"
#include "callport/call_port_dialog.h"
#include "callport/call_port_media.h"
#include "callport/call_ports.h"
#include "callport/media_engine.h"
#include "callport/media_handover.h"
#include "core/log_helpers.h"
#include "core/timer.h"

namespace {

constexpr uint32_t ntp_offset = 0x83AA7E80u;  // seconds from 1900 to 1970

void put32(str& s, uint32_t v) {
    s += (char)(v >> 24);
    s += (char)(v >> 16);
    s += (char)(v >> 8);
    s += (char)v;
}

uint32_t be32_at(const str& s, int at) {
    const unsigned char* b = s.udata() + at;
    return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
}

int be16_at(const str& s, int at) {
    const unsigned char* b = s.udata() + at;
    return b[0] << 8 | b[1];
}

str ssrc_of(const str& ssrc) { return ssrc.length() == 4 ? ssrc : str("\0\0\0\0", 4); }

// SRTCP always carries the 80-bit tag (RFC 4568), also for the suites
// whose SRTP tag is 32 bits.
int rtcp_tag_length(const srtp_context& c) { return c.tag_length > 0 ? 10 : 0; }

// The CNAME: the user and host of our identity, the host alone, or "PBX".
str choose_cname(call_port& p) {
    const str& form = port_media(p.index).rtcp_cname;
    if (!form.empty()) return form.right(1) == str("\0", 1) ? form.left(form.length() - 1) : form;
    const sip_uri& uri = port_dialog(p.index).local_identity.get_uri();
    str user = uri.get_user();
    str host = uri.get_host().to_lower();
    if (!user.empty() && !host.empty()) return user + str("@") + host;
    if (!host.empty()) return host;
    return str("PBX");
}

uint64_t wall_ms() { return ms_timestamp().value; }

}  // namespace

uint32_t ntp_middle(uint64_t unix_ms) {
    uint32_t seconds = (uint32_t)(unix_ms / 1000) + ntp_offset;
    uint32_t fraction = (uint32_t)(unix_ms % 1000) * 4294967u;
    return seconds << 16 | fraction >> 16;
}

str rtcp_finish_packet(const str& packet) {
    if (packet.empty()) return packet;
    str out = packet;
    while (out.length() % 4 != 0) out += '\0';
    int words = out.length() / 4 - 1;
    if (out.length() >= 4) {
        unsigned char* b = (unsigned char*)out.writable_data();
        b[2] = (unsigned char)(words >> 8);
        b[3] = (unsigned char)words;
    }
    return out;
}

namespace {

// A report goes out with the media clock's tick that follows its time
// (at most 10 ms later), while the clock runs: a timer of its own between
// two ticks would wake the RTP thread once more for each report, and
// nothing in a report needs the exact moment.
rtimestamp report_due(const rtimestamp& after) {
    rtimestamp due = rtimestamp::current();
    due += after;
    return on_media_clock(due);
}

}  // namespace

void start_rtcp(call_port& p) {
    p.rtcp_timer_active = true;
    if (p.cname.empty()) p.cname = choose_cname(p);
    parse_rtcp_xr_attribute(p.receive_stats, p.peer_xr);
    p.rtcp_timer.callback_at(rtp_thread_queue, report_due(rtimestamp::from_ms(100)),
                             callback_argument(send_rtcp_update, static_cast<uintptr_t>(p.index)));
}

void send_rtcp_update(uintptr_t number) {
    int n = static_cast<int>(number);
    if (!is_call_port(n) || !call_ports) return;
    call_port& p = call_ports[n];
    if (p.is_free()) return;
    build_rtcp_report(p, wall_ms());
    // A relaying port sends nothing of its own; a quiet relayed stream gets
    // comfort noise now and then so the peer's NAT binding stays.
    if (p.relay_offsets_valid && p.last_send_time.is_set() &&
        (rtimestamp::current().ms_since(p.last_send_time) + 500) / 1000 > 5) {
        send_comfort_noise(p);
        p.relay_offsets_valid = true;
    }
    p.rtcp_timer.callback_at(rtp_thread_queue, report_due(rtimestamp::from_seconds(5)),
                             callback_argument(send_rtcp_update, number));
}

void rtcp_loss(call_port& p, int& fraction, int& cumulative) {
    fraction = 0;
    cumulative = 0;
    if (!p.have_sequence) return;
    int64_t expected = p.highest_sequence - p.base_sequence + 1;
    int64_t lost = expected - (int64_t)p.report_received;
    if (lost > 0x7fffff) lost = 0x7fffff;
    if (lost < -0x800000) lost = -0x800000;
    cumulative = (int)lost;
    int64_t expected_interval = expected - p.expected_prior;
    int64_t received_interval = (int64_t)(p.report_received - p.received_prior);
    int64_t lost_interval = expected_interval - received_interval;
    p.expected_prior = expected;
    p.received_prior = p.report_received;
    if (expected_interval > 0 && lost_interval > 0) fraction = (int)((lost_interval << 8) / expected_interval);
    if (fraction > 255) fraction = 255;
}

void build_rtcp_report(call_port& p, uint64_t unix_ms) {
    rtimestamp now = rtimestamp::current();
    str own = ssrc_of(p.ssrc);
    str report;
    report += str("\x81\xc8\0\0", 4);
    report += own;
    put32(report, (uint32_t)(unix_ms / 1000) + ntp_offset);
    put32(report, (uint32_t)(unix_ms % 1000) * 4294967u);
    put32(report, (uint32_t)p.rtp_timestamp);
    put32(report, (uint32_t)p.rtp_sent);
    put32(report, (uint32_t)p.bytes_sent);
    if (p.remote_ssrc.length() == 4) {
        int fraction = 0, cumulative = 0;
        rtcp_loss(p, fraction, cumulative);
        report += p.remote_ssrc;
        report += (char)fraction;
        report += (char)(cumulative >> 16);
        report += (char)(cumulative >> 8);
        report += (char)cumulative;
        put32(report, (uint32_t)p.highest_sequence);
        // Interarrival jitter in timestamp units (RFC 3550 6.4.1).
        put32(report, (uint32_t)p.receive_stats.smoothed_jitter);
        if (p.last_sr_ntp.length() == 4) {
            report += p.last_sr_ntp;
            put32(report, (uint32_t)((unix_ms - p.last_sr_time) * 65536 / 1000));
        } else {
            put32(report, 0);
            put32(report, 0);
        }
    }
    str sdes;
    sdes += str("\x81\xca\0\0", 4);
    sdes += own;
    sdes += (char)1;
    sdes += (char)p.cname.length();
    sdes += p.cname;
    sdes += '\0';
    str xr;
    rtcp_stats& stats = p.receive_stats;
    if (p.remote_ssrc.length() == 4) {
        // The quality figures of every call (its record, the MOS graphs,
        // the low-quality mails) come from these blocks, also for a peer
        // that asked for no XR report.
        build_rtcp_xr_voip_metrics(stats, p.remote_ssrc, p.send_codec, p.packet_ms);
        build_rtcp_xr_stat_summary(stats, p.remote_ssrc);
        if (stats.xr_on)
            xr = build_rtcp_xr_report(stats, p.remote_ssrc, own, now);
        else
            end_rtcp_interval(stats);
    }
    send_rtcp_packet(p, rtcp_finish_packet(report) + rtcp_finish_packet(sdes) + rtcp_finish_packet(xr));
    if (!stats.metrics_block.empty()) p.last_report_out = stats.metrics_block;
}

void send_rtcp_packet(call_port& p, const str& packet, bool handed) {
    // Before the peer's SDP there is nowhere to send to; nor is the sending
    // SRTP context keyed for a report that goes nowhere (the answer may
    // still turn the call to plain RTP).
    const ip_port& to = p.rtcp_destination;
    if (to.port == 0) return;
    str out = packet;
    if (!p.local_key.empty()) {
        uint32_t index = (uint32_t)p.srtcp_index;
        p.srtcp_index = (int)((index + 1) & 0x7fffffff);
        srtp_context& sender = srtp_sender(p);
        int saved = sender.tag_length;
        sender.tag_length = rtcp_tag_length(sender);
        out = sender.protect_rtcp(packet, index);
        sender.tag_length = saved;
        if (out.empty()) return;
    }
    udp* socket = to.address.length() == 4 ? &p.rtcp4 : to.address.length() == 16 ? &p.rtcp6 : nullptr;
    if (!socket || socket->get_socket() < 0) return;
    if (handed) {
        send_media_packet(*socket, to, out);
    } else {
        socket->set_destination(to);
        socket->send(out);
    }
}

void send_rtcp_bye(call_port& p, const str& reason) {
    if (!p.rtcp_timer_active) return;
    p.rtcp_timer_active = false;
    p.rtcp_timer.clear();
    str bye;
    bye += str("\x81\xcb\0\0", 4);
    bye += ssrc_of(p.ssrc);
    bye += (char)reason.length();
    bye += reason;
    send_rtcp_packet(p, rtcp_finish_packet(bye), true);
}

void process_sender_report(call_port& p, const str& report, uint64_t unix_ms) {
    if (report.length() < 28) return;
    p.last_sr_ntp = report.substr(10, 4);
    p.last_sr_time = unix_ms;
    int count = report.udata()[0] & 0x1f;
    for (int k = 0, at = 28; k < count && at + 24 <= report.length(); k++, at += 24) {
        if (p.ssrc.length() != 4 || report.substr(at, 4) != p.ssrc) continue;
        uint32_t lsr = be32_at(report, at + 16);
        uint32_t dlsr = be32_at(report, at + 20);
        p.remote_jitter = be32_at(report, at + 12);
        if (lsr == 0) continue;
        int64_t round_trip = (int64_t)(int32_t)(ntp_middle(unix_ms) - lsr - dlsr);
        p.receive_stats.add_rtt_sample(round_trip);
    }
}

void receive_rtcp(call_port& p, const str& data, const ip_port& source, const rtimestamp& arrival) {
    if (data.empty()) return;
    if (p.rtcp_source.is_empty()) {
        // The first report is taken only from the host that sends our RTP
        // (or that the SDP names while none has come): a stranger must not
        // learn where our reports go.
        const str& host = p.rtp_source.address.empty() ? p.remote_media.address : p.rtp_source.address;
        if (host.empty() || source.address != host) return;
    } else if (source.address != p.rtcp_source.address) {
        return;
    }
    str packet = data;
    if (!p.remote_key.empty()) {
        srtp_context& in = p.srtp_in;
        int saved = in.tag_length;
        in.tag_length = rtcp_tag_length(in);
        if (p.remote_ssrc.empty() && p.remote_key.length() >= 30) {
            // No RTP has keyed the receiver yet.
            int t = in.tag_length;
            in.set_keys(p.remote_key.left(16), p.remote_key.substr(16, 14), str("\0\0\0\0", 4));
            in.tag_length = t;
        }
        packet = data.length() > 8 + 4 + in.tag_length ? in.unprotect_rtcp(data) : str();
        in.tag_length = saved;
        if (packet.empty()) {
            str from = source.to_text();
            log_line(log_media, level_verbose, "Discard SRTCP packet from %s with wrong MAC", &from);
            return;
        }
    }
    p.last_media = arrival;
    p.rtcp_source = source;
    if (p.symmetric_rtp) p.rtcp_destination = source;
    int length = packet.length();
    for (int at = 0; at < length - 4;) {
        int size = (be16_at(packet, at + 2) + 1) * 4;
        if (size <= 0 || at + size > length) break;
        int type = packet.udata()[at + 1];
        bool from_peer = p.remote_ssrc.length() == 4 && size >= 8 && packet.substr(at + 4, 4) == p.remote_ssrc;
        if (type == 200 && from_peer) {
            process_sender_report(p, packet.substr(at, size), ms_timestamp().value);
        } else if (type == 207 && from_peer) {
            for (int b = at + 8; b + 4 <= at + size;) {
                int block_size = (be16_at(packet, b + 2) + 1) * 4;
                if (b + block_size > at + size) break;
                int block_type = packet.udata()[b];
                str block = packet.substr(b, block_size);
                if (block_type == 4)
                    p.receive_stats.note_reference_time(block, arrival);
                else if (block_type == 5)
                    p.receive_stats.parse_dlrr(ssrc_of(p.ssrc), block, (int64_t)ms_timestamp().value);
                else if (block_type == 7)
                    p.last_report_in = block;
                b += block_size;
            }
        }
        at += size;
    }
}
