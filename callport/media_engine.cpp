// The leg frame queues, the frame source, the media clock, RTP sending and
// the pass-through relay of the call ports. Runs under srv_run_mutex; the
// clock's tick on the RTP thread.
#include "callport/media_engine.h"

#include <cstring>
#include <vector>

#include "bus/dialog_event_messages.h"
#include "callport/call_port.h"
#include "callport/call_port_dialog.h"
#include "callport/call_port_media.h"
#include "callport/call_ports.h"
#include "callport/rtp_receive.h"
#include "core/log_helpers.h"
#include "core/side_locks.h"
#include "media/codecs.h"
#include "media/confmix.h"
#include "settings/settings_registry.h"

// Immortal: the RTP thread may still run the clock while the process exits.
timeout& media_clock_timer = *new timeout;
rtimestamp media_clock_due;

namespace {

constexpr int frame_bytes = 160;  // 10 ms of 16-bit samples
constexpr int tick_ns = 10000000;

int wrap(int position) { return position & (leg_slot::queue_size - 1); }

leg_slot* slot_of(int port, int peer, int kind) {
    if (!is_call_port(port)) return nullptr;
    for (leg_slot& s : port_media(port).slots)
        if (s.port == peer && s.kind == kind) return &s;
    return nullptr;
}

const str& silence() {
    static const str& zero = *[] {
        str* z = new str;
        z->writable(frame_bytes);
        std::memset(z->writable_data(), 0, frame_bytes);
        return z;
    }();
    return zero;
}

void put_be16(unsigned char* p, uint32_t v) {
    p[0] = (unsigned char)(v >> 8);
    p[1] = (unsigned char)v;
}

void put_be32(unsigned char* p, uint32_t v) {
    p[0] = (unsigned char)(v >> 24);
    p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8);
    p[3] = (unsigned char)v;
}

int16_t clamp_sample(int v) { return (int16_t)(v > 32767 ? 32767 : v < -32767 ? -32767 : v); }

// Writes a frame of samples to every running recording of the port.
void record_frame(int port, const str& frame) {
    call_port_dialog& d = port_dialog(port);
    if (d.recording_mute) return;
    for (auto& entry : d.recordings)
        if (entry.second.recorder.running()) entry.second.recorder.write(frame);
}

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

// The numbers of the call map's ports in the map's order, taken afresh
// (from the map's array of its entries) only once the map has changed:
// walking the map's nodes at every tick of the media clock (a hundred a
// second while any port plays) was about a third of the tick's own time at
// a few calls. Immortal, as the clock is.
struct mapped_port_list {
    std::vector<int> ports;
    // Of the map when the list was taken: a map never changed is empty, as
    // the list starts.
    uint64_t changes = 0;
    size_t size = 0;
};

const std::vector<int>& mapped_ports() {
    static mapped_port_list& list = *new mapped_port_list;
    if (list.changes != call_port_map.changes || list.size != call_port_map.size()) {
        list.ports.clear();
        for (const auto& entry : call_port_map.in_order()) list.ports.push_back(entry.second);
        list.changes = call_port_map.changes;
        list.size = call_port_map.size();
    }
    return list.ports;
}

// The clock's next tick (media_clock_due) comes this many ticks of 10 ms
// after the last one run. The ticks between are skipped: at none of them
// does a port's interval end or a port send T.38, and they are counted as
// run (each port's interval clock advanced) when the clock next runs, or
// when a port joins before that.
int clock_step = 1;

bool runs_on_clock(int n) { return call_ports[n].media_started && !port_media(n).passthrough; }

// Whether the port sends at the coming tick (for the asks below only,
// which are made for such ports alone).
bool sends_soon(int n) {
    if (!is_call_port(n) || !runs_on_clock(n)) return false;
    const call_port& p = call_ports[n];
    return p.packet_clock + 10 >= p.packet_ms || !p.t30.is_idle();
}

// What the clock reads of every port it looks at: the interval, its clock
// and media_started (which share a line), the fax state and pass-through.
void ask_clock_state(int n) {
    const call_port& p = call_ports[n];
    __builtin_prefetch(&p.packet_ms);
    __builtin_prefetch(&p.t30.identification);
    __builtin_prefetch(&port_media(n).passthrough);
}

void ask_block(const str& s) {
    if (s.block) __builtin_prefetch(s.block);
}

