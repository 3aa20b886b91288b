// The leg frame queues and the frame source of the call ports' media
// engine, and the pass-through relay; the media clock is in
// media_clock.cpp, RTP sending in media_sending.cpp. Runs under
// srv_run_mutex.
#include "callport/media_engine.h"

#include <cstring>
#include <vector>

#include "bus/dialog_event_messages.h"
#include "callport/call_port.h"
#include "callport/call_port_dialog.h"
#include "callport/call_port_media.h"
#include "callport/call_ports.h"
#include "callport/media_engine_parts.h"
#include "callport/rtp_receive.h"
#include "core/log_helpers.h"
#include "core/side_locks.h"
#include "media/codecs.h"
#include "media/confmix.h"
#include "settings/settings_registry.h"

using media_parts::dtmf_frame_length;
using media_parts::end_failed_play_list;
using media_parts::ended_dtmf_frame_length;
using media_parts::record_frame;
using media_parts::silence;
using media_parts::single_feeder;

namespace {

constexpr int frame_bytes = 160;  // 10 ms of 16-bit samples

int wrap(int position) { return position & (leg_slot::queue_size - 1); }

leg_slot* slot_of(int port, int peer, int kind) {
    if (!is_call_port(port)) return nullptr;
    for (leg_slot& s : port_media(port).slots)
        if (s.port == peer && s.kind == kind) return &s;
    return nullptr;
}

int16_t clamp_sample(int v) { return (int16_t)(v > 32767 ? 32767 : v < -32767 ? -32767 : v); }

// A frame of the play list's audio into the mix. Only a loaded file's
// frame counts as heard: the silence that stands in while the file loads
// says nothing about whether the file plays.
void add_play_frame(call_port_dialog& d, const str& frame, str& mix) {
    pcm_add(mix, frame);
    if (d.reader.loaded) d.play_heard = true;
}

void open_next_file(call_port_dialog& d, str& mix) {
    if (d.play_waiting.empty()) return;
    d.play_current = d.play_waiting.front();
    d.play_waiting.erase(d.play_waiting.begin());
    d.reader.open(d.play_current, d.play_cache);
    str frame = d.reader.read_frame(frame_bytes);
    if (frame.length() == frame_bytes) add_play_frame(d, frame, mix);
}

// Step of the play list while its reader is open (Part of next_frame).
void add_playback(int port, call_port& p, call_port_dialog& d, str& mix) {
    if (!p.media_received) {
        // On an answered call a prompt waits for the peer's first packet
        // (or a second of our own), so its start is not lost in set-up.
        if (d.state_code <= 199 || p.rtp_sent > 50) p.media_received = true;
        return;
    }
    str frame = d.reader.read_frame(frame_bytes);
    if (frame.length() == frame_bytes) {
        add_play_frame(d, frame, mix);
        return;
    }
    d.reader.close();
    d.play_current.clear();
    if (!d.play_waiting.empty()) {
        open_next_file(d, mix);
        return;
    }
    if (d.play_alert) post_dialog_eof(port, d.play_list);
    // A loop whose files gave nothing in a whole pass (all missing or not
    // playable) would open them again every 10 ms, each time a request to
    // the audio file thread: it plays silence once, as a list that ends.
    if (d.play_loop && !d.play_heard)
        log_line(log_media, level_info, "Call port %d: Nothing to play in %s; the list is not repeated", port,
                 &d.play_list);
    if (d.play_loop && d.play_heard) {
        d.play_heard = false;
        for (int k = 0;; k++) {
            str name = d.play_list.field(k, ' ');
            if (name.empty()) break;
            d.play_waiting.push_back(name);
        }
        open_next_file(d, mix);
    } else {
        d.play_list.clear();
        d.play_waiting.clear();
    }
}

void conference_attach(int port) { attach_peer(port, port, leg_slot::kind_conference); }
void conference_detach(int port) { detach_peer(port, port, leg_slot::kind_conference); }
void conference_deliver(int port, const str& frame) {
    queue_leg_frame(port, port, leg_slot::kind_conference, codec_internal, frame);
}

}  // namespace

