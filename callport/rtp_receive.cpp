// The receive side of a call port: every RTP packet is checked, unwrapped
// from SRTP, counted and handed on (relayed unchanged to a destination in
// pass-through, else cut into codec frames for the destinations' queues),
// and the reorder buffer that decodes it for the port's own consumers.
// Runs on the RTP thread under srv_run_mutex.
#include "callport/rtp_receive.h"

#include <cstring>
#include <optional>

#include "bus/dialog_event_messages.h"

#include "callport/call_port.h"
#include "callport/call_port_dialog.h"
#include "callport/call_port_engine.h"
#include "callport/call_port_media.h"
#include "callport/call_ports.h"
#include "callport/media_engine.h"
#include "core/log_helpers.h"
#include "core/timer.h"
#include "media/codecs.h"
#include "media/confmix.h"
#include "media/media_source.h"
#include "media/rtp_header.h"

namespace {

// The roll-over counter a packet of sequence number seq most likely has,
// from the highest index the context has authenticated (RFC 3711 3.3.1).
uint32_t expected_roc(const srtp_context& c, uint32_t seq) {
    if (!c.have_highest) return c.roc;
    uint32_t roc = (uint32_t)(c.highest_index >> 16);
    uint32_t s_l = (uint32_t)(c.highest_index & 0xffff);
    if (s_l < 32768) {
        if (seq > s_l + 32768 && roc > 0) return roc - 1;
    } else if (seq + 32768 < s_l) {
        return roc + 1;
    }
    return roc;
}

// Checks the tag of an SRTP packet. Only the expected roll-over counter and
// the next one are tried, so a forged packet costs two HMACs at most.
bool authenticate(srtp_context& c, const str& tag, const str& part, uint32_t seq) {
    uint32_t base = c.have_highest ? (uint32_t)(c.highest_index >> 16) : c.roc;
    uint32_t expected = expected_roc(c, seq);
    for (uint32_t roc : {expected, expected + 1}) {
        int adjustment = (int)(roc - base);
        // check_tag takes 255 as "counter 0"; any other value is relative.
        if (adjustment == 255) continue;
        if (c.check_tag(tag, part, adjustment)) return true;
    }
    return false;
}

bool needs_samples(const call_port& p) {
    const call_port_media& m = port_media(p.index);
    const call_port_dialog& d = port_dialog(p.index);
    return m.fax_detection || p.analog_trunk || !d.recordings.empty() || !p.listeners.empty() || d.conference != 0 ||
           p.detectors.active();
}

// Keys as telephone events: the payload type is learned from the first
// event packet, and each key press (one start time stamp) is reported once.
void take_telephone_event(call_port& p, int payload_type, uint32_t timestamp, const str& payload) {
    if (payload.length() < 4) return;
    int event = (signed char)payload.udata()[0];
    if (p.dtmf_payload < 0 && payload.length() == 4 && event >= 0 && event <= 11) {
        log_line(log_media, level_verbose, "Received RFC4733 DTMF on codec %d", payload_type);
        p.dtmf_payload = payload_type;
    }
    if (p.dtmf_payload < 0 || payload_type != p.dtmf_payload) return;
    if (p.dtmf_in_seen && p.dtmf_in_timestamp == timestamp) return;
    p.dtmf_in_seen = true;
    p.dtmf_in_timestamp = timestamp;
    char key = dtmf_event_char(event);
    if (key && port_dialog(p.index).dtmf_report) post_dialog_dtmf(p.index, key);
    if (event >= 0 && event <= 15) forward_dtmf_info(p, event);
}

// A digit heard in the audio goes to destinations on trunks that want
// telephone events as such: the packet in hand becomes an event packet of
// the digit (one start time stamp, the duration growing by the packet's
// length, the end bit once the digit is over), and every destination that
// follows gets that packet instead of the audio. True when the packet was
// replaced; payload and timestamp are the packet's own.
bool convert_heard_digit(call_port& p, const str& audio, str& payload, uint32_t& timestamp) {
    bool wanted = false;
    for (int q : port_media(p.index).rtp_destinations)
        wanted = wanted || (is_call_port(q) && !call_ports[q].is_free() && call_ports[q].trunk_dtmf);
    if (!wanted) return false;
    int d = dtmf_event_of(p.detectors.dtmf.last_digit());
    uint32_t samples = (uint32_t)(audio.length() / 160) * 80;
    bool end = false;
    if (d >= 0 && d == p.dtmf_conv_digit) {
        p.dtmf_conv_duration += samples;
    } else if (d >= 0 && p.dtmf_conv_digit < 0) {
        p.dtmf_conv_digit = d;
        p.dtmf_conv_duration = samples;
        p.dtmf_conv_timestamp = timestamp;
    } else if (d >= 0) {
        // Another digit at once: the new one starts, marked as ended so the
        // receiver closes the old one.
        p.dtmf_conv_digit = d;
        p.dtmf_conv_duration = samples;
        p.dtmf_conv_timestamp = timestamp;
        end = true;
    } else if (p.dtmf_conv_duration > 0) {
        end = true;
    } else {
        return false;
    }
    unsigned char event[4] = {(unsigned char)p.dtmf_conv_digit, (unsigned char)(end ? 0x8a : 0x0a),
                              (unsigned char)(p.dtmf_conv_duration >> 8), (unsigned char)p.dtmf_conv_duration};
    payload = str(event, 4);
    timestamp = p.dtmf_conv_timestamp;
    if (d < 0) {
        p.dtmf_conv_duration = 0;
        p.dtmf_conv_digit = -1;
    }
    return true;
}

// Keys, the fax calling tone and the line's hang-up tone in the audio.
// True when the packet became a telephone event for the destinations
// (convert_heard_digit).
bool take_inband_signals(call_port& p, const str& audio, str& payload, uint32_t& timestamp) {
    const call_port_media& m = port_media(p.index);
    p.detectors.set_needs(p.inband_dtmf && p.dtmf_payload < 0, m.fax_detection, p.analog_trunk);
    if (audio.empty() || !p.detectors.active()) return false;
    str keys = p.detectors.feed(audio);
    for (int k = 0; k < keys.length(); k++) {
        char c = keys.at(k);
        if (c == 'F') {
            post_dialog_dtmf(p.index, c);
            continue;
        }
        if (port_dialog(p.index).dtmf_report) post_dialog_dtmf(p.index, c);
        forward_dtmf_info(p, dtmf_event_of(c));
    }
    bool converted = false;
    if (p.detectors.keys_in_band || p.detectors.fax_detection)
        converted = convert_heard_digit(p, audio, payload, timestamp);
    if (p.detectors.tone.detected && !p.hangup_tone_heard) {
        // The call ends as on a media time-out, at once.
        p.hangup_tone_heard = true;
        p.media_timer.callback(sip_thread_queue, rtimestamp::from_ms(10),
                               callback_argument(call_port_media_timeout, str(p.index, 0), p.call_id, str()));
    }
    return converted;
}

// Frame size and time-stamp layout of a codec's payload for the queues.
void queue_frames(int destination, int feeder, int codec, uint32_t timestamp, const str& payload) {
    int size = 0, step = 80, empties = 0;
    switch (codec) {
    case codec_ulaw:
    case codec_alaw:
    case codec_g722: size = 80; break;
    case codec_g726: size = 40; break;
    case codec_g729: size = 10; break;
    case codec_gsm:
        if (payload.length() % 65 == 0) {
            size = 65;
            step = 320;
            empties = 3;
        } else {
            size = 33;
            step = 160;
            empties = 1;
        }
        break;
    default: return;
    }
    uint32_t t = timestamp;
    for (int at = 0; at + size <= payload.length(); at += size, t += (uint32_t)step) {
        insert_leg_frame(destination, feeder, leg_slot::kind_destination, codec, t, payload.substr(at, size));
        for (int e = 1; e <= empties; e++)
            insert_leg_frame(destination, feeder, leg_slot::kind_destination, codec, t + 80u * (uint32_t)e, str());
    }
}

// STUN requests and keep-alives share the media socket; their first byte
// is never that of RTP version 2.
bool is_stun_or_keep_alive(const str& data) {
    unsigned char first = data.udata()[0];
    return first == 0 || first == 1;
}

// Whether the packet's SSRC starts a stream: the port's first, or a new one
// once the current stream has been quiet for 100 ms.
struct stream_change {
    bool new_ssrc = false;
    bool ssrc_changed = false;
};

// False when the packet belongs to a second stream while the current one
// is alive: it is ignored. A stream that takes the port over (moving) is
// the port's from its first packet.
bool accept_stream(const call_port& p, const rtp_header& h, const rtimestamp& arrival, bool moving,
                   stream_change& change) {
    if (p.remote_ssrc.empty()) {
        change.new_ssrc = true;
        return true;
    }
    if (p.remote_ssrc == h.ssrc_bytes()) return true;
    if (!moving && p.last_media.is_set() && arrival.ms_since(p.last_media) <= 99) return false;
    change.new_ssrc = change.ssrc_changed = true;
    return true;
}

// The packet's extended sequence number and its payload: as it came for
// plain RTP, authenticated and decrypted for SRTP. False to drop it (too
// short for its tag, or a tag that does not check).
bool unwrap_payload(call_port& p, const rtp_header& h, bool new_ssrc, int64_t& extended, str& payload) {
    uint32_t seq = h.sequence;
    if (p.remote_key.empty()) {
        extended = (p.last_sequence & ~(int64_t)0xffff) | seq;
        if (extended - p.last_sequence < -32768) extended += 65536;
        payload = h.payload();
        return true;
    }
    int length = h.packet.length();
    int tag_length = p.srtp_in.tag_length;
    if (length < h.payload_offset + tag_length) return false;
    // The receiver is keyed for a new stream only once the stream is taken:
    // a stranger's packet with a wrong tag must not reset it.
    // Made only then: a context is large, and plain RTP never needs one.
    std::optional<srtp_context> keyed;
    srtp_context* context = &p.srtp_in;
    if (new_ssrc) {
        keyed.emplace(p.srtp_in);
        int t = keyed->tag_length;
        keyed->set_keys(p.remote_key.left(16), p.remote_key.substr(16, 14), str("\0\0\0\0", 4));
        keyed->tag_length = t;
        context = &*keyed;
    }
    if (tag_length > 0) {
        str tag = h.packet.right(tag_length);
        str part = h.packet.left(length - tag_length);
        if (!authenticate(*context, tag, part, seq)) {
            p.srtp_auth_failures++;
            int n = p.srtp_auth_failures;
            if (n == 10 || n == 100 || n == 1000)
                log_line(log_media, level_info, "Dropped %d SRTP packets with wrong MAC", n);
            return false;
        }
    }
    extended = (int64_t)context->roc * 65536 + seq;
    context->set_index((int)seq);
    payload = context->decrypt(h.payload(tag_length), h.ssrc_bytes());
    if (keyed) p.srtp_in = *keyed;
    return true;
}

// The stream the packet belongs to becomes the port's, and its sequence
// number the last one (a new stream restarts the report's loss counters).
// True when the packet repeats the last one.
bool follow_sequence(call_port& p, const rtp_header& h, const stream_change& change, int64_t extended) {
    int64_t old_sequence = p.last_sequence;
    bool had_sequence = p.have_sequence;
    if (change.new_ssrc) {
        if (change.ssrc_changed) log_line(log_media, level_event, str("Tuning to new SSRC"));
        p.remote_ssrc = h.ssrc_bytes();
        if (change.ssrc_changed) had_sequence = false;
    }
    if (!had_sequence) {
        // A new stream: the loss counters of the reports start from it.
        p.base_sequence = extended;
        p.report_received = 0;
        p.expected_prior = 0;
        p.received_prior = 0;
    }
    if (!had_sequence || extended > p.highest_sequence) p.highest_sequence = extended;
    p.last_sequence = extended;
    p.have_sequence = true;
    return had_sequence && extended == old_sequence;
}

// Once the port latched to a source, only that source is heard: a packet
// from anywhere else costs a comparison and is dropped, so that a flood
// neither reaches the call's audio nor costs the thread more than its
// reading. The peer's own stream may move to another port of its host once
// the latched port has been quiet for 100 ms (a NAT that gave the phone a
// new mapping): the same SSRC from the SDP's host. A stranger, who does not
// know the SSRC, cannot take the stream over, not even while the peer is
// silent. Before the port latched, judge_media_source says who is heard; without
// symmetric RTP (a carrier that sends from other ports than it receives on)
// the SDP's host and the SIP host are heard from any port, since nothing
// is sent where the packets come from. True when the packet is heard;
// moving then says it may latch the port anew.
bool heard_source(call_port& p, const str& data, const ip_port& source, const rtimestamp& arrival, bool& moving) {
    moving = false;
    if (p.latched && source == p.rtp_source) return true;
    if (!p.symmetric_rtp && !p.latched)
        return (!p.remote_media.address.empty() && source.address == p.remote_media.address) ||
               (!p.sip_peer.address.empty() && source.address == p.sip_peer.address);
    if (p.symmetric_rtp) {
        source_verdict v =
            judge_media_source(source, p.remote_media, p.latched ? &p.rtp_source : nullptr, p.sip_peer.address,
                               p.connect_time.is_set(), p.nat_fallback_since, arrival);
        if (v == source_verdict::latch) {
            moving = p.latched;
            return true;
        }
        if (!p.latched) return false;
    }
    if (p.remote_media.address.empty() || source.address != p.remote_media.address) return false;
    if (p.last_rtp.is_set() && arrival.ms_since(p.last_rtp) <= 99) return false;
    if (data.length() < rtp_header::fixed_size || p.remote_ssrc.length() != 4 ||
        std::memcmp(data.udata() + 8, p.remote_ssrc.udata(), 4) != 0)
        return false;
    moving = true;
    return true;
}

// Symmetric RTP: the port answers the source it latched to (heard_source)
// and keeps it until the stream moves. Without symmetric RTP the first
// packet from the SDP's host fixes the one source heard.
void latch_source(call_port& p, const ip_port& source, bool moving) {
    if ((p.latched && !moving) || p.remote_media.address.empty()) return;
    if (!p.symmetric_rtp && source.address != p.remote_media.address) return;
    p.latched = true;
    if (source == p.rtp_source) return;
    p.rtp_source = source;
    update_media_destination(p.index);
}

void count_received(call_port& p, int length, const rtimestamp& arrival) {
    p.rtp_received++;
    p.report_received++;
    p.bytes_received += (uint64_t)length;
    p.media_received = true;
    p.last_media = arrival;
    p.last_rtp = arrival;
}

void add_receive_stats(call_port& p, int codec, uint32_t timestamp, int64_t extended, const rtimestamp& arrival) {
    // Arrival in 1/8000 s for the jitter (RFC 3550 A.8) and the XR records.
    uint32_t arrived = (uint32_t)(arrival.value / 125000);
    rtcp_stats& stats = p.receive_stats;
    if (codec != codec_dtmf && codec != codec_cn) stats.add_jitter_sample(timestamp, arrived);
    // The loss model takes the interval's packets in order when the
    // report is built; feeding it here as well counted every packet twice.
    // Every call keeps the interval's packets while its reports run (they
    // empty the record every 5 seconds), so that its own quality figures
    // see the loss also when the peer wants no XR reports.
    if ((stats.xr_on || p.rtcp_timer_active) && extended < 0x7fffffff) stats.add_packet((int)extended, arrived);
}

// A telephone event: of the negotiated payload type, or before one was
// learned a 4-byte payload of a payload type without a codec.
bool is_telephone_event(const call_port& p, int codec, int payload_type, const str& payload) {
    return codec == codec_dtmf || (p.dtmf_payload >= 0 && payload_type == p.dtmf_payload) ||
           (p.dtmf_payload < 0 && payload.length() == 4 && codec < 0);
}

// The port's own consumers of the decoded audio: its recordings and
// listeners, and its conference (which a key's end also resets for the
// port).
void feed_local_consumers(call_port& p, const str& audio, int codec, const str& payload) {
    call_port_dialog& d = port_dialog(p.index);
    call_port_media& m = port_media(p.index);
    if (!audio.empty() && (!d.recordings.empty() || !p.listeners.empty()))
        for (int at = 0; at < audio.length(); at += 160) put_heard_frame(p, audio.substr(at, 160));
    if (d.conference != 0 && !m.conference_mute && !audio.empty()) {
        auto it = confmixs.find(d.conference);
        // The audio released here may be the tone of a received key: the
        // other members hear it, whatever the packet in hand carries.
        if (it != confmixs.end() && (!it->second.mute || d.moderator))
            for (int at = 0; at + 160 <= audio.length(); at += 160)
                it->second.put_frame(p.index, audio.substr(at, 160));
    }
    if (codec == codec_dtmf && d.conference != 0 && payload.length() >= 2 && (payload.udata()[1] & 0x80)) {
        auto it = confmixs.find(d.conference);
        if (it != confmixs.end()) it->second.reset_member(p.index);
    }
}

// A telephone event for destination q: its end flushes what q holds of the
// port's frames, a key of 0-15 is queued.
void queue_telephone_event(int q, const call_port& p, uint32_t timestamp, const str& payload) {
    if (payload.length() < 4) return;
    unsigned char key[4] = {(unsigned char)(timestamp >> 24), (unsigned char)(timestamp >> 16),
                            (unsigned char)(timestamp >> 8), (unsigned char)timestamp};
    if (payload.udata()[1] & 0x80) {
        // A key whose start and end came in one burst (after a delay on
        // the way) is still sent, for as long as it was held.
        uint32_t duration = (uint32_t)payload.udata()[2] << 8 | payload.udata()[3];
        end_dtmf_frame(q, p.index, leg_slot::kind_destination, str(key, 4), duration);
        return;
    }
    int event = (signed char)payload.udata()[0];
    if (event >= 0 && event <= 15)
        queue_dtmf_frame(q, p.index, leg_slot::kind_destination, timestamp, str(key, 4), event);
}

// The packet for each destination: relayed as it is in pass-through (which
// ends the handing on), else queued as events or codec frames.
void send_to_destinations(call_port& p, int codec, int marker, uint32_t timestamp, const str& payload,
                          const rtimestamp& arrival) {
    for (int q : port_media(p.index).rtp_destinations) {
        if (!is_call_port(q) || call_ports[q].is_free()) continue;
        if (port_media(q).passthrough && relay_to_destination(p, q, codec, marker, timestamp, payload, arrival)) return;
        if (codec == codec_dtmf)
            queue_telephone_event(q, p, timestamp, payload);
        else
            queue_frames(q, p.index, codec, timestamp, payload);
    }
}

// More decoded samples after those in hand. The first piece is taken as
// it is: appending it to the empty string made a copy of every packet.
void add_audio(str& audio, str&& more) {
    if (audio.empty())
        audio = std::move(more);
    else
        audio += more;
}

}  // namespace