// What sending an interval reads of the port, its media keeps and its
// dialog (the line of the interval and its clock the tick asked for first).
void ask_sending_state(int n) {
    const call_port& p = call_ports[n];
    __builtin_prefetch(&p.t38_4);
    __builtin_prefetch(&p.rtp_sent);
    __builtin_prefetch(&p.ssrc);
    __builtin_prefetch(&p.rtp_destination);
    __builtin_prefetch(reinterpret_cast<const char*>(&p.listeners + 1) - 1);
    p.peer_codecs.prefetch_lookups();
    __builtin_prefetch(&p.encoder);
    prefetch_port_media(n);
}

// Then what those lines point to: the sockets' records, the SSRC's bytes,
// the frames at the head of the feeding slots.
void ask_sending_links(int n) {
    const call_port& p = call_ports[n];
    if (p.rtp4.record) __builtin_prefetch(p.rtp4.record);
    if (p.rtp6.record) __builtin_prefetch(p.rtp6.record);
    ask_block(p.ssrc);
    for (const leg_slot& s : port_media(n).slots) {
        if (s.port < 0) continue;
        const leg_slot::entry* e = &s.queue[s.read];
        __builtin_prefetch(e);
        __builtin_prefetch(reinterpret_cast<const char*>(e + 1) - 1);
    }
}

// Last the bytes of the head frames and of the sockets' destinations.
void ask_sending_blocks(int n) {
    const call_port& p = call_ports[n];
    if (p.rtp4.record) ask_block(p.rtp4.record->destination.address);
    if (p.rtp6.record) ask_block(p.rtp6.record->destination.address);
    for (const leg_slot& s : port_media(n).slots)
        if (s.port >= 0 && s.waiting_frames() > 0) ask_block(s.queue[s.read].frame);
}

// Ticks from the last one run to the port's next: the end of its interval,
// or every tick while it sends T.38.
int ticks_to_send(const call_port& p) {
    if (!p.t30.is_idle()) return 1;
    int left = p.packet_ms - p.packet_clock;
    return left <= 10 ? 1 : (left + 9) / 10;
}

// The skipped ticks, counted for the ports the clock had when it last ran.
void count_skipped_ticks(int ticks) {
    for (int n : mapped_ports()) {
        if (!is_call_port(n)) continue;
        call_port& p = call_ports[n];
        if (p.on_clock && runs_on_clock(n)) p.packet_clock += 10 * ticks;
    }
}

// The pull-back's list of the ports that join the clock, kept between
// pulls so that a pull makes no allocation. Immortal, as the clock is.
std::vector<int>& pull_back_joining() {
    static std::vector<int>& joining = *new std::vector<int>;
    return joining;
}

void schedule_tick(const rtimestamp& due) {
    media_clock_timer.callback_at(rtp_thread_queue, due, callback_argument(media_clock_tick));
}

void send_packet_bytes(call_port& p, const unsigned char* packet, int length) {
    if (length <= 0) return;
    if (p.media4) p.rtp4.send_bytes(packet, length);
    if (p.media6) p.rtp6.send_bytes(packet, length);
    if (port_media(p.index).multicast) {
        bool ipv6 = p.rtp_destination.address.length() == 16;
        for (udp& socket : ipv6 ? multicast_ports6 : multicast_ports4) {
            socket.set_destination(p.rtp_destination);
            socket.send_bytes(packet, length);
        }
    }
}

void send_packet(call_port& p, const str& packet) { send_packet_bytes(p, packet.udata(), packet.length()); }

// The 12 bytes of the port's RTP header.
void put_header(const call_port& p, unsigned char* b, int second_byte) {
    b[0] = 0x80;
    b[1] = (unsigned char)second_byte;
    put_be16(b + 2, (uint32_t)p.rtp_sequence);
    put_be32(b + 4, (uint32_t)p.rtp_timestamp);
    if (p.ssrc.length() == 4)
        std::memcpy(b + 8, p.ssrc.data(), 4);
    else
        std::memset(b + 8, 0, 4);
}

// Header, payload and (for SRTP) tag of one packet; payload already encrypted.
str build_packet(call_port& p, const str& payload, int second_byte) {
    str packet;
    int tag = p.local_key.empty() ? 0 : p.srtp_out.tag_length;
    packet.writable(12 + payload.length());
    unsigned char* b = (unsigned char*)packet.writable_data();
    put_header(p, b, second_byte);
    std::memcpy(b + 12, payload.data(), (size_t)payload.length());
    if (tag > 0) {
        srtp_context& sender = srtp_sender(p);
        sender.roc = (uint32_t)p.rtp_sequence >> 16;
        packet += sender.auth_tag(packet);
    }
    return packet;
}