namespace media_parts {

const str& silence() {
    static const str& zero = *[] {
        str* z = new str;
        z->writable(frame_bytes);
        std::memset(z->writable_data(), 0, frame_bytes);
        return z;
    }();
    return zero;
}

// Writes a frame of samples to every running recording of the port.
void record_frame(int port, const str& frame) {
    call_port_dialog& d = port_dialog(port);
    if (d.recording_mute) return;
    for (auto& entry : d.recordings)
        if (entry.second.recorder.running()) entry.second.recorder.write(frame);
}

// A list whose first file could not be opened ends at once.
void end_failed_play_list(int port, call_port_dialog& d) {
    if (!d.reader.file.empty() || !d.play_failed) return;
    if (d.play_alert) post_dialog_eof(port, d.play_list);
    d.play_failed = false;
}

// The slot of the only feeder when nothing but that feeder makes the port's
// audio (no playback, music, recording or listener), else -1.
int single_feeder(int port) {
    const call_port& p = call_ports[port];
    const call_port_media& m = port_media(port);
    const call_port_dialog& d = port_dialog(port);
    if ((m.slots[0].port >= 0) == (m.slots[1].port >= 0)) return -1;
    bool others = !d.reader.file.empty() || !d.moh.source.empty() || !d.recordings.empty() || !p.listeners.empty();
    if (others) return -1;
    return m.slots[0].port >= 0 ? 0 : 1;
}

// The only feeder's waiting frame of the other law of G.711 than codec,
// recoded as next_frame recodes it, written to out when it fits in room:
// its length, or -1 (nothing taken) when next_frame must make the frame.
int recode_single_frame(int port, int codec, unsigned char* out, int room) {
    int single = single_feeder(port);
    if (single < 0) return -1;
    leg_slot& s = port_media(port).slots[single];
    if (s.waiting_frames() == 0) return -1;
    int c = s.queue[s.read].codec;
    int length = s.queue[s.read].frame.length();
    if (c == codec || length != frame_bytes / 2 || length > room || !g711_recode_table(c, codec)) return -1;
    str frame = s.take_frame();
    s.decoder.codec = c;
    end_failed_play_list(port, port_dialog(port));
    return call_ports[port].encoder.encode_g711_payload_into(codec, c, frame, out);
}

int play_only_frame(int port, int codec, unsigned char* out, int room) {
    constexpr int samples = frame_bytes / 2;
    if ((codec != codec_ulaw && codec != codec_alaw) || room < samples) return -1;
    call_port& p = call_ports[port];
    call_port_dialog& d = port_dialog(port);
    if (d.reader.file.empty() || !p.media_received || !d.moh.source.empty() || !d.recordings.empty() ||
        !p.listeners.empty())
        return -1;
    for (const leg_slot& s : port_media(port).slots)
        if (s.port >= 0 && s.waiting_frames() > 0) return -1;
    // The file's samples as the mix of silence and the frame has them,
    // without the strings for the mix, the frame and the payload.
    int16_t frame[samples];
    if (!d.reader.read_samples(frame, samples)) return -1;
    for (int16_t& v : frame) v = clamp_sample(v);
    d.play_heard = true;
    return p.encoder.encode_g711_into(codec, frame, samples, out);
}

}  // namespace media_parts

bool is_audio_codec(int codec) {
    return codec == codec_ulaw || codec == codec_alaw || codec == codec_gsm || codec == codec_g726 ||
           codec == codec_g722 || codec == codec_g729 || codec == codec_l16 || codec == codec_internal;
}

void pcm_add(str& target, const str& source) {
    int n = (target.length() < source.length() ? target.length() : source.length()) / 2;
    if (n <= 0) return;
    int16_t* t = (int16_t*)target.writable_data();
    const int16_t* s = (const int16_t*)source.data();
    for (int k = 0; k < n; k++) t[k] = clamp_sample(t[k] + s[k]);
}