void reorder_buffer::clear() {
    for (reorder_slot& s : slots) s = reorder_slot();
    held = 0;
    history_count = 0;
}

str release_reordered(call_port& p, int n) {
    str audio;
    reorder_buffer& r = p.reorder;
    for (int k = 0; k < n && r.held > 0; k++) {
        reorder_slot& s = r.slots[0];
        if (is_audio_codec(s.codec)) {
            add_audio(audio, p.decoder.decode(s.codec, s.payload));
            // Audio after a key ends it; audio that a sender mixes into a
            // key still running must not start the key's tone again.
            if (!p.dtmf_tones_in_open) {
                p.dtmf_tones_in_samples = 0;
                p.dtmf_tones_in.reset();
            }
        } else if (s.codec == codec_dtmf && p.dtmf_payload >= 0 && s.payload.length() >= 4) {
            // The key's tone stands in for the audio the event replaces, for
            // as long as the event has lasted so far; one release step is
            // bounded, whatever duration the packet claims.
            const unsigned char* e = s.payload.udata();
            int duration = e[2] * 256 + e[3];
            // A duration below what was made already is the next key (the
            // sender put no audio between the two).
            if (duration + 80 <= p.dtmf_tones_in_samples) {
                p.dtmf_tones_in_samples = 0;
                p.dtmf_tones_in.reset();
            }
            while (p.dtmf_tones_in_samples < duration && audio.length() <= 5119) {
                audio += p.dtmf_tones_in.next_frame(e[0]);
                p.dtmf_tones_in_samples += 80;
            }
            p.dtmf_tones_in_open = !(e[1] & 0x80);
        }
        if (r.history_count == 4) {
            for (int h = 0; h < 3; h++) r.history[h] = r.history[h + 1];
            r.history_count = 3;
        }
        r.history[r.history_count++] = s.sequence;
        for (int h = 0; h + 1 < r.held; h++) r.slots[h] = std::move(r.slots[h + 1]);
        r.held--;
        r.slots[r.held] = reorder_slot();
    }
    return audio;
}