str encrypted(call_port& p, const str& payload) {
    if (p.local_key.empty()) return payload;
    return srtp_sender(p).encrypt(payload, (uint32_t)p.rtp_sequence);
}

void count_sent(call_port& p, int packet_length) {
    p.rtp_sent++;
    p.bytes_sent += (uint64_t)(packet_length - 12);
    p.rtp_sequence = (int)((uint32_t)p.rtp_sequence + 1);
    p.rtp_timestamp = (int)((uint32_t)p.rtp_timestamp + (uint32_t)p.packet_ms * 8);
}

// The header's second byte of the port's next audio packet (the marker on
// its first), with the port's state updated for a packet being sent.
int start_rtp_packet(call_port& p, int payload_type) {
    p.relay_offsets_valid = false;
    int second = (payload_type & 0x7f) | (p.marker_sent ? 0 : 0x80);
    p.marker_sent = true;
    p.dtmf_event_started = false;
    return second;
}

// Plain RTP packets up to this payload (120 ms of 16-bit samples) are put
// together on the stack: a string for each packet, allocated, copied into
// the send batch and freed, was a good part of the sending loop's own time.
constexpr int plain_payload_bytes = 1920;

// A plain RTP packet built in place: the header goes before the payload
// bytes the caller wrote behind its first 12 bytes.
void send_in_place(call_port& p, unsigned char* packet, int payload_length, int second_byte) {
    put_header(p, packet, second_byte);
    send_packet_bytes(p, packet, 12 + payload_length);
    count_sent(p, 12 + payload_length);
}

// The payload under the port's header as plain RTP without a string for
// the packet; false (nothing sent) for SRTP or a payload too large, which
// the caller builds itself.
bool send_plain_payload(call_port& p, const str& payload, int second_byte) {
    if (!p.local_key.empty() || payload.length() > plain_payload_bytes) return false;
    unsigned char packet[12 + plain_payload_bytes];
    std::memcpy(packet + 12, payload.udata(), (size_t)payload.length());
    send_in_place(p, packet, payload.length(), second_byte);
    return true;
}

void conference_attach(int port) { attach_peer(port, port, leg_slot::kind_conference); }
void conference_detach(int port) { detach_peer(port, port, leg_slot::kind_conference); }
void conference_deliver(int port, const str& frame) {
    queue_leg_frame(port, port, leg_slot::kind_conference, codec_internal, frame);
}

}  // namespace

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

// A DTMF frame: the key's 4 bytes, its code, and once its end came before
// it was sent, the duration the end gave (2 bytes).
constexpr int dtmf_frame_length = 5, ended_dtmf_frame_length = 7;
// How long a key sounds on without a packet of it: senders renew a held
// key every packet interval, or every 50 ms; this leaves room for the
// jitter of a busy network.
constexpr int dtmf_give_up_ms = 250;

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

void put_heard_frame(call_port& p, const str& frame) {
    if (heard_waiting(p) > 14) return;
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

void feed_listeners(int port, const str& frame) {
    if (!call_ports) return;
    for (int l : call_ports[port].listeners) queue_leg_frame(l, port, leg_slot::kind_listener, codec_internal, frame);
}

namespace {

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

}  // namespace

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
    }
    if (codec == codec_internal) return mix;
    return p.encoder.encode(codec, mix);
}

// ---- the media clock ---------------------------------------------------------------