void pcm_add_scaled(str& target, const str& source, int& volume, int& delta, int target_volume) {
    if (delta == 0 && volume >= 65536) {
        pcm_add(target, source);
        return;
    }
    if (delta == 0 && volume <= 0) return;
    int n = (target.length() < source.length() ? target.length() : source.length()) / 2;
    if (n <= 0) return;
    int16_t* t = (int16_t*)target.writable_data();
    const int16_t* s = (const int16_t*)source.data();
    for (int k = 0; k < n; k++) {
        int64_t v = volume;
        if (delta != 0) {
            volume += delta;
            if ((delta < 0 && volume < target_volume) || (delta > 0 && volume > target_volume)) {
                volume = target_volume;
                delta = 0;
            }
        }
        t[k] = clamp_sample(t[k] + (int)((int64_t)s[k] * v / 65536));
    }
}

// ---- leg frame queues ------------------------------------------------------------

int find_leg(int port, int peer, int kind) {
    if (!is_call_port(port)) return -1;
    const leg_slot* slots = port_media(port).slots;
    for (int k = 0; k < 2; k++)
        if (slots[k].port == peer && slots[k].kind == kind) return k;
    return -1;
}

int flush_leg(int port, int peer, int kind) {
    int k = find_leg(port, peer, kind);
    if (k >= 0) port_media(port).slots[k].clear_queue();
    return k;
}

void queue_leg_frame(int port, int peer, int kind, int codec, const str& frame) {
    leg_slot* s = slot_of(port, peer, kind);
    if (!s || s->waiting_frames() > 14) return;
    s->queue[s->write].frame = frame;
    s->queue[s->write].codec = codec;
    s->queue[s->write].timestamp = s->queue[wrap(s->write - 1)].timestamp + 80;
    s->write = wrap(s->write + 1);
}

void insert_leg_frame(int port, int peer, int kind, int codec, uint32_t timestamp, const str& frame) {
    leg_slot* s = slot_of(port, peer, kind);
    if (!s) return;
    int n = s->waiting_frames();
    if (n > 14) return;
    // Older than a frame already played, and by no more than the queue
    // holds (a larger step back is a new run of time stamps): too late.
    uint32_t behind = s->taken_timestamp - timestamp;
    if (s->taken && behind < uint32_t(leg_slot::queue_size) * 80u) return;
    int e = s->write;
    while (n > 0) {
        int f = wrap(e - 1);
        if ((int32_t)(s->queue[f].timestamp - timestamp) < 0) break;
        s->queue[e].frame = std::move(s->queue[f].frame);
        s->queue[e].codec = s->queue[f].codec;
        s->queue[e].timestamp = s->queue[f].timestamp;
        n--;
        e = f;
    }
    s->queue[e].frame = frame;
    s->queue[e].codec = codec;
    s->queue[e].timestamp = timestamp;
    s->write = wrap(s->write + 1);
}

bool holds_dtmf_key(const leg_slot& s, const str& key) {
    return s.waiting_frames() > 0 && s.queue[s.read].codec == codec_dtmf &&
           s.queue[s.read].frame.length() >= dtmf_frame_length && s.queue[s.read].frame.left(4) == key.left(4);
}

void queue_dtmf_frame(int port, int peer, int kind, uint32_t timestamp, const str& key, int code) {
    leg_slot* s = slot_of(port, peer, kind);
    if (!s) return;
    // A packet of the key that came after its end must not take the end away.
    if (holds_dtmf_key(*s, key) && s->queue[s->read].frame.length() >= ended_dtmf_frame_length) return;
    if (s->given_up_dtmf_key == key.left(4)) return;
    s->given_up_dtmf_key.clear();
    s->dtmf_renewed = rtimestamp::current();
    str frame = key.left(4);
    frame += (char)code;
    s->read = 0;
    s->write = 1;
    s->queue[0].frame = frame;
    s->queue[0].codec = codec_dtmf;
    s->queue[0].timestamp = timestamp;
}