str reorder_and_decode(call_port& p, int64_t sequence, int codec, const str& payload, bool ssrc_changed) {
    reorder_buffer& r = p.reorder;
    str audio;
    if (r.held > 0) {
        if (ssrc_changed) {
            add_audio(audio, release_reordered(p, r.held));
            r.history_count = 0;
        } else {
            int64_t jump = sequence - r.slots[0].sequence;
            if (jump < -16 || jump > 16) add_audio(audio, release_reordered(p, r.held));
        }
    } else if (ssrc_changed) {
        r.history_count = 0;
    }
    for (int h = 0; h < r.history_count; h++)
        if (r.history[h] == sequence) return audio;
    for (int h = 0; h < r.held; h++)
        if (r.slots[h].sequence == sequence) return audio;
    if (r.held == 4) add_audio(audio, release_reordered(p, 1));
    int at = 0;
    while (at < r.held && r.slots[at].sequence <= sequence) at++;
    for (int h = r.held; h > at; h--) r.slots[h] = std::move(r.slots[h - 1]);
    r.slots[at].sequence = sequence;
    r.slots[at].codec = codec;
    r.slots[at].payload = payload;
    r.held++;
    // The first packet of a stream passes at once.
    while (r.held > 0 && r.history_count == 0) add_audio(audio, release_reordered(p, 1));
    return audio;
}