void next_rtp_batch() {
    srv_run_mutex.must_own("next_rtp_batch", __LINE__);
    bool active = false;
    int step = 0;  // ticks to the next tick at which a port sends
    if (call_ports) {
        const std::vector<int>& ports = mapped_ports();
        // Each port's state is cold after the 10 ms since its last tick, and
        // the test of each waited for memory in turn: the fields the tick
        // reads of every port are asked for first, so that those waits
        // overlap.
        for (int n : ports)
            if (is_call_port(n)) ask_clock_state(n);
        // The ports that send at this tick are asked for the rest of what
        // sending reads a few ports ahead of their turn, in three steps, as
        // each step's lines tell where the next step's are: sending one
        // port after another had waited for each of some fifteen lines in
        // turn.
        constexpr size_t state_ahead = 8, links_ahead = 4, blocks_ahead = 2;
        static std::vector<unsigned char>& sending = *new std::vector<unsigned char>;
        sending.assign(ports.size(), 0);
        auto ask = [&ports](size_t k) {
            int n = ports[k];
            sending[k] = sends_soon(n);
            if (sending[k]) ask_sending_state(n);
        };
        for (size_t k = 0; k < ports.size() && k < state_ahead; k++) ask(k);
        for (size_t k = 0; k < ports.size() && k < links_ahead; k++)
            if (sending[k]) ask_sending_links(ports[k]);
        for (size_t k = 0; k < ports.size() && k < blocks_ahead; k++)
            if (sending[k]) ask_sending_blocks(ports[k]);
        for (size_t k = 0; k < ports.size(); k++) {
            if (k + state_ahead < ports.size()) ask(k + state_ahead);
            if (k + links_ahead < ports.size() && sending[k + links_ahead]) ask_sending_links(ports[k + links_ahead]);
            if (k + blocks_ahead < ports.size() && sending[k + blocks_ahead])
                ask_sending_blocks(ports[k + blocks_ahead]);
            int n = ports[k];
            if (!is_call_port(n)) continue;
            call_port& p = call_ports[n];
            bool runs = runs_on_clock(n);
            if (p.on_clock != runs) p.on_clock = runs;
            if (!runs) continue;
            active = true;
            if (!p.t30.is_idle() && send_t38_tick(p)) {  // a fax call sends T.38 only
                step = 1;
                continue;
            }
            p.packet_clock += 10;
            if (p.packet_clock >= p.packet_ms) {
                p.packet_clock = 0;
                send_next_packet(n);
            }
            int ticks = ticks_to_send(p);
            if (step == 0 || ticks < step) step = ticks;
        }
    }
    clock_step = 1;
    if (!active) {
        media_clock_due = rtimestamp();
        media_clock_timer.clear();
        return;
    }
    if (step < 1) step = 1;
    rtimestamp now = rtimestamp::current();
    int64_t lag = 0;
    if (media_clock_due.is_set()) {
        media_clock_due = rtimestamp(media_clock_due.value + tick_ns);
        lag = media_clock_due - now;
    } else {
        media_clock_due = rtimestamp(now.value + tick_ns);
    }
    if (lag < -4LL * tick_ns) {
        // More than four ticks late: the missed ticks are dropped.
        media_clock_due = rtimestamp(now.value + tick_ns);
        lag = 0;
    }
    if (lag >= 0) {
        // The ticks before the next port's are skipped (counted when it runs).
        clock_step = step;
        media_clock_due = rtimestamp(media_clock_due.value + (int64_t)(step - 1) * tick_ns);
        schedule_tick(media_clock_due);
    } else {
        schedule_tick(now);  // catch up one tick at a time
    }
}

void media_clock_tick() {
    if (clock_step > 1 && call_ports) count_skipped_ticks(clock_step - 1);
    clock_step = 1;
    next_rtp_batch();
}

void start_media_clock() {
    if (media_clock_timer.is_active()) {
        pull_media_clock_back();
        return;
    }
    rtimestamp now = rtimestamp::current();
    clock_step = 1;
    media_clock_due = rtimestamp(now.value + tick_ns);
    schedule_tick(media_clock_due);
}

void stop_media_clock() {
    media_clock_timer.clear();
    media_clock_due = rtimestamp();
    clock_step = 1;
}