void end_dtmf_frame(int port, int peer, int kind, const str& key, uint32_t duration) {
    leg_slot* s = slot_of(port, peer, kind);
    if (!s) return;
    if (s->given_up_dtmf_key == key.left(4)) s->given_up_dtmf_key.clear();
    // A key already sounding ends at the next interval when the end finds
    // it sent about as long as it was held; when a delay bunched the rest
    // of the key with its end, it sounds on until the end's duration, as a
    // key all of whose packets came in one burst does.
    const call_port& p = call_ports[port];
    uint32_t step = (uint32_t)p.packet_ms * 8;
    if (!holds_dtmf_key(*s, key) || (p.dtmf_event_key == key.left(4) && p.dtmf_event_duration + step >= duration)) {
        s->clear_queue();
        return;
    }
    str& frame = s->queue[s->read].frame;
    frame = frame.left(dtmf_frame_length);
    frame += (char)(duration >> 8);
    frame += (char)duration;
}

// The peer's audio waits here for the port's clock, which mixes one frame
// into each 10 ms of the recordings. After the clock was held up (a busy
// machine, the process stopped for a moment) the packets of that time come
// in a burst: the oldest waiting frame goes to the recordings at once
// rather than the newest being dropped, so that a message keeps all that
// the caller said. Listeners hear live audio; what falls behind is lost to
// them.
void put_heard_frame(call_port& p, const str& frame) {
    if (heard_waiting(p) > 14) record_frame(p.index, take_heard_frame(p));
    p.heard_frames[p.heard_write] = frame;
    p.heard_write = wrap(p.heard_write + 1);
}

str take_heard_frame(call_port& p) {
    if (heard_waiting(p) == 0) return str();
    str frame = std::move(p.heard_frames[p.heard_read]);
    p.heard_frames[p.heard_read].clear();
    p.heard_read = wrap(p.heard_read + 1);
    return frame;
}

int heard_waiting(const call_port& p) { return wrap(p.heard_write - p.heard_read); }

void record_heard_backlog(int port) {
    call_port& p = call_ports[port];
    if (port_dialog(port).recordings.empty()) return;
    while (heard_waiting(p) > heard_backlog_frames) record_frame(port, take_heard_frame(p));
}

void feed_listeners(int port, const str& frame) {
    if (!call_ports) return;
    for (int l : call_ports[port].listeners) queue_leg_frame(l, port, leg_slot::kind_listener, codec_internal, frame);
}

str next_frame(int port, int codec) {
    call_port& p = call_ports[port];
    call_port_media& m = port_media(port);
    call_port_dialog& d = port_dialog(port);
    bool playing = !d.reader.file.empty();
    int single = single_feeder(port);
    if (single >= 0) {
        leg_slot& s = m.slots[single];
        if (s.waiting_frames() == 0) {
            p.lost_frames++;
            return p.encoder.encode(codec, silence());
        }
        if (s.queue[s.read].codec == codec) return s.take_frame();
        // One law of G.711 to the other: decoding into the silent mix and
        // encoding the mix comes to one table look-up a byte (no sample of
        // either law reaches the mix's clamp), without the buffers between.
        int c = s.queue[s.read].codec;
        if (s.queue[s.read].frame.length() == frame_bytes / 2 && g711_recode_table(c, codec)) {
            str frame = s.take_frame();
            s.decoder.codec = c;
            end_failed_play_list(port, d);
            return p.encoder.encode_g711_payload(codec, c, frame);
        }
    }
    str mix = silence();
    for (leg_slot& s : m.slots) {
        if (s.port < 0 || s.waiting_frames() == 0) continue;
        int c = s.queue[s.read].codec;
        str frame = s.take_frame();
        if (c == codec_internal)
            pcm_add(mix, frame);
        else if (is_audio_codec(c))
            pcm_add(mix, s.decoder.decode(c, frame, false));
    }
    if (playing) add_playback(port, p, d, mix);
    end_failed_play_list(port, d);
    if (!d.moh.source.empty()) {
        str music = d.moh.read_frame(frame_bytes);
        if (music.length() == frame_bytes) pcm_add_scaled(mix, music, d.moh_volume, d.moh_delta, d.moh_destination);
    }
    if (!d.recordings.empty() || !p.listeners.empty()) {
        str both = mix;
        str heard = take_heard_frame(p);
        if (!heard.empty()) pcm_add(both, heard);
        record_frame(port, both);
        if (!p.listeners.empty()) feed_listeners(port, both);
        record_heard_backlog(port);
    }
    if (codec == codec_internal) return mix;
    return p.encoder.encode(codec, mix);
}