bool receive_rtp(call_port& p, const str& data, const ip_port& source, const rtimestamp& arrival, uint32_t) {
    bool moving;
    if (!heard_source(p, data, source, arrival, moving)) {
        p.rtp_dropped++;
        return false;
    }
    if (data.length() < rtp_header::fixed_size) return true;
    // STUN and keep-alives keep the media time-out away.
    if (is_stun_or_keep_alive(data)) {
        p.last_media = arrival;
        return true;
    }
    rtp_header h(data);
    int codec = p.peer_codecs.codec_of_payload(h.payload_type);
    if (h.version != 2) {
        p.last_media = arrival;
        return true;
    }
    if (!h.valid()) return true;
    stream_change change;
    if (!accept_stream(p, h, arrival, moving, change)) {
        p.rtp_dropped++;
        return false;
    }
    int64_t extended;
    str payload;
    if (!unwrap_payload(p, h, change.new_ssrc, extended, payload)) return true;
    bool duplicate = follow_sequence(p, h, change, extended);
    latch_source(p, source, moving);
    count_received(p, data.length(), arrival);
    if (duplicate) return true;
    add_receive_stats(p, codec, h.timestamp, extended, arrival);

    uint32_t timestamp = h.timestamp;
    if (is_telephone_event(p, codec, h.payload_type, payload))
        take_telephone_event(p, h.payload_type, timestamp, payload);
    str audio;
    if (needs_samples(p)) {
        // A learned event payload type counts as telephone events even when
        // the peer's SDP did not map it.
        int held_codec = p.dtmf_payload >= 0 && h.payload_type == p.dtmf_payload ? codec_dtmf : codec;
        audio = reorder_and_decode(p, extended, held_codec, payload, change.ssrc_changed);
    }
    if (take_inband_signals(p, audio, payload, timestamp)) codec = codec_dtmf;
    feed_local_consumers(p, audio, codec, payload);
    send_to_destinations(p, codec, h.marker ? 0x80 : 0, timestamp, payload, arrival);
    return true;
}