void pull_media_clock_back() {
    if (!media_clock_timer.is_active()) return;
    srv_run_mutex.must_own("pull_media_clock_back", __LINE__);
    if (!call_ports || !media_clock_due.is_set()) return;
    const std::vector<int>& ports = mapped_ports();
    // The skipped ticks up to now are counted as run: the clock stands at
    // the last of them.
    rtimestamp now = rtimestamp::current();
    int64_t last = media_clock_due.value - (int64_t)clock_step * tick_ns;
    int passed = now.value > last ? (int)((now.value - last) / tick_ns) : 0;
    if (passed > clock_step - 1) passed = clock_step - 1;
    last += (int64_t)passed * tick_ns;
    // A joining port counts from that tick on, as it would have had every
    // tick run; it takes the interval clock of a port with its interval
    // instead when that one is further on (its packets go out sooner, and
    // on the same ticks as that port's).
    //
    // One walk over the ports does what the skipped ticks' count, the
    // phases of the ports on the clock and the next tick need: each port's
    // state is cold (a page of its own, 17 KB from the next), and the
    // media starts pull the clock back eight times a call, so each walk
    // was a few hundred misses. Only the joining ports, a few at most, are
    // gone over again, once the phases are known: a port's phase is taken
    // from the ports already on the clock, never from one joining.
    constexpr int phases = 13;  // intervals of 10 to 120 ms
    int phase[phases];
    for (int& each : phase) each = -1;
    constexpr size_t ahead = 8;  // ports whose state is asked for before it is read
    auto prefetch = [&ports](size_t i) {
        if (i < ports.size() && is_call_port(ports[i])) ask_clock_state(ports[i]);
    };
    for (size_t i = 0; i < ahead; i++) prefetch(i);
    std::vector<int>& joining = pull_back_joining();
    joining.clear();
    int step = 0;
    for (size_t i = 0; i < ports.size(); i++) {
        prefetch(i + ahead);
        int n = ports[i];
        if (!is_call_port(n) || !runs_on_clock(n)) continue;
        call_port& p = call_ports[n];
        if (!p.on_clock) {
            joining.push_back(n);
            continue;
        }
        p.packet_clock += 10 * passed;
        int k = p.packet_ms / 10;
        if (p.t30.is_idle() && k > 0 && k < phases && phase[k] < 0)
            phase[k] = p.packet_clock < p.packet_ms ? p.packet_clock : p.packet_ms - 10;
        int ticks = ticks_to_send(p);
        if (step == 0 || ticks < step) step = ticks;
    }
    for (int n : joining) {
        call_port& p = call_ports[n];
        p.on_clock = true;
        int k = p.packet_ms / 10;
        if (k > 0 && k < phases && phase[k] > p.packet_clock) p.packet_clock = phase[k];
        int ticks = ticks_to_send(p);
        if (step == 0 || ticks < step) step = ticks;
    }
    if (step == 0) {
        // Nothing runs any more: the clock stops at its next tick.
        step = clock_step - passed;
    }
    clock_step = step;
    rtimestamp due(last + (int64_t)step * tick_ns);
    if (due.value == media_clock_due.value) return;
    media_clock_due = due;
    schedule_tick(due);
}

rtimestamp on_media_clock(const rtimestamp& due) {
    if (!media_clock_due.is_set() || !media_clock_timer.is_active()) return due;
    // Within the skipped ticks before the next tick: with that tick; later,
    // on the ticks a step of the clock's apart.
    int64_t step_ns = (int64_t)clock_step * tick_ns;
    int64_t ahead = due - media_clock_due;
    if (ahead <= 0) return ahead > -step_ns ? media_clock_due : due;
    return rtimestamp(media_clock_due.value + (ahead + step_ns - 1) / step_ns * step_ns);
}

// ---- sending ------------------------------------------------------------------------

void send_next_packet(int port) {
    call_port& p = call_ports[port];
    if (p.rtp_destination.is_empty()) return;
    if (p.on_hold) {
        p.rtp_timestamp = (int)((uint32_t)p.rtp_timestamp + 80);
        if (++p.hold_ticks > 99) {
            p.hold_ticks = 0;
            send_comfort_noise(p);
        }
        const call_port_dialog& d = port_dialog(port);
        if ((!d.recordings.empty() || !p.listeners.empty()) && !d.trunk.empty()) {
            for (int ms = 0; ms < p.packet_ms; ms += 10) {
                str heard = take_heard_frame(p);
                if (heard.empty()) continue;
                record_frame(port, heard);
                feed_listeners(port, heard);
            }
        }
        return;
    }
    for (const leg_slot& s : port_media(port).slots) {
        if (s.port >= 0 && !s.dtmf_idle) {
            send_dtmf_interval(port);
            return;
        }
    }
    send_audio_interval(port);
}