// ---- pass-through ---------------------------------------------------------------------

void update_passthrough(int port) {
    if (!is_call_port(port)) return;
    call_port_media& m = port_media(port);
    m.passthrough_checks++;
    if (ctrl_read_registry(setting::allow_pass_through) == "false") return;
    const call_port_dialog& d = port_dialog(port);
    bool on_hold = call_ports && call_ports[port].on_hold;
    bool has_listeners = call_ports && !call_ports[port].listeners.empty();
    int fed = (m.slots[0].port >= 0) + (m.slots[1].port >= 0);
    bool through = d.play_list.empty() && d.moh.source.empty() && d.recordings.empty() && !has_listeners && !on_hold &&
                   d.conference == 0 && m.rtp_destinations.size() == 1 && fed == 1 && !m.fax_detection;
    if (through == m.passthrough) return;
    m.passthrough = through;
    str call_id = call_ports ? call_ports[port].call_id : str();
    if (!through) {
        log_line(log_media, level_verbose, "%s: Media-aware pass-through mode", &call_id);
        if (call_ports && call_ports[port].media_started) {
            if (media_clock_timer.is_active())
                pull_media_clock_back_for(port);
            else
                start_media_clock();
        }
    } else {
        log_line(log_media, level_verbose, "%s: RTP pass-through mode", &call_id);
    }
}

bool relay_to_destination(call_port& p, int q_number, int codec, int marker, uint32_t timestamp, const str& payload,
                          const rtimestamp& arrival) {
    call_port& q = call_ports[q_number];
    call_port_media& qm = port_media(q_number);
    if (q.packet_ms != p.packet_ms) {
        log_line(log_media, level_detail,
                 "Call port %d: Different packet size (%d and %d), callid %s, falling back to transcoding", q_number,
                 q.packet_ms, p.packet_ms, &p.call_id);
        qm.passthrough = false;
        start_media(q_number);
        return false;
    }
    int payload_type = codec < 0 ? -1 : q.peer_codecs.payload_of_codec(codec);
    bool may = payload_type >= 0 && (!port_dialog(q_number).codec_lock || codec == q.send_codec ||
                                     codec == codec_dtmf || codec == codec_cn || codec == codec_internal);
    if (may) {
        uint32_t sequence = (uint32_t)p.last_sequence;
        if (!q.relay_offsets_valid) {
            q.relay_offsets_valid = true;
            q.sequence_offset = (uint32_t)q.rtp_sequence - sequence;
            q.timestamp_offset = (uint32_t)q.rtp_timestamp - timestamp;
        }
        q.rtp_sequence = (int)(sequence + q.sequence_offset);
        q.rtp_timestamp = (int)(q.timestamp_offset + timestamp);
        if (!q.rtp_destination.is_empty()) send_relayed_payload(q, payload, marker, payload_type, arrival);
        return true;
    }
    if (q.send_codec >= 0) {
        str from = codec_name(codec), to = codec_name(q.send_codec);
        log_line(log_media, level_detail,
                 "Call port %d: Different Codecs (local %s, remote %s), callid %s, falling back to transcoding",
                 q_number, &from, &to, &p.call_id);
        qm.passthrough = false;
        start_media(q_number);
    }
    return false;
}

void install_media_engine() {
    confmix_hooks.attach = conference_attach;
    confmix_hooks.detach = conference_detach;
    confmix_hooks.deliver = conference_deliver;
}