void receive_t38(int port, const str& data, const ip_port& source, const rtimestamp& arrival) {
    if (!is_call_port(port) || !call_ports || data.empty()) return;
    call_port& p = call_ports[port];
    if (p.is_free() || p.t30.is_idle()) return;
    if (t38_receive(p.t30, p.t38_4, p.t38_6, data, source, p.sip_peer.address, p.connect_time.is_set(), arrival))
        p.last_media = arrival;
}

bool send_t38_tick(call_port& p) {
    if (p.t30.is_idle()) return false;
    str packet = p.t30.next_frame();
    if (packet.empty() || p.t30.peer.address.empty() || p.t30.peer.port == 0) return true;
    if (p.t38_4.get_socket() >= 0 && p.t30.peer.address.length() == 4) p.t38_4.send(packet);
    if (p.t38_6.get_socket() >= 0 && p.t30.peer.address.length() == 16) p.t38_6.send(packet);
    return true;
}

bool receive_relay_packet(relay_entry& peer, const ip_port& source, const str& signaling_host, bool answered,
                          const rtimestamp& arrival) {
    // A relay hears its peer as a port does (judge_media_source): the address and
    // port its SDP named at once, another port of that host or the SIP host
    // only as a NAT fallback after the answer; once latched, only that
    // source is passed on and the packets back go where it came from.
    source_verdict v = judge_media_source(source, peer.offered, peer.latched ? &peer.destination : nullptr,
                                          signaling_host, answered, peer.fallback_since, arrival);
    if (v == source_verdict::drop) return false;
    if (v == source_verdict::latch) {
        if (source != peer.destination) {
            log_line(log_media, level_event, str("Passthrough: Changing destination"));
            peer.destination = source;
        }
        peer.latched = true;
    }
    peer.last_packet = arrival;
    return true;
}