void send_audio_interval(int port) {
    call_port& p = call_ports[port];
    if (p.send_codec < 0) return;
    if (!p.marker_sent) p.encoder.reset_encoder(p.send_codec);
    call_port_media& m = port_media(port);
    // A key pressed on the feeding side: the interval becomes the first of
    // the event, and what was gathered is dropped.
    auto event_started = [&m, port] {
        for (leg_slot& s : m.slots) {
            if (s.port >= 0 && s.waiting_frames() > 0 && s.queue[s.read].codec == codec_dtmf) {
                s.dtmf_idle = false;
                send_dtmf_interval(port);
                return true;
            }
        }
        return false;
    };
    if (event_started()) return;
    // Nothing from the only feeder for the whole interval: the interval is
    // withheld before anything is encoded. A stateful encoder (G.722,
    // G.726, GSM, G.729) that ran over silence the peer never gets would
    // leave the peer's decoder behind, and what follows would be noise.
    int single = single_feeder(port);
    if (single >= 0 && m.slots[single].waiting_frames() == 0 && p.silent_frames < 50) {
        p.lost_frames += (p.packet_ms + 9) / 10;
        p.silent_frames++;
        return;
    }
    // A plain RTP packet is put together in place: each frame is written
    // (or recoded from the other law of G.711) behind the header, without
    // a string for each frame, for their concatenation and for the packet.
    // A frame that does not fit, or SRTP, takes the strings.
    unsigned char packet[12 + plain_payload_bytes];
    bool in_place = p.local_key.empty();
    int octets = 0;
    str payload;
    for (int ms = 0; ms < p.packet_ms; ms += 10) {
        if (ms > 0 && event_started()) return;
        if (in_place) {
            int room = plain_payload_bytes - octets;
            int recoded = recode_single_frame(port, p.send_codec, packet + 12 + octets, room);
            if (recoded >= 0) {
                octets += recoded;
                continue;
            }
            str frame = next_frame(port, p.send_codec);
            if (frame.length() <= room) {
                if (!frame.empty()) std::memcpy(packet + 12 + octets, frame.udata(), (size_t)frame.length());
                octets += frame.length();
                continue;
            }
            in_place = false;
            if (octets > 0) payload = str(packet + 12, octets);
            payload += frame;
            continue;
        }
        // The first frame is taken as it is rather than copied.
        if (payload.empty())
            payload = next_frame(port, p.send_codec);
        else
            payload += next_frame(port, p.send_codec);
    }
    int payload_type = p.peer_codecs.payload_of_codec(p.send_codec);
    if (payload_type < 0) return;
    if (!in_place) {
        p.frame_octets = payload.length();
        send_rtp(p, payload, payload_type);
        p.silent_frames = 0;
        return;
    }
    p.frame_octets = octets;
    if (octets > 0) {
        send_in_place(p, packet, octets, start_rtp_packet(p, payload_type));
    }
    p.silent_frames = 0;
}

void send_rtp(call_port& p, const str& payload, int payload_type) {
    if (payload.empty()) return;
    int second = start_rtp_packet(p, payload_type);
    if (send_plain_payload(p, payload, second)) return;
    str body = encrypted(p, payload);
    str packet = build_packet(p, body, second);
    send_packet(p, packet);
    count_sent(p, packet.length());
}

str build_dtmf_event_packet(call_port& p, int event, uint32_t duration, bool end) {
    str payload;
    payload += (char)event;
    payload += (char)(end ? 0x8a : 0x0a);
    payload += (char)(duration >> 8);
    payload += (char)duration;
    int payload_type = p.peer_codecs.payload_of_codec(codec_dtmf);
    int second = (payload_type & 0x7f) | (p.dtmf_event_started ? 0 : 0x80);
    int saved = p.rtp_timestamp;
    p.rtp_timestamp = (int)p.dtmf_event_time;
    str packet = build_packet(p, encrypted(p, payload), second);
    p.rtp_timestamp = saved;
    p.dtmf_event_started = true;
    p.marker_sent = false;
    return packet;
}

namespace {

// One interval of the port's own samples, encoded in its codec.
void send_interval_samples(call_port& p, const str& samples) {
    if (!p.marker_sent) p.encoder.reset_encoder(p.send_codec);
    int payload_type = p.peer_codecs.payload_of_codec(p.send_codec);
    if (p.send_codec < 0 || payload_type < 0) return;
    send_rtp(p, p.encoder.encode(p.send_codec, samples), payload_type);
}

}  // namespace

void send_inband_dtmf(call_port& p, int event) {
    str samples;
    for (int ms = 0; ms < p.packet_ms; ms += 10) samples += p.dtmf_tones_out.next_frame(event);
    send_interval_samples(p, samples);
}