bool receive_relay_packet(call_port& port, const str& key, const ip_port& source) {
    // The key's first word is the media kind; the socket was opened for the
    // other side's stream, so the sender is the port's own peer of the kind.
    str kind = key.field(0, ' ');
    for (auto& [own_key, entry] : port.relays)
        if (entry.own_peer && own_key.field(0, ' ') == kind)
            return receive_relay_packet(entry, source, port.sip_peer.address, port.connect_time.is_set(),
                                        rtimestamp::current());
    return false;
}

namespace {

void ask(const void* at) { __builtin_prefetch(at); }

void ask_range(const void* at, size_t bytes) {
    const char* c = static_cast<const char*>(at);
    for (size_t k = 0; k < bytes; k += 64) __builtin_prefetch(c + k);
    __builtin_prefetch(c + bytes - 1);
}

void ask_block(const str& s) {
    if (s.block) __builtin_prefetch(s.block);
}

void ask_record(const udp& socket) {
    if (socket.record) __builtin_prefetch(socket.record);
}

// The fields of a port that a packet it receives, and one it sends in
// pass-through, read or write: the lines at the head of the port, the
// first of the larger members that follow them, and the routing and
// playing state of its media and dialog.
void ask_port(int port) {
    const call_port& p = call_ports[port];
    ask_range(&p, static_cast<size_t>(reinterpret_cast<const char*>(&p.t30.identification + 1) -
                                      reinterpret_cast<const char*>(&p)));
    p.peer_codecs.prefetch_lookups();
    ask(&p.encoder);
    ask(&p.receive_stats);
    ask(&p.detectors);
    prefetch_port_media(port);
}

// The same for a destination of the port: what queueing a frame for it, or
// relaying the packet to it, reads (not its receive side).
void ask_destination(int port) {
    const call_port& p = call_ports[port];
    ask_range(&p, static_cast<size_t>(reinterpret_cast<const char*>(&p.rtp_destination + 1) -
                                      reinterpret_cast<const char*>(&p)));
    p.peer_codecs.prefetch_lookups();
    const call_port_media& m = port_media(port);
    ask(&m);
    ask(&m.slots[0]);
    ask(&m.slots[1]);
    ask(&port_dialog(port).codec_lock);
}

}  // namespace