void send_dtmf_interval(int port) {
    call_port& p = call_ports[port];
    call_port_media& m = port_media(port);
    bool events = p.peer_codecs.payload_of_codec(codec_dtmf) >= 0;
    uint32_t step = (uint32_t)p.packet_ms * 8;
    for (leg_slot& s : m.slots) {
        if (s.port < 0 || s.dtmf_idle) continue;
        if (s.waiting_frames() > 0 && s.queue[s.read].codec == codec_dtmf) {
            // A key whose packets stopped, its end lost on the way, ends
            // after a while rather than sounding until the next key.
            const str& frame = s.queue[s.read].frame;
            bool ended = frame.length() >= ended_dtmf_frame_length;
            if (ended || !s.dtmf_renewed.is_set() || rtimestamp::current().ms_since(s.dtmf_renewed) < dtmf_give_up_ms)
                continue;
            s.given_up_dtmf_key = frame.left(4);
        }
        // The feeding side let the key go: the event ends.
        if (!events) {
            send_inband_dtmf(p, p.dtmf_event);
            p.dtmf_tones_out.reset();
        } else {
            p.dtmf_event_duration += step;
            str packet = build_dtmf_event_packet(p, p.dtmf_event, p.dtmf_event_duration, true);
            // Three copies under one sequence number guard against the
            // loss of the end.
            for (int copy = 0; copy < 3; copy++) send_packet(p, packet);
            p.rtp_sent += 3;
            p.bytes_sent += 3 * (uint64_t)(packet.length() - 12);
            p.rtp_sequence = (int)((uint32_t)p.rtp_sequence + 1);
            p.rtp_timestamp = (int)((uint32_t)p.rtp_timestamp + step);
        }
        p.dtmf_event_key.clear();
        for (leg_slot& each : m.slots) {
            each.dtmf_idle = true;
            each.clear_queue();
        }
        return;
    }
    for (leg_slot& s : m.slots) {
        if (s.port < 0 || s.dtmf_idle) continue;
        const str& frame = s.queue[s.read].frame;
        if (frame.length() < dtmf_frame_length) return;
        str key = frame.left(4);
        if (key != p.dtmf_event_key) {
            // A new key, also without an end of the previous one. As tones
            // the two would run together, and a detector would hear one
            // key (a repeated one not at all): an interval of silence
            // parts them first.
            bool parting = !events && !p.dtmf_event_key.empty();
            p.dtmf_event_key = key;
            p.dtmf_event_time = (uint32_t)p.rtp_timestamp;
            p.dtmf_event = frame.udata()[4];
            p.dtmf_event_duration = 0;
            p.dtmf_event_started = false;
            if (parting) {
                p.dtmf_tones_out.reset();
                str pause;
                for (int ms = 0; ms < p.packet_ms; ms += 10) pause += silence();
                send_interval_samples(p, pause);
                return;
            }
        }
        // A key whose end came before it was sent is held as long as the
        // end said: its last interval empties the slot, and the next one
        // ends the key as an end arriving then would.
        bool last = false;
        if (frame.length() >= ended_dtmf_frame_length) {
            uint32_t held = (uint32_t)frame.udata()[5] << 8 | frame.udata()[6];
            last = p.dtmf_event_duration + 2 * step >= held;
        }
        p.dtmf_event_duration += step;
        if (!events) {
            send_inband_dtmf(p, p.dtmf_event);
        } else {
            str packet = build_dtmf_event_packet(p, p.dtmf_event, p.dtmf_event_duration, false);
            send_packet(p, packet);
            count_sent(p, packet.length());
        }
        if (last) s.clear_queue();
        return;
    }
}

void send_relayed_payload(call_port& p, const str& payload, int marker, int payload_type, const rtimestamp& when) {
    if (payload.empty()) return;
    // The port's own stream starts with the marker even when the relay joins
    // the source's stream after its first packet (the bridge came later).
    if (!p.marker_sent) marker |= 0x80;
    p.marker_sent = true;
    int second = (marker & 0x80) | (payload_type & 0x7f);
    if (!send_plain_payload(p, payload, second)) {
        str body = encrypted(p, payload);
        str packet = build_packet(p, body, second);
        send_packet(p, packet);
        count_sent(p, packet.length());
    }
    p.last_send_time = when;
}

void send_comfort_noise(call_port& p) {
    p.marker_sent = false;
    send_rtp(p, str("\x28", 1), 13);
    p.marker_sent = false;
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
        if (call_ports && call_ports[port].media_started) start_media_clock();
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