void prefetch_port_state(int port) {
    if (!call_ports || !is_call_port(port)) return;
    ask_port(port);
}

void prefetch_port_media(int port) {
    if (!is_call_port(port)) return;
    const call_port_media& m = port_media(port);
    ask(&m);
    ask(&m.slots[0]);
    ask(&m.slots[1]);
    const call_port_dialog& d = port_dialog(port);
    ask(&d);
    ask(&d.moh);
}

void prefetch_port_links(int port) {
    if (!call_ports || !is_call_port(port)) return;
    const call_port& p = call_ports[port];
    // Each socket the round looks at for readiness, not only the RTP ones.
    ask_record(p.rtp4);
    ask_record(p.rtp6);
    ask_record(p.rtcp4);
    ask_record(p.rtcp6);
    ask_record(p.t38_4);
    ask_record(p.t38_6);
    ask_block(p.remote_ssrc);
    ask_block(p.rtp_source.address);
    ask_block(p.remote_media.address);
    for (int q : port_media(port).rtp_destinations) {
        if (!is_call_port(q)) continue;
        ask_destination(q);
        const call_port& d = call_ports[q];
        ask_record(d.rtp4);
        ask_record(d.rtp6);
        ask_block(d.ssrc);
        ask_block(d.rtp_destination.address);
    }
}
