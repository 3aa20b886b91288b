// The media engine of the call ports on loopback sockets: frame queues and
// the frame source, the media clock with what goes on the wire, the
// receive path (checks, SSRC changes, sequence extension, framing,
// symmetric RTP latching, SRTP), pass-through relaying and the reorder
// buffer.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "callport/call_port.h"
#include "callport/call_port_dialog.h"
#include "callport/call_port_media.h"
#include "callport/call_port_sdp.h"
#include "callport/call_ports.h"
#include "callport/media_engine.h"
#include "callport/rtp_receive.h"
#include "core/file.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "media/audio_file_jobs.h"
#include "media/codecs.h"
#include "media/confmix.h"
#include "net/interfaces.h"
#include "settings/settings_registry.h"
#include "tests/bus/bus_texts.h"
#include "tests/callport/call_port_reset.h"
#include "tests/callport/still_media_clock.h"
#include "tests/log_capture.h"
#include "tests/test_text.h"

namespace {

const str engine_loopback = parse_ip_adr(str("127.0.0.1"));

str bytes(int n, char c) {
    str s;
    for (int k = 0; k < n; k++) s += c;
    return s;
}

str rtp_packet(int payload_type, uint32_t seq, uint32_t ts, uint32_t ssrc, const str& payload, bool marker = false) {
    unsigned char h[12] = {0x80,
                           (unsigned char)(payload_type | (marker ? 0x80 : 0)),
                           (unsigned char)(seq >> 8),
                           (unsigned char)seq,
                           (unsigned char)(ts >> 24),
                           (unsigned char)(ts >> 16),
                           (unsigned char)(ts >> 8),
                           (unsigned char)ts,
                           (unsigned char)(ssrc >> 24),
                           (unsigned char)(ssrc >> 16),
                           (unsigned char)(ssrc >> 8),
                           (unsigned char)ssrc};
    str p(h, 12);
    p += payload;
    return p;
}

struct wire_packet {
    int payload_type = -1;
    bool marker = false;
    uint32_t seq = 0, ts = 0;
    str payload;
};

class media_engine : public logging_test {
protected:
    udp phone[3];  // the peer of port 1, 2 and 3
    rtimestamp now;

    void SetUp() override {
        logging_test::SetUp();
        srv_run_mutex.lock("media_engine_test", __LINE__);
        assign_setting_defaults();
        allocate_call_ports();
        reset_call_ports();
        now = rtimestamp::current();
        still_media_time = now;  // the media clock stands still in these tests
        media_clock_now = read_still_media_time;
        for (int n = 1; n <= 3; n++) open_port(n);
    }
    void TearDown() override {
        media_clock_now = rtimestamp::current;
        stop_media_clock();
        confmixs.clear();
        confmix_hooks = confmix_hooks_table();
        reset_call_ports();
        srv_run_mutex.unlock("media_engine_test", __LINE__);
        logging_test::TearDown();
    }
    void open_port(int n) {
        call_port& p = call_ports[n];
        p.in_use = true;
        p.call_id = str("call") + str(n, 0);
        call_port_map.insert({p.call_id, n});
        ASSERT_TRUE(p.rtp4.bind(0, engine_loopback, false));
        p.media4 = true;
        p.ssrc = str("\x11\x22\x33", 3) + str(n, 0);
        p.rtp_sequence = 1000;
        p.rtp_timestamp = 8000;
        p.packet_ms = 20;
        p.peer_codecs.add(0, codec_ulaw);
        p.peer_codecs.add(8, codec_alaw);
        p.peer_codecs.add(2, codec_g726);
        p.send_codec = codec_ulaw;
        ASSERT_TRUE(phone[n - 1].bind(0, engine_loopback, false));
        p.remote_media = ip_port(engine_loopback, phone[n - 1].get_local_port());
        ASSERT_TRUE(update_media_destination(n));
        port_dialog(n).state_code = 200;
    }
    void key_in_one_burst(bool events, int sent_first);
    void key_ending_relaying(bool bunched);
    // Port 1's phone sends telephone events to port 2, which sends its own
    // packets (no pass-through) as events when b_takes_events, else tones.
    void key_call(bool b_takes_events) {
        call_ports[1].peer_codecs.add(101, codec_dtmf);
        if (b_takes_events) call_ports[2].peer_codecs.add(101, codec_dtmf);
        bridge(1, 2);
        port_media(2).passthrough = false;
        start_media(2);
    }
    // One 20 ms interval of port 2's media clock after port 1's phone sent
    // packet (none when empty).
    void key_interval(const str& packet) {
        if (!packet.empty()) from_phone(1, packet);
        next_rtp_batch();
        next_rtp_batch();
    }
    void bridge(int a, int b) {
        set_rtp_destinations(a, {b});
        set_rtp_destinations(b, {a});
    }
    // The datagrams waiting on a phone's socket, as they came.
    std::vector<str> datagrams(int n) {
        std::vector<str> out;
        udp& s = phone[n - 1];
        for (;;) {
            pollfd f{s.get_socket(), POLLIN, 0};
            if (poll(&f, 1, 20) <= 0) break;
            str data;
            ip_port from;
            s.receive(data, from);
            out.push_back(data);
        }
        return out;
    }
    // The SRTP packets waiting on a phone's socket, each unprotected with
    // the port's own key as the phone would: their payloads, or an empty
    // text for a packet that did not authenticate.
    std::vector<str> srtp_payloads(int n) {
        call_port& p = call_ports[n];
        srtp_context phone_side;
        phone_side.set_keys(p.local_key.left(16), p.local_key.substr(16, 14), p.ssrc);
        phone_side.tag_length = p.srtp_out.tag_length;
        std::vector<str> out;
        for (const str& data : datagrams(n)) {
            str plain = phone_side.unprotect_rtp(data, 12);
            out.push_back(plain.length() > 12 ? plain.substr(12) : str());
        }
        return out;
    }
    // The packets waiting on a phone's socket.
    std::vector<wire_packet> wire(int n) {
        std::vector<wire_packet> out;
        for (const str& data : datagrams(n)) {
            if (data.length() < 12) continue;
            const unsigned char* b = data.udata();
            wire_packet w;
            w.payload_type = b[1] & 0x7f;
            w.marker = b[1] & 0x80;
            w.seq = (uint32_t)(b[2] << 8 | b[3]);
            w.ts = (uint32_t)b[4] << 24 | (uint32_t)b[5] << 16 | (uint32_t)b[6] << 8 | b[7];
            w.payload = data.substr(12);
            out.push_back(w);
        }
        return out;
    }
    // A packet from port n's phone, arriving ms milliseconds after the start.
    void from_phone(int n, const str& packet, int ms = 0) {
        receive_rtp(call_ports[n], packet, ip_port(engine_loopback, phone[n - 1].get_local_port()),
                    rtimestamp(now.value + (int64_t)ms * 1000000), 0);
    }
    static std::vector<uint32_t> queued_timestamps(int port, int slot) {
        const leg_slot& s = port_media(port).slots[slot];
        std::vector<uint32_t> out;
        for (int k = s.read; k != s.write; k = (k + 1) % leg_slot::queue_size) out.push_back(s.queue[k].timestamp);
        return out;
    }
};

TEST_F(media_engine, queue_limits_and_time_stamp_order) {
    bridge(1, 2);
    // 14 waiting frames take one more; 15 drop the next.
    for (int k = 0; k < 16; k++) queue_leg_frame(2, 1, 0, codec_ulaw, bytes(80, 'a'));
    EXPECT_EQ(port_media(2).slots[0].waiting_frames(), 15);
    flush_leg(2, 1, 0);
    EXPECT_EQ(port_media(2).slots[0].waiting_frames(), 0);

    struct {
        std::vector<uint32_t> in, out;
    } cases[] = {
        {{160, 400, 240}, {160, 240, 400}},
        {{80, 160, 240}, {80, 160, 240}},
        {{400, 320, 240, 160}, {160, 240, 320, 400}},
        {{0xFFFFFFB0u, 0x10, 0xFFFFFFF0u}, {0xFFFFFFB0u, 0xFFFFFFF0u, 0x10}},  // across the wrap
    };
    for (const auto& c : cases) {
        flush_leg(2, 1, 0);
        for (uint32_t t : c.in) insert_leg_frame(2, 1, 0, codec_ulaw, t, bytes(80, 'x'));
        EXPECT_EQ(queued_timestamps(2, 0), c.out);
    }
    // Equal time stamps: the later frame comes out first.
    flush_leg(2, 1, 0);
    insert_leg_frame(2, 1, 0, codec_ulaw, 160, bytes(80, '1'));
    insert_leg_frame(2, 1, 0, codec_ulaw, 160, bytes(80, '2'));
    EXPECT_EQ(next_frame(2, codec_ulaw), bytes(80, '2'));
    // A frame that arrives after a later one was played is stale and
    // dropped; a step back by more than the queue holds starts a new run.
    flush_leg(2, 1, 0);
    insert_leg_frame(2, 1, 0, codec_ulaw, 320, bytes(80, 'a'));
    EXPECT_EQ(next_frame(2, codec_ulaw), bytes(80, 'a'));
    insert_leg_frame(2, 1, 0, codec_ulaw, 240, bytes(80, 'b'));
    insert_leg_frame(2, 1, 0, codec_ulaw, 320, bytes(80, 'c'));
    EXPECT_EQ(queued_timestamps(2, 0), std::vector<uint32_t>{});
    insert_leg_frame(2, 1, 0, codec_ulaw, 400, bytes(80, 'd'));
    insert_leg_frame(2, 1, 0, codec_ulaw, uint32_t(320 - 16 * 80), bytes(80, 'e'));
    EXPECT_EQ(queued_timestamps(2, 0), (std::vector<uint32_t>{uint32_t(320 - 16 * 80), 400}));
    flush_leg(2, 1, 0);
    insert_leg_frame(2, 1, 0, codec_ulaw, 240, bytes(80, 'f'));
    EXPECT_EQ(queued_timestamps(2, 0), std::vector<uint32_t>{240}) << "a flushed queue takes any time stamp";
    // A frame for a feeder that has no slot is dropped.
    insert_leg_frame(2, 3, 0, codec_ulaw, 0, bytes(80, 'z'));
    EXPECT_EQ(find_leg(2, 3, 0), -1);
    // A DTMF frame replaces the queue.
    queue_dtmf_frame(2, 1, 0, 4000, str("KEY!"), 5);
    const leg_slot& s = port_media(2).slots[0];
    EXPECT_EQ(s.waiting_frames(), 1);
    EXPECT_EQ(s.queue[s.read].codec, codec_dtmf);
    EXPECT_EQ(s.queue[s.read].frame, str("KEY!\x05"));
}

TEST_F(media_engine, frame_source_passes_or_transcodes) {
    bridge(1, 2);
    call_port& p2 = call_ports[2];
    // The port's own codec from a single feeder goes out byte for byte.
    str payload = bytes(80, (char)0x93);
    queue_leg_frame(2, 1, 0, codec_ulaw, payload);
    EXPECT_EQ(next_frame(2, codec_ulaw), payload);
    // An empty queue counts a lost frame and gives encoded silence.
    int lost = p2.lost_frames;
    EXPECT_EQ(next_frame(2, codec_ulaw), bytes(80, (char)0xFF));
    EXPECT_EQ(p2.lost_frames, lost + 1);
    // A-law in, u-law out: decoded, mixed with silence and encoded again.
    str alaw;
    for (int k = 0; k < 80; k++) alaw += (char)linear_to_alaw(k % 2 ? 1000 : -1000);
    queue_leg_frame(2, 1, 0, codec_alaw, alaw);
    str out = next_frame(2, codec_ulaw);
    ASSERT_EQ(out.length(), 80);
    for (int k = 0; k < 80; k++) EXPECT_NEAR(ulaw_to_linear(out.udata()[k]), alaw_to_linear(alaw.udata()[k]), 40);
}

// A single G.711 feeder in the other law: every code comes out as the
// decode into the silent mix and the encode of it would give; a frame of
// another length is still mixed into the 10 ms of silence.
TEST_F(media_engine, g711_feeder_in_the_other_law_is_recoded_code_by_code) {
    bridge(1, 2);
    struct {
        int from, to;
    } cases[] = {{codec_ulaw, codec_alaw}, {codec_alaw, codec_ulaw}};
    for (const auto& c : cases) {
        for (int first = 0; first < 256; first += 80) {
            str frame;
            for (int k = 0; k < 80; k++) frame += (char)((first + k) % 256);
            queue_leg_frame(2, 1, 0, c.from, frame);
            codec_state decoder, encoder;
            EXPECT_EQ(next_frame(2, c.to), encoder.encode(c.to, decoder.decode(c.from, frame)))
                << c.from << "->" << c.to << " from code " << first;
        }
        str short_frame = bytes(40, (char)0x9a);
        queue_leg_frame(2, 1, 0, c.from, short_frame);
        codec_state decoder, encoder;
        str mix = bytes(160, 0);
        pcm_add(mix, decoder.decode(c.from, short_frame));
        EXPECT_EQ(next_frame(2, c.to), encoder.encode(c.to, mix)) << c.from << "->" << c.to << " short";
    }
}

TEST_F(media_engine, each_feeder_decodes_with_its_own_state) {
    // Two G.726 streams into one port: mixed, each decodes as it would alone.
    set_rtp_destinations(1, {3});
    set_rtp_destinations(2, {3});
    codec_state enc_a, enc_b, dec_a, dec_b;
    for (int frame = 0; frame < 10; frame++) {
        str a, b;
        for (int k = 0; k < 80; k++) {
            int16_t va = (int16_t)((k * 97 + frame * 13) % 4000 - 2000);
            int16_t vb = (int16_t)(((k * 31) % 16) * 300 - 2400);
            a.append(&va, 2);
            b.append(&vb, 2);
        }
        str ga = enc_a.encode(codec_g726, a), gb = enc_b.encode(codec_g726, b);
        queue_leg_frame(3, 1, 0, codec_g726, ga);
        queue_leg_frame(3, 2, 0, codec_g726, gb);
        str expected = dec_a.decode(codec_g726, ga);
        pcm_add(expected, dec_b.decode(codec_g726, gb));
        ASSERT_EQ(next_frame(3, codec_internal), expected) << "frame " << frame;
    }
}

TEST_F(media_engine, clock_sends_packets_per_interval) {
    bridge(1, 2);
    // Port 2 transcodes: its slot gets A-law for a u-law peer.
    port_media(2).passthrough = false;
    call_ports[2].media_started = true;
    for (int k = 0; k < 8; k++) queue_leg_frame(2, 1, 0, codec_alaw, bytes(80, (char)0xD5));
    for (int tick = 0; tick < 8; tick++) next_rtp_batch();
    std::vector<wire_packet> got = wire(2);
    ASSERT_EQ(got.size(), 4u);
    for (size_t k = 0; k < got.size(); k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(got[k].payload_type, 0);
        EXPECT_EQ(got[k].marker, k == 0);
        EXPECT_EQ(got[k].seq, 1000 + k);
        EXPECT_EQ(got[k].ts, 8000 + 160 * k);
        EXPECT_EQ(got[k].payload.length(), 160);
    }
    EXPECT_TRUE(media_clock_timer.is_active());

    // An empty feed: nothing for 50 intervals, then one packet of silence.
    for (int tick = 0; tick < 100; tick++) next_rtp_batch();
    EXPECT_TRUE(wire(2).empty());
    next_rtp_batch();
    next_rtp_batch();
    got = wire(2);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].payload, bytes(160, (char)0xFF));

    // The last active port stops: the next tick stops the clock.
    call_ports[2].media_started = false;
    next_rtp_batch();
    EXPECT_FALSE(media_clock_due.is_set());
    EXPECT_FALSE(media_clock_timer.is_active());
}

// What one interval of a single feeder puts on the wire, frame by frame as
// next_frame makes each: the port's own law as it came, the other law
// recoded, a short frame mixed into silence, a missing frame as silence;
// in plain RTP and in SRTP, and in a 120 ms interval.
TEST_F(media_engine, interval_payload_is_the_frames_in_order) {
    bridge(1, 2);
    call_port& p2 = call_ports[2];
    port_media(2).passthrough = false;
    p2.media_started = true;
    str ulaw_frame = bytes(80, (char)0x93), short_alaw = bytes(40, (char)0x9a);
    str alaw_frame;
    for (int k = 0; k < 80; k++) alaw_frame += (char)(0x40 + 2 * k);
    auto recoded = [](int from, int to, const str& frame) {
        codec_state decoder, encoder;
        str mix = bytes(160, 0);
        pcm_add(mix, decoder.decode(from, frame));
        return encoder.encode(to, mix);
    };
    struct frame_in {
        int codec;
        str frame;  // empty: none queued
    };
    struct {
        const char* name;
        int packet_ms;
        bool srtp;
        std::vector<frame_in> feed;
    } cases[] = {
        {"both recoded", 20, false, {{codec_alaw, alaw_frame}, {codec_alaw, alaw_frame}}},
        {"as it came, then recoded", 20, false, {{codec_ulaw, ulaw_frame}, {codec_alaw, alaw_frame}}},
        {"recoded, then short", 20, false, {{codec_alaw, alaw_frame}, {codec_alaw, short_alaw}}},
        {"recoded, then missing", 20, false, {{codec_alaw, alaw_frame}, {codec_alaw, str()}}},
        {"srtp", 20, true, {{codec_alaw, alaw_frame}, {codec_ulaw, ulaw_frame}}},
        {"120 ms", 120, false, std::vector<frame_in>(12, frame_in{codec_alaw, alaw_frame})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        flush_leg(2, 1, 0);
        p2.packet_ms = c.packet_ms;
        p2.packet_clock = 0;
        p2.local_key = c.srtp ? bytes(30, 'L') : str();
        p2.srtp_out.tag_length = 10;
        str expected;
        for (const frame_in& f : c.feed) {
            if (f.frame.empty()) {
                expected += bytes(80, (char)0xFF);
                continue;
            }
            queue_leg_frame(2, 1, 0, f.codec, f.frame);
            expected += f.codec == codec_ulaw ? f.frame : recoded(f.codec, codec_ulaw, f.frame);
        }
        uint32_t seq = (uint32_t)p2.rtp_sequence, ts = (uint32_t)p2.rtp_timestamp;
        uint64_t sent = p2.rtp_sent;
        send_audio_interval(2);
        EXPECT_EQ(p2.rtp_sent, sent + 1);
        EXPECT_EQ(p2.frame_octets, expected.length());
        EXPECT_EQ(p2.rtp_timestamp, (int)(ts + (uint32_t)c.packet_ms * 8));
        if (c.srtp) {
            std::vector<str> got = srtp_payloads(2);
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0], expected);
            continue;
        }
        std::vector<wire_packet> got = wire(2);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].payload_type, 0);
        EXPECT_EQ(got[0].seq, seq);
        EXPECT_EQ(got[0].ts, ts);
        EXPECT_EQ(got[0].payload, expected);
    }
}

TEST_F(media_engine, withheld_silence_leaves_a_stateful_encoder_alone) {
    // G.726 to port 2's peer from one feeder, with one interval missing in
    // the middle: the peer gets what an encoder that never saw the gap
    // gives, so its decoder stays in step.
    bridge(1, 2);
    call_port& p2 = call_ports[2];
    port_media(2).passthrough = false;
    p2.send_codec = codec_g726;
    p2.media_started = true;
    std::vector<str> frames;
    for (int f = 0; f < 4; f++) {
        str linear;
        for (int k = 0; k < 80; k++) {
            int16_t v = (int16_t)(((k * 37 + f * 11) % 64) * 100 - 3200);
            linear.append(&v, 2);
        }
        frames.push_back(linear);
    }
    auto feed = [&](int f) { queue_leg_frame(2, 1, 0, codec_internal, frames[f]); };
    feed(0);
    feed(1);
    next_rtp_batch();
    next_rtp_batch();
    next_rtp_batch();  // nothing queued: this interval is withheld
    next_rtp_batch();
    feed(2);
    feed(3);
    next_rtp_batch();
    next_rtp_batch();
    std::vector<wire_packet> got = wire(2);
    ASSERT_EQ(got.size(), 2u);
    codec_state offline;
    str first = offline.encode(codec_g726, frames[0]);
    first += offline.encode(codec_g726, frames[1]);
    str second = offline.encode(codec_g726, frames[2]);
    second += offline.encode(codec_g726, frames[3]);
    EXPECT_EQ(got[0].payload_type, 2);
    EXPECT_EQ(got[0].payload, first);
    EXPECT_EQ(got[1].payload, second);
}

TEST_F(media_engine, srtp_sending_is_readable_by_the_peer) {
    bridge(1, 2);
    port_media(2).passthrough = false;
    call_port& p = call_ports[2];
    p.local_key = bytes(30, 'L');
    p.srtp_out.tag_length = 10;
    start_media(2);
    str payload = bytes(80, (char)0x93);
    for (int k = 0; k < 4; k++) queue_leg_frame(2, 1, 0, codec_ulaw, payload);
    for (int tick = 0; tick < 4; tick++) next_rtp_batch();
    // The phone's receiving context with our key: the packets authenticate
    // and decrypt to what was queued.
    EXPECT_EQ(srtp_payloads(2), (std::vector<str>{payload + payload, payload + payload}));
}

// A port whose own media never started (the far end of a pass-through)
// keys its sending context from its key with the first packet relayed to
// it: preparing the port for the call left the context empty.
TEST_F(media_engine, srtp_relayed_packet_keys_the_sender_first) {
    call_port& p = call_ports[2];
    p.local_key = bytes(30, 'K');
    p.srtp_out.tag_length = 10;
    ASSERT_FALSE(p.srtp_out.keyed);
    str payload = bytes(160, (char)0x55);
    send_relayed_payload(p, payload, 0, 0, now);
    send_relayed_payload(p, payload, 0, 0, now);
    EXPECT_TRUE(p.srtp_out.keyed);
    EXPECT_EQ(srtp_payloads(2), (std::vector<str>{payload, payload}));
}

TEST_F(media_engine, late_clock_catches_up_or_resynchronises) {
    call_ports[1].media_started = true;
    struct {
        int late_ms;
        bool resync;
    } cases[] = {{0, false}, {25, false}, {60, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.late_ms);
        rtimestamp start = media_clock_now();
        media_clock_due = rtimestamp(start.value - (int64_t)(c.late_ms + 10) * 1000000);
        next_rtp_batch();
        rtimestamp after = media_clock_now();
        if (c.resync) {
            EXPECT_GE(media_clock_due.value, start.value + 10000000);
            EXPECT_LE(media_clock_due.value, after.value + 10000000);
        } else {
            EXPECT_EQ(media_clock_due.value, start.value - (int64_t)c.late_ms * 1000000);
        }
    }
}

// The media clock runs only the ticks at which a port's interval ends (or
// a port sends T.38), the ones between counted as run. Port 1 (20 ms, no
// feed: a packet of silence each interval) starts the clock at tick 0;
// `join` happens between tick join_at - 1 and join_at. What each port sent
// at which tick is what a clock running every tick sent, or sooner where a
// joining port takes the phase of a port with its interval.
TEST_F(media_engine, clock_skips_the_ticks_at_which_no_port_sends) {
    constexpr int64_t tick = 10000000;
    enum join_kind { none, start_media_of_port, pass_through_ends, t38_starts, held };
    struct {
        const char* name;
        join_kind join;
        int port, packet_ms, join_at, last;
        std::vector<int> firsts;  // the ticks of the joining port's first packets
        std::vector<int> port1_firsts;
        int runs;  // the ticks run in all, tick 0 included
    } cases[] = {
        // Every tick would have counted it from tick 3 on: its packets at 4,
        // 6 and 8; in port 1's phase they come a tick sooner.
        {"in phase after a skipped tick", start_media_of_port, 2, 20, 3, 10, {3, 5, 7, 9}, {1, 3, 5, 7, 9}, 6},
        // Started after a tick that ran: already in port 1's phase.
        {"in phase after a run tick", start_media_of_port, 2, 20, 2, 10, {3, 5, 7, 9}, {1, 3, 5, 7, 9}, 6},
        {"a 10 ms port", start_media_of_port, 3, 10, 3, 6, {3, 4, 5, 6}, {1, 3, 5}, 6},
        // No port with its interval: counted from its start, as before.
        {"out of phase, 30 ms", start_media_of_port, 3, 30, 2, 12, {4, 7, 10}, {1, 3, 5, 7, 9, 11}, 9},
        // Its interval clock stood while it relayed (at 0): in port 1's
        // phase, a tick sooner than counting on from its own.
        {"pass-through ending", pass_through_ends, 2, 20, 5, 10, {5, 7, 9}, {1, 3, 5, 7, 9}, 6},
        {"T.38 every tick", t38_starts, 3, 20, 3, 6, {}, {1, 3, 5}, 6},
        // Comfort noise after 100 intervals on hold (its packet_ms 20 ms).
        {"comfort noise on hold", held, 1, 20, 0, 200, {199}, {199}, 101},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stop_media_clock();
        for (int n = 1; n <= 3; n++) {
            call_port& p = call_ports[n];
            p.media_started = false;
            p.on_hold = false;
            p.packet_clock = 0;
            p.on_clock = false;
            p.rtp_sent = 0;
            p.t30.identification.clear();
            port_media(n).passthrough = false;
        }
        call_ports[c.port].packet_ms = c.packet_ms;
        if (c.join == held) call_ports[1].on_hold = true;
        if (c.join == pass_through_ends) {
            call_ports[c.port].media_started = true;
            port_media(c.port).passthrough = true;
        }
        std::vector<int> sent[4];
        std::vector<int> runs;
        uint64_t counts[4] = {};
        auto note = [&](int at) {
            runs.push_back(at);
            for (int n = 1; n <= 3; n++) {
                if (call_ports[n].rtp_sent != counts[n]) sent[n].push_back(at);
                counts[n] = call_ports[n].rtp_sent;
            }
        };
        // Tick i is due at base + i ticks; time stands still in the test, so
        // base moves back to bring "now" just after the tick before a join.
        rtimestamp before = media_clock_now();
        start_media(1);
        ASSERT_TRUE(media_clock_due.is_set());
        int64_t base = media_clock_due.value - (media_clock_due.value - before.value) / tick * tick;
        note(0);
        for (int at = 1; at <= c.last; at++) {
            int next = (int)((media_clock_due.value - base) / tick);
            if (c.join != none && c.join != held && at == c.join_at) {
                base = media_clock_now().value - (int64_t)(at - 1) * tick - 1000000;
                media_clock_due = rtimestamp(base + (int64_t)next * tick);
                call_port& p = call_ports[c.port];
                if (c.join == start_media_of_port) start_media(c.port);
                if (c.join == pass_through_ends) {
                    port_media(c.port).passthrough = false;
                    start_media_clock();
                }
                if (c.join == t38_starts) {
                    p.media_started = true;
                    p.t30.identification = str("fax");
                    pull_media_clock_back();
                }
                next = (int)((media_clock_due.value - base) / tick);
                ASSERT_GE(next, at);
            }
            ASSERT_GE(next, at) << "a tick that passed";
            if (next != at) continue;
            media_clock_tick();
            note(at);
        }
        auto firsts = [](const std::vector<int>& all, size_t n) {
            return std::vector<int>(all.begin(), all.begin() + (long)std::min(n, all.size()));
        };
        if (c.join == t38_starts) {
            // Every tick from the join on runs, each a T.38 tick of port 3.
            for (int at = c.join_at; at <= c.last; at++)
                EXPECT_NE(std::find(runs.begin(), runs.end(), at), runs.end()) << "tick " << at;
        } else if (c.port != 1) {
            EXPECT_EQ(firsts(sent[c.port], c.firsts.size()), c.firsts);
        } else {
            EXPECT_EQ(sent[1], c.firsts);
        }
        if (c.port != 1) {
            EXPECT_EQ(firsts(sent[1], c.port1_firsts.size()), c.port1_firsts);
        }
        EXPECT_EQ((int)runs.size(), c.runs);
    }
}

// A port fed by another with nothing to send withholds its intervals; after
// 50 withheld intervals it sends silence: at the end of the 51st interval,
// as with every tick run.
TEST_F(media_engine, withheld_intervals_lead_to_silence_on_time_with_skipped_ticks) {
    constexpr int64_t tick = 10000000;
    bridge(1, 2);
    port_media(2).passthrough = false;
    rtimestamp before = media_clock_now();
    start_media(2);
    int64_t base = media_clock_due.value - (media_clock_due.value - before.value) / tick * tick;
    std::vector<int> sent, runs;
    for (int at = 1; at <= 110; at++) {
        if ((media_clock_due.value - base) / tick != at) continue;
        uint64_t count = call_ports[2].rtp_sent;
        media_clock_tick();
        runs.push_back(at);
        if (call_ports[2].rtp_sent != count) sent.push_back(at);
    }
    EXPECT_EQ(sent, std::vector<int>{101});
    EXPECT_EQ(call_ports[2].silent_frames, 4) << "withheld again since";
    EXPECT_EQ(runs.size(), 55u) << "only the ends of its intervals";
    // A report due among the skipped ticks goes with the next tick; one due
    // later on a tick a step of the clock from it.
    rtimestamp next = media_clock_due;
    EXPECT_EQ(on_media_clock(rtimestamp(next.value - tick / 2 - tick)).value, next.value);
    rtimestamp later = on_media_clock(rtimestamp(next.value + 3 * tick));
    EXPECT_EQ((later - next) % (2 * tick), 0);
    EXPECT_LT(later - next, 5 * tick);
}

TEST_F(media_engine, held_port_sends_comfort_noise_only) {
    call_port& p = call_ports[1];
    p.media_started = true;
    p.on_hold = true;
    for (int k = 0; k < 200; k++) next_rtp_batch();  // 100 intervals
    std::vector<wire_packet> got = wire(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].payload_type, 13);
    EXPECT_TRUE(got[0].marker);
    EXPECT_EQ(got[0].payload, str("\x28", 1));
}

// The end of a play list is what moves a caller's dialogue on (the
// attendant's menu and its operator timer follow the welcome's end): it is
// reported once per pass when asked for, after every file has played.
TEST_F(media_engine, play_list_end_is_reported_after_its_last_frame) {
    struct {
        const char* name;
        bool alert, loop;
        std::vector<int> reports;  // the frames (from 1) after which the end was posted
    } cases[] = {
        {"reported once", true, false, {31}},
        {"looped list reported each pass", true, true, {31, 61}},
        {"not asked for", false, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear_bus_queues();
        call_port_dialog& d = port_dialog(1);
        call_ports[1].media_received = true;
        // 200 ms and 100 ms of silence: 30 frames of 10 ms in all.
        set_play_files(1, str("space2 space1"), false);
        d.play_alert = c.alert;
        d.play_loop = c.loop;
        std::vector<int> reports;
        for (int frame = 1; frame <= 90; frame++) {
            size_t before = posted_with("<sns:DialogEOF>").size();
            str audio = next_frame(1, codec_internal);
            ASSERT_EQ(audio.length(), 160u);
            if (posted_with("<sns:DialogEOF>").size() > before) reports.push_back(frame);
        }
        EXPECT_EQ(reports, c.reports);
        for (const std::string& text : posted_with("<sns:DialogEOF>"))
            EXPECT_NE(text.find("<File>space2 space1</File>"), std::string::npos) << text;
        EXPECT_EQ(d.play_list.empty(), !c.loop) << "a list played once is gone, so the same list can start again";
        set_play_files(1, str(), false);
    }
}

// A looped list that gives no audio (its file is missing) plays silence
// once and ends, instead of opening the file again every 10 ms through the
// audio file thread; a list of audio loops on.
TEST_F(media_engine, looped_list_without_audio_is_not_reopened_every_frame) {
    struct {
        const char* name;
        const char* list;
        bool cache;
        bool ends;
    } cases[] = {
        {"missing file, cached", "audio_en/no_such_prompt.wav", true, true},
        {"missing file, not cached", "audio_en/no_such_prompt.wav", false, true},
        {"silence loops on", "space1", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear_bus_queues();
        run_audio_file_requests();
        call_port_dialog& d = port_dialog(1);
        call_ports[1].media_received = true;
        set_play_files(1, str(c.list), c.cache);
        d.play_loop = true;
        int requests = 0;
        for (int frame = 1; frame <= 100; frame++) {
            // The audio file thread takes the requests between two frames.
            requests += run_audio_file_requests();
            ASSERT_EQ(next_frame(1, codec_internal).length(), 160u);
        }
        requests += run_audio_file_requests();
        EXPECT_EQ(d.play_list.empty(), c.ends);
        if (c.ends) {
            EXPECT_LE(requests, 4) << "the missing file was opened again and again";
        }
        set_play_files(1, str(), false);
        run_audio_file_requests();
    }
}

TEST_F(media_engine, receive_checks_and_framing) {
    bridge(1, 2);
    port_media(2).passthrough = false;
    call_port& p1 = call_ports[1];
    // STUN keeps the media alive and goes no further.
    from_phone(1, str("\x01\x01") + bytes(18, 0), 5);
    EXPECT_EQ(p1.last_media.value, now.value + 5000000);
    EXPECT_EQ(p1.rtp_received, 0u);
    EXPECT_EQ(port_media(2).slots[0].waiting_frames(), 0);
    // 160 bytes of G.711: two frames, T and T + 80.
    from_phone(1, rtp_packet(0, 10, 4000, 0xAAAA, bytes(160, 'u')), 10);
    EXPECT_EQ(queued_timestamps(2, 0), (std::vector<uint32_t>{4000, 4080}));
    // A repeated sequence number is counted, not forwarded.
    from_phone(1, rtp_packet(0, 10, 4000, 0xAAAA, bytes(160, 'u')), 20);
    EXPECT_EQ(p1.rtp_received, 2u);
    EXPECT_EQ(port_media(2).slots[0].waiting_frames(), 2);
    // Another SSRC within 99 ms is ignored; after 100 ms it is taken.
    from_phone(1, rtp_packet(0, 500, 9000, 0xBBBB, bytes(160, 'v')), 119);
    EXPECT_EQ(p1.rtp_received, 2u);
    from_phone(1, rtp_packet(0, 500, 9000, 0xBBBB, bytes(160, 'v')), 120);
    EXPECT_EQ(p1.rtp_received, 3u);
    EXPECT_TRUE(was_logged("5 Tuning to new SSRC"));
    // The sequence wraps upwards.
    from_phone(1, rtp_packet(0, 65535, 9160, 0xBBBB, bytes(160, 'v')), 140);
    int64_t before = p1.last_sequence;
    from_phone(1, rtp_packet(0, 0, 9320, 0xBBBB, bytes(160, 'v')), 160);
    EXPECT_EQ(p1.last_sequence, before + 1);
    // GSM: 33-byte frames with empty frames between them.
    p1.peer_codecs.add(3, codec_gsm);
    flush_leg(2, 1, 0);
    from_phone(1, rtp_packet(3, 1, 100000, 0xBBBB, bytes(66, 'g')), 180);
    EXPECT_EQ(queued_timestamps(2, 0), (std::vector<uint32_t>{100000, 100080, 100160, 100240}));
    flush_leg(2, 1, 0);
    from_phone(1, rtp_packet(3, 2, 200000, 0xBBBB, bytes(130, 'g')), 200);
    EXPECT_EQ(port_media(2).slots[0].waiting_frames(), 8);
    // Too short, wrong version, unknown payload type: nothing queued.
    flush_leg(2, 1, 0);
    for (const str& bad :
         {bytes(11, (char)0x80), str("\x40") + bytes(20, 0), rtp_packet(99, 3, 1, 0xBBBB, bytes(160, 'q'))})
        from_phone(1, bad, 220);
    EXPECT_EQ(port_media(2).slots[0].waiting_frames(), 0);
}

TEST_F(media_engine, pass_through_marks_the_first_packet_it_sends) {
    // The bridge came after the source's first packets: what is relayed
    // still starts the port's stream with the marker, and only that packet.
    bridge(1, 2);
    update_passthrough(1);
    update_passthrough(2);
    ASSERT_TRUE(port_media(2).passthrough);
    for (uint32_t seq : {7003u, 7004u, 7005u})
        from_phone(1, rtp_packet(0, seq, seq * 160, 0xCAFE, bytes(160, (char)(seq & 0x7f))));
    std::vector<wire_packet> got = wire(2);
    ASSERT_EQ(got.size(), 3u);
    for (size_t k = 0; k < got.size(); k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(got[k].marker, k == 0);
        EXPECT_EQ(got[k].payload, bytes(160, (char)((7003 + k) & 0x7f)));
    }
    // The source's next talkspurt keeps its marker.
    from_phone(1, rtp_packet(0, 7006, 7006 * 160, 0xCAFE, bytes(160, 'm'), true));
    got = wire(2);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].marker);
}

TEST_F(media_engine, pass_through_relays_with_constant_offsets) {
    bridge(1, 2);
    update_passthrough(1);
    update_passthrough(2);
    ASSERT_TRUE(port_media(2).passthrough);
    EXPECT_TRUE(was_logged("7 call2: RTP pass-through mode"));
    struct {
        uint32_t seq;
        bool marker;
    } incoming[] = {{5000, true}, {5001, false}, {5003, false}, {5004, false}};
    for (const auto& in : incoming)
        from_phone(1, rtp_packet(0, in.seq, in.seq * 160, 0xCAFE, bytes(160, (char)(in.seq & 0x7f)), in.marker));
    std::vector<wire_packet> got = wire(2);
    ASSERT_EQ(got.size(), 4u);
    for (size_t k = 0; k < got.size(); k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(got[k].seq, incoming[k].seq - 5000 + 1000);
        EXPECT_EQ(got[k].ts, incoming[k].seq * 160 - 5000 * 160 + 8000);
        EXPECT_EQ(got[k].marker, incoming[k].marker);
        EXPECT_EQ(got[k].payload, bytes(160, (char)(incoming[k].seq & 0x7f)));
    }
    EXPECT_EQ(port_media(2).slots[0].waiting_frames(), 0);

    // A different packet interval ends pass-through; the packet is queued.
    call_ports[2].packet_ms = 30;
    from_phone(1, rtp_packet(0, 5005, 5005 * 160, 0xCAFE, bytes(160, 'p')));
    EXPECT_TRUE(
        was_logged("6 Call port 2: Different packet size (30 and 20), callid call1, falling back to transcoding"));
    EXPECT_FALSE(port_media(2).passthrough);
    EXPECT_EQ(port_media(2).slots[0].waiting_frames(), 2);

    // A codec the destination's peer does not take: transcoding.
    call_ports[2].packet_ms = 20;
    call_ports[3].peer_codecs.clear();
    call_ports[3].peer_codecs.add(8, codec_alaw);
    call_ports[3].send_codec = codec_alaw;
    set_rtp_destinations(2, {3});
    set_rtp_destinations(3, {2});
    update_passthrough(3);
    ASSERT_TRUE(port_media(3).passthrough);
    receive_rtp(call_ports[2], rtp_packet(0, 7, 700, 0x1234, bytes(160, 'k')),
                ip_port(engine_loopback, phone[1].get_local_port()), now, 0);
    EXPECT_FALSE(port_media(3).passthrough);
    EXPECT_TRUE(
        was_logged("6 Call port 3: Different Codecs (local pcmu/8000, remote pcma/8000), callid call2, falling back to "
                   "transcoding"));
}

TEST_F(media_engine, pass_through_decision) {
    bridge(1, 2);
    struct {
        const char* name;
        void (*change)(int port);
        bool through;
    } cases[] = {
        {"plain two-party call", [](int) {}, true},
        {"a recording", [](int p) { port_dialog(p).recordings[str("r")]; }, false},
        {"a play list", [](int p) { port_dialog(p).play_list = str("a.wav"); }, false},
        {"a listener", [](int p) { call_ports[p].listeners.insert(3); }, false},
        {"on hold", [](int p) { call_ports[p].on_hold = true; }, false},
        {"a conference", [](int p) { port_dialog(p).conference = 4; }, false},
        {"two destinations", [](int p) { port_media(p).rtp_destinations.insert(3); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        port_media(1).passthrough = false;
        c.change(1);
        update_passthrough(1);
        EXPECT_EQ(port_media(1).passthrough, c.through);
        port_dialog(1).recordings.clear();
        port_dialog(1).play_list.clear();
        call_ports[1].listeners.clear();
        call_ports[1].on_hold = false;
        port_dialog(1).conference = 0;
        port_media(1).rtp_destinations = {2};
    }
    // Switched off by the exact text "false" only.
    port_media(1).passthrough = false;
    ctrl_write_registry(setting::allow_pass_through, str("false"), false);
    update_passthrough(1);
    EXPECT_FALSE(port_media(1).passthrough);
    ctrl_write_registry(setting::allow_pass_through, str("FALSE"), false);
    update_passthrough(1);
    EXPECT_TRUE(port_media(1).passthrough);
}

TEST_F(media_engine, symmetric_rtp_latches_to_the_sdp_host_and_hears_only_that_source) {
    // Before the answer only the SDP's own address and port is heard; after
    // it another port of its host stands in once the SDP's port has been
    // silent for half a second (a NAT), and hands the stream back to it.
    bridge(1, 2);
    call_port& p = call_ports[1];
    p.connect_time = rtimestamp();
    ip_port offered = p.remote_media;
    ip_port other_port(engine_loopback, offered.port + 1);
    ip_port third_port(engine_loopback, offered.port + 2);
    ip_port other_host(parse_ip_adr(str("127.0.0.9")), offered.port);
    ip_port signaling(parse_ip_adr(str("127.0.0.8")), 5062);
    p.sip_peer = ip_port(signaling.address, 5060);
    struct {
        const char* what;
        ip_port source;
        int at_ms;
        uint32_t ssrc;
        bool heard;
        ip_port destination_after;
        bool answer_first = false;
    } steps[] = {
        {"another host before the latch", other_host, 0, 0x77, false, offered},
        {"the host of the peer's SIP while it rings", signaling, 10, 0x77, false, offered},
        {"another port of the SDP's host while it rings", other_port, 20, 0x77, false, offered},
        {"another port of the SDP's host, answered: the wait starts", other_port, 30, 0x77, false, offered, true},
        {"... 499 ms on", other_port, 529, 0x77, false, offered},
        {"another host all the same", other_host, 535, 0x77, false, offered},
        {"500 ms without the SDP's port: a NAT fallback", other_port, 540, 0x77, true, other_port},
        {"a third port of the host", third_port, 560, 0x77, false, other_port},
        {"the latched source", other_port, 580, 0x77, true, other_port},
        {"the SDP's own port takes the stream back, another SSRC", offered, 600, 0x55, true, offered},
        {"the fallback after that", other_port, 620, 0x77, false, offered},
        {"the SDP's port", offered, 640, 0x55, true, offered},
        {"the host's third port, the same SSRC, 99 ms after", third_port, 739, 0x55, false, offered},
        {"another host after a pause", other_host, 900, 0x55, false, offered},
        {"the host's third port after a pause, another SSRC", third_port, 920, 0x99, false, offered},
        {"the same SSRC from the third port after a pause: the stream moved", third_port, 940, 0x55, true, third_port},
        {"the old fallback port", other_port, 960, 0x55, false, third_port},
    };
    uint32_t seq = 1;
    uint64_t dropped = 0, received = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        rtimestamp at(now.value + s.at_ms * 1000000LL);
        if (s.answer_first) p.connect_time = at;
        bool heard = receive_rtp(p, rtp_packet(0, seq, seq * 160, s.ssrc, bytes(160, 'a')), s.source, at, 0);
        seq++;
        EXPECT_EQ(heard, s.heard);
        if (s.heard)
            received++;
        else
            dropped++;
        EXPECT_EQ(p.rtp_received, received);
        EXPECT_EQ(p.rtp_dropped, dropped);
        EXPECT_EQ(p.rtp_destination, s.destination_after);
    }
    EXPECT_EQ(port_media(2).slots[0].waiting_frames(), 2 * (int)received) << "only what was heard is passed on";

    // A second stream from the latched source while the first is alive is
    // dropped and counted as well.
    EXPECT_FALSE(receive_rtp(p, rtp_packet(0, 900, 900 * 160, 0x1234, bytes(160, 'b')), third_port,
                             rtimestamp(now.value + 980 * 1000000LL), 0));
    EXPECT_EQ(p.rtp_dropped, dropped + 1);

    // An SDP that moves the peer's media lets the port latch anew: to its
    // own address and port at once, to another port of that host only as
    // a fallback again.
    ip_port moved(parse_ip_adr(str("127.0.0.5")), 7000);
    process_sdp(p, sdp(str("v=0\r\nc=IN IP4 127.0.0.5\r\nm=audio 7000 RTP/AVP 0\r\n")), false);
    EXPECT_FALSE(p.latched);
    EXPECT_EQ(p.rtp_destination, moved);
    ip_port moved_other(moved.address, 7002);
    EXPECT_FALSE(receive_rtp(p, rtp_packet(0, 901, 901 * 160, 0x4321, bytes(160, 'c')), moved_other,
                             rtimestamp(now.value + 1100 * 1000000LL), 0));
    EXPECT_TRUE(receive_rtp(p, rtp_packet(0, 902, 902 * 160, 0x4321, bytes(160, 'c')), moved,
                            rtimestamp(now.value + 1120 * 1000000LL), 0));
    EXPECT_TRUE(p.latched);
    EXPECT_EQ(p.rtp_destination, moved);
    EXPECT_FALSE(receive_rtp(p, rtp_packet(0, 903, 903 * 160, 0x9999, bytes(160, 'c')), moved_other,
                             rtimestamp(now.value + 1700 * 1000000LL), 0))
        << "no later sender takes an established stream";
    // The same SDP again keeps the latch.
    process_sdp(p, sdp(str("v=0\r\nc=IN IP4 127.0.0.5\r\nm=audio 7000 RTP/AVP 0\r\n")), false);
    EXPECT_TRUE(p.latched);
    EXPECT_EQ(p.rtp_destination, moved);

    // Without symmetric RTP the SDP address stays.
    call_port& q = call_ports[2];
    q.symmetric_rtp = false;
    receive_rtp(q, rtp_packet(0, 1, 160, 0x78, bytes(160, 'a')), ip_port(engine_loopback, q.remote_media.port + 1), now,
                0);
    EXPECT_EQ(q.rtp_destination, q.remote_media);
}

TEST_F(media_engine, srtp_receive_authenticates_before_anything_else) {
    bridge(1, 2);
    port_media(2).passthrough = false;
    call_port& p = call_ports[1];
    str key = bytes(30, 'K');
    p.remote_key = key;
    p.srtp_in.set_keys(key.left(16), key.substr(16, 14), str("\0\0\0\0", 4));
    p.srtp_in.tag_length = 10;
    srtp_context sender;
    str ssrc("\0\0\0\x42", 4);
    sender.set_keys(key.left(16), key.substr(16, 14), ssrc);
    sender.tag_length = 10;
    auto protect = [&](srtp_context& c, uint32_t index) {
        str plain = rtp_packet(0, index & 0xffff, index * 160, 0x42, bytes(160, 'S'));
        return c.protect_rtp(plain, 12, index);
    };
    // The wrong key forwards nothing, latches nothing and counts failures.
    srtp_context wrong;
    wrong.set_keys(bytes(16, 'W'), bytes(14, 'W'), ssrc);
    wrong.tag_length = 10;
    ip_port elsewhere = p.remote_media;  // the SDP's own port, which latches at once
    for (uint32_t k = 1; k <= 10; k++)
        receive_rtp(p, protect(wrong, k), elsewhere, rtimestamp(now.value + k * 20000000LL), 0);
    EXPECT_EQ(p.rtp_received, 0u);
    EXPECT_EQ(p.srtp_auth_failures, 10);
    EXPECT_TRUE(was_logged("4 Dropped 10 SRTP packets with wrong MAC"));
    EXPECT_FALSE(p.latched);
    EXPECT_EQ(port_media(2).slots[0].waiting_frames(), 0);
    // The right key: decrypted and queued.
    receive_rtp(p, protect(sender, 100), elsewhere, rtimestamp(now.value + 300000000LL), 0);
    EXPECT_EQ(p.rtp_received, 1u);
    EXPECT_TRUE(p.latched);
    ASSERT_EQ(port_media(2).slots[0].waiting_frames(), 2);
    EXPECT_EQ(port_media(2).slots[0].queue[port_media(2).slots[0].read].frame, bytes(80, 'S'));
    // The next roll-over counter is accepted; two ahead is not tried.
    receive_rtp(p, protect(sender, 65536 + 101), elsewhere, rtimestamp(now.value + 320000000LL), 0);
    EXPECT_EQ(p.rtp_received, 2u);
    EXPECT_EQ(p.last_sequence, 65536 + 101);
    receive_rtp(p, protect(sender, 3 * 65536 + 102), elsewhere, rtimestamp(now.value + 340000000LL), 0);
    EXPECT_EQ(p.rtp_received, 2u);
}

TEST_F(media_engine, reorder_buffer) {
    call_port& p = call_ports[1];
    auto run = [&](std::vector<int64_t> held, int64_t arriving) {
        p.reorder.clear();
        p.reorder.history_count = 1;  // not the first packet of the stream
        p.reorder.history[0] = -100;
        for (int64_t s : held) reorder_and_decode(p, s, codec_ulaw, bytes(80, (char)0xFF), false);
        str audio = reorder_and_decode(p, arriving, codec_ulaw, bytes(80, (char)0xFF), false);
        std::vector<int64_t> slots;
        for (int k = 0; k < p.reorder.held; k++) slots.push_back(p.reorder.slots[k].sequence);
        return std::make_pair(audio.length() / 160, slots);
    };
    struct {
        std::vector<int64_t> held;
        int64_t arriving;
        int released;
        std::vector<int64_t> after;
    } cases[] = {
        {{20, 22, 23}, 21, 0, {20, 21, 22, 23}}, {{22, 23}, 21, 0, {21, 22, 23}}, {{10, 11, 12}, 30, 3, {30}},
        {{3, 4, 5, 6}, 7, 1, {4, 5, 6, 7}},      {{3, 5, 4}, 4, 0, {3, 4, 5}},  // a duplicate of a held packet
    };
    for (const auto& c : cases) {
        auto [released, after] = run(c.held, c.arriving);
        EXPECT_EQ(released, c.released) << c.arriving;
        EXPECT_EQ(after, c.after) << c.arriving;
    }
    // A fresh stream: the first packet passes at once; 2 leaves when 6 comes.
    p.reorder.clear();
    std::vector<int> released;
    for (int s = 1; s <= 6; s++)
        released.push_back(reorder_and_decode(p, s, codec_ulaw, bytes(80, (char)0xFF), false).length() / 160);
    EXPECT_EQ(released, (std::vector<int>{1, 0, 0, 0, 0, 1}));
    // A late duplicate of a released packet yields nothing.
    EXPECT_TRUE(reorder_and_decode(p, 2, codec_ulaw, bytes(80, (char)0xFF), false).empty());
    // A new SSRC releases everything and starts afresh.
    EXPECT_EQ(reorder_and_decode(p, 900, codec_ulaw, bytes(80, (char)0xFF), true).length(), 5 * 160);
}

// The keys the in-band detector finds in the samples. The generator's
// tones sit at the detector's silence threshold, so they are raised 6 dB
// first, as a peer's level control might.
std::string keys_heard(const str& samples) {
    str louder = samples;
    int16_t* x = (int16_t*)louder.writable_data();
    for (int k = 0; k < louder.length() / 2; k++) x[k] = (int16_t)(2 * x[k]);
    dtmf_detector detector;
    detector.process(louder, false);
    std::string keys;
    for (char c : s(detector.take_digits()))
        if (c != ' ' && c != '?') keys += c;
    return keys;
}

// A telephone event's payload: event code, end bit with volume 10, the
// duration so far in samples.
str event_payload(int event, int duration, bool end = false) {
    unsigned char b[4] = {(unsigned char)event, (unsigned char)(end ? 0x8a : 0x0a), (unsigned char)(duration >> 8),
                          (unsigned char)duration};
    return str(b, 4);
}

TEST_F(media_engine, telephone_events_become_tone_samples) {
    call_port& p = call_ports[1];
    p.reorder.clear();
    p.dtmf_payload = 101;
    auto released = [&](int64_t seq, int codec, const str& payload) {
        // Only the first packet of a stream passes at once: each step here
        // starts a stream so the packet in hand is the one released.
        p.reorder.clear();
        return reorder_and_decode(p, seq, codec, payload, false);
    };
    // Each packet of an event adds what its grown duration covers.
    std::vector<int> lengths;
    str tone;
    for (int d : {160, 320, 480, 480}) {
        str a = released(d, codec_dtmf, event_payload(5, d, d == 480));
        lengths.push_back(a.length());
        tone += a;
    }
    EXPECT_EQ(lengths, (std::vector<int>{320, 320, 320, 0}));
    EXPECT_EQ(keys_heard(tone), "5");
    // The next key straight after the last, with no audio between.
    str next_key;
    for (int d : {160, 320, 480}) next_key += released(600 + d, codec_dtmf, event_payload(7, d, d == 480));
    EXPECT_EQ(next_key.length(), 960);
    EXPECT_EQ(keys_heard(tone + next_key), "57");
    // Audio resets the tone: the next event starts from its own beginning.
    EXPECT_EQ(released(10, codec_ulaw, bytes(160, (char)0xFF)).length(), 320);
    EXPECT_EQ(p.dtmf_tones_in_samples, 0);
    EXPECT_EQ(released(11, codec_dtmf, event_payload(11, 160)).length(), 320);
    // Audio that the sender mixes into the running key does not start its
    // tone again: the key's next packet adds only its own 20 ms.
    EXPECT_EQ(released(30, codec_ulaw, bytes(160, (char)0xFF)).length(), 320);
    EXPECT_EQ(released(31, codec_dtmf, event_payload(11, 320)).length(), 320);
    // A duration beyond reason gives at most about 320 ms per step.
    p.dtmf_tones_in_samples = 0;
    EXPECT_EQ(released(12, codec_dtmf, event_payload(1, 65535)).length(), 5120);
    // Until the event payload type is learned, events give no audio.
    p.dtmf_payload = -1;
    p.dtmf_tones_in_samples = 0;
    EXPECT_TRUE(released(13, codec_dtmf, event_payload(5, 160)).empty());
}

TEST_F(media_engine, recordings_hear_keys_sent_as_events) {
    call_port& p = call_ports[1];
    port_dialog(1).recordings[str("r")];
    str silence = bytes(160, (char)0xFF);
    int seq = 1, ms = 0;
    str heard;
    auto send = [&](int pt, uint32_t ts, const str& payload) {
        from_phone(1, rtp_packet(pt, seq++, ts, 0x77, payload), ms += 20);
        while (heard_waiting(p) > 0) heard += take_heard_frame(p);
    };
    send(0, 0, silence);
    // Key 7: its packets share the start time stamp; the peer's SDP never
    // mapped payload type 101, the first event packet teaches it.
    for (int d = 160; d <= 960; d += 160) send(101, 160, event_payload(7, d, d == 960));
    for (int k = 0; k < 6; k++) send(0, 1120 + 160 * k, silence);
    EXPECT_EQ(p.dtmf_payload, 101);
    // The tone takes the place of the silence the event stood for.
    EXPECT_EQ(heard.length(), (1 + 6 + 2) * 320);
    EXPECT_EQ(keys_heard(heard), "7");
}

TEST_F(media_engine, swapped_packets_are_decoded_in_order) {
    // A recording needs the samples: the reorder buffer puts them in order.
    call_port& p = call_ports[1];
    port_dialog(1).recordings[str("r")];
    std::vector<int> order = {1, 2, 4, 3, 5, 7, 6, 8, 9, 10, 11, 12};
    for (int s : order) {
        str payload;
        for (int k = 0; k < 160; k++) payload += (char)linear_to_ulaw(s * 100);
        from_phone(1, rtp_packet(0, s, s * 160, 0x55, payload), s * 20);
    }
    std::vector<int> levels;
    while (heard_waiting(p) > 0) {
        str frame = take_heard_frame(p);
        levels.push_back((((const int16_t*)frame.data())[0] + 50) / 100);
    }
    // Eight packets are out of the reorder buffer; 15 of their frames fit,
    // the oldest went to the recordings: the rest come out in order.
    ASSERT_EQ(levels.size(), 15u);
    for (size_t k = 0; k < 15; k++) EXPECT_EQ(levels[k], (int)((k + 1) / 2) + 1) << k;
}

TEST_F(media_engine, a_burst_after_a_held_up_clock_reaches_the_recording_whole_and_in_order) {
    // Twelve packets at once, as after the process stood still for 240 ms:
    // eight leave the reorder buffer, sixteen frames for a ring of fifteen.
    call_port& p = call_ports[1];
    wav_recorder& recorder = port_dialog(1).recordings[str("r")].recorder;
    recorder.file = str("held_up.wav");  // written to memory only: closed unnamed below
    recorder.limit = 100000;
    for (int s = 1; s <= 12; s++) {
        str payload;
        for (int k = 0; k < 160; k++) payload += (char)linear_to_ulaw(s * 100);
        from_phone(1, rtp_packet(0, s, s * 160, 0x55, payload), 300);
    }
    EXPECT_EQ(heard_waiting(p), 15);
    // One tick: its own frame, and the backlog beyond a packet's jitter.
    next_frame(1, codec_ulaw);
    EXPECT_EQ(heard_waiting(p), heard_backlog_frames);
    while (heard_waiting(p) > 0) next_frame(1, codec_ulaw);
    EXPECT_EQ(recorder.bytes_received, 16 * 160);
    // The recorder leaves out the first 410 bytes (frames 1 and 2); the
    // frames after them are there, in order.
    str kept = recorder.buffered;
    for (const str& frame : recorder.held) kept += frame;
    std::vector<int> levels;
    for (int at = 0; at + 160 <= kept.length(); at += 160)
        levels.push_back((((const int16_t*)(kept.data() + at))[0] + 50) / 100);
    std::vector<int> expected;
    for (int frame = 3; frame <= 16; frame++) expected.push_back((frame + 1) / 2);
    EXPECT_EQ(levels, expected);
    recorder.file = str();
}

TEST_F(media_engine, conference_membership_uses_the_own_slot) {
    install_media_engine();
    set_conference(1, 3);
    ASSERT_EQ(confmixs.count(3), 1u);
    EXPECT_EQ(find_leg(1, 1, leg_slot::kind_conference), 0);
    EXPECT_TRUE(call_ports[1].media_timer.is_active());
    // The mix reaches the member's own kind-2 slot as samples.
    confmixs[3].mix_step();
    EXPECT_EQ(port_media(1).slots[0].waiting_frames(), 1);
    EXPECT_EQ(port_media(1).slots[0].queue[port_media(1).slots[0].read].codec, codec_internal);
    // Joining the same conference again changes nothing.
    call_ports[1].media_timer.clear();
    set_conference(1, 3);
    EXPECT_FALSE(call_ports[1].media_timer.is_active());
    // The last member leaves: the conference goes, the slot is free.
    set_conference(1, 0);
    EXPECT_EQ(confmixs.count(3), 0u);
    EXPECT_EQ(find_leg(1, 1, leg_slot::kind_conference), -1);
    EXPECT_TRUE(call_ports[1].media_timer.is_active());
}

TEST_F(media_engine, relay_socket_latches_once) {
    relay_entry r;
    r.offered = r.destination = ip_port(engine_loopback, 4000);
    str signaling = parse_ip_adr(str("127.0.0.7"));
    rtimestamp start = rtimestamp::current();
    struct {
        ip_port source;
        int at_ms;
        bool answered;
        bool heard;
        int port_after;
    } steps[] = {
        {ip_port(parse_ip_adr(str("127.0.0.8")), 5000), 0, false, false, 4000},  // another host
        {ip_port(engine_loopback, 4002), 10, false, false, 4000},                // another port, ringing
        {ip_port(signaling, 5000), 20, false, false, 4000},                      // the SIP host, ringing
        {ip_port(engine_loopback, 4002), 30, true, false, 4000},                 // answered: the wait starts
        {ip_port(engine_loopback, 4002), 529, true, false, 4000},
        {ip_port(engine_loopback, 4002), 530, true, true, 4002},  // the SDP's port silent: a NAT fallback
        {ip_port(engine_loopback, 4004), 540, true, false, 4002},
        {ip_port(signaling, 5000), 550, true, false, 4002},
        {ip_port(engine_loopback, 4000), 560, true, true, 4000},  // the SDP's own port takes it back
        {ip_port(engine_loopback, 4002), 5000, true, false, 4000},
        {ip_port(engine_loopback, 4000), 5010, true, true, 4000},
    };
    for (const auto& s : steps) {
        rtimestamp at(start.value + s.at_ms * 1000000LL);
        EXPECT_EQ(receive_relay_packet(r, s.source, signaling, s.answered, at), s.heard) << s.at_ms;
        EXPECT_EQ(r.destination.port, s.port_after) << s.at_ms;
    }
    // The SDP's own port latches at once, before the answer too (early
    // media), and nobody takes it over afterwards.
    relay_entry early;
    early.offered = early.destination = ip_port(engine_loopback, 4000);
    EXPECT_TRUE(receive_relay_packet(early, ip_port(engine_loopback, 4000), signaling, false, start));
    EXPECT_TRUE(early.latched);
    EXPECT_FALSE(receive_relay_packet(early, ip_port(engine_loopback, 4002), signaling, true,
                                      rtimestamp(start.value + 9000 * 1000000LL)));
    relay_entry unknown;  // no SDP yet: nobody is heard before the answer
    EXPECT_FALSE(receive_relay_packet(unknown, ip_port(signaling, 4002), signaling, false, start));
    EXPECT_FALSE(receive_relay_packet(unknown, ip_port(engine_loopback, 4002), signaling, true, start));
}

}  // namespace

namespace {

// An RFC 4733 packet of the phone: event, end flag, duration.
str event_packet(uint32_t seq, uint32_t ts, int event, bool end, int duration, bool marker = false) {
    str payload;
    payload += (char)event;
    payload += (char)(end ? 0x8a : 0x0a);
    payload += (char)(duration >> 8);
    payload += (char)duration;
    return rtp_packet(101, seq, ts, 0x5555, payload, marker);
}

int event_duration(const wire_packet& w) { return w.payload.udata()[2] << 8 | w.payload.udata()[3]; }

}  // namespace

TEST_F(media_engine, key_reaches_the_other_side_as_telephone_events) {
    key_call(true);
    call_port& sender = call_ports[2];
    const uint32_t start_ts = (uint32_t)sender.rtp_timestamp;
    // Key 5 held for 200 ms (10 packets), the phone's three end packets,
    // then key 9 at once (a new time stamp) for 40 ms without an end.
    uint32_t seq = 50;
    for (int k = 1; k <= 10; k++) key_interval(event_packet(seq++, 16000, 5, false, 160 * k, k == 1));
    for (int k = 0; k < 3; k++) from_phone(1, event_packet(seq, 16000, 5, true, 1760));
    seq++;
    key_interval(str());
    for (int k = 1; k <= 2; k++) key_interval(event_packet(seq++, 17760, 9, false, 160 * k, k == 1));
    for (int k = 1; k <= 2; k++) key_interval(event_packet(seq++, 19000, 9, false, 160 * k, k == 1));
    from_phone(1, event_packet(seq++, 19000, 9, true, 480));
    key_interval(str());
    // Audio afterwards starts with the marker bit.
    for (int k = 0; k < 2; k++) queue_leg_frame(2, 1, 0, codec_ulaw, bytes(80, (char)0xff));
    key_interval(str());

    std::vector<wire_packet> got = wire(2);
    ASSERT_EQ(got.size(), 10u + 3 + 2 + 2 + 3 + 1);
    uint32_t first_seq = got[0].seq;
    for (int k = 0; k < 10; k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(got[k].payload_type, 101);
        EXPECT_EQ(got[k].marker, k == 0);
        EXPECT_EQ(got[k].ts, start_ts) << "one time stamp for the event";
        EXPECT_EQ(got[k].seq, first_seq + k);
        ASSERT_EQ(got[k].payload.length(), 4);
        EXPECT_EQ(got[k].payload.udata()[0], 5);
        EXPECT_EQ(got[k].payload.udata()[1], 0x0a);
        EXPECT_EQ(event_duration(got[k]), 160 * (k + 1));
    }
    for (int k = 10; k < 13; k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(got[k].seq, first_seq + 10) << "the three end packets share a sequence number";
        EXPECT_EQ(got[k].ts, start_ts);
        EXPECT_FALSE(got[k].marker);
        EXPECT_EQ(got[k].payload.udata()[1], 0x8a);
        EXPECT_EQ(event_duration(got[k]), 1760);
    }
    // Key 9: two events, each with its own time stamp and marker.
    const uint32_t nine_ts = start_ts + 11 * 160;
    EXPECT_TRUE(got[13].marker);
    EXPECT_EQ(got[13].ts, nine_ts);
    EXPECT_EQ(got[13].payload.udata()[0], 9);
    EXPECT_EQ(event_duration(got[14]), 320);
    EXPECT_TRUE(got[15].marker) << "a new key is a new event";
    EXPECT_EQ(got[15].ts, nine_ts + 2 * 160);
    EXPECT_EQ(event_duration(got[15]), 160);
    for (int k = 17; k < 20; k++) EXPECT_EQ(event_duration(got[k]), 480);
    const wire_packet& audio = got[20];
    EXPECT_EQ(audio.payload_type, 0);
    EXPECT_TRUE(audio.marker) << "the first audio after an event";
    EXPECT_EQ(audio.seq, got[17].seq + 1);
    EXPECT_EQ(audio.ts, nine_ts + 5 * 160);
}

// The relayed call of a peer without telephone events: the first key's
// event makes the port fall back from relaying to sending its own packets,
// and that key is heard as tones as well, whether its packets come one an
// interval or all at once.
void media_engine::key_ending_relaying(bool bunched) {
    call_ports[1].peer_codecs.add(101, codec_dtmf);
    call_ports[2].send_codec = codec_ulaw;
    bridge(1, 2);
    update_passthrough(1);
    update_passthrough(2);
    ASSERT_TRUE(port_media(2).passthrough);
    uint32_t seq = 1, ts = 16000;
    for (int k = 0; k < 5; k++, seq++, ts += 160) key_interval(rtp_packet(0, seq, ts, 0x5555, bytes(160, (char)0xff)));
    EXPECT_EQ(wire(2).size(), 5u) << "relayed";
    for (int k = 1; k <= 4; k++) {
        from_phone(1, event_packet(seq++, ts, 1, false, 160 * k, k == 1));
        if (!bunched) key_interval(str());
    }
    for (int k = 0; k < 3; k++) from_phone(1, event_packet(seq, ts, 1, true, 800));
    for (int k = 0; k < 8; k++) next_rtp_batch();
    EXPECT_FALSE(port_media(2).passthrough);
    // The packets of the key: key 1's tones interval after interval.
    dtmf_generator reference;
    codec_state encoder;
    int tones = 0;
    for (const wire_packet& w : wire(2)) {
        str samples = reference.next_frame(1);
        samples += reference.next_frame(1);
        if (w.payload_type != 0 || w.payload != encoder.encode(codec_ulaw, samples)) break;
        tones++;
    }
    EXPECT_GE(tones, 4) << "key 1 for about as long as it was held";
}

TEST_F(media_engine, the_key_that_ends_relaying_is_heard_as_tones) { key_ending_relaying(false); }
TEST_F(media_engine, the_bunched_key_that_ends_relaying_is_heard_as_tones) { key_ending_relaying(true); }

TEST_F(media_engine, peer_without_telephone_events_hears_the_tones) {
    key_call(false);
    for (int k = 1; k <= 5; k++) {
        from_phone(1, event_packet((uint32_t)k, 16000, 1, false, 160 * k, k == 1));
        next_rtp_batch();
        next_rtp_batch();
    }
    from_phone(1, event_packet(6, 16000, 1, true, 960));
    for (int k = 0; k < 6; k++) next_rtp_batch();
    std::vector<wire_packet> got = wire(2);
    ASSERT_EQ(got.size(), 6u) << "the event's intervals and one more";
    dtmf_generator reference;
    codec_state encoder;
    for (size_t k = 0; k < got.size(); k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(got[k].payload_type, 0);
        str samples = reference.next_frame(1);
        samples += reference.next_frame(1);
        EXPECT_EQ(got[k].payload, encoder.encode(codec_ulaw, samples)) << "key 1 as tones in u-law";
    }
    EXPECT_TRUE(got[0].marker);
}

// The packets of a key that a delay on the way bunched together: its
// start, its events and its three ends all came before the port sent any
// of it, or after the port sent its first intervals. The key is still
// sent, for as long as it was held, and ends; a late event packet of it
// does not start it again.
void media_engine::key_in_one_burst(bool events, int sent_first) {
    key_call(events);
    uint32_t seq = 70;
    for (int k = 1; k <= 10; k++) {
        from_phone(1, event_packet(seq++, 16000, 4, false, 160 * k, k == 1));
        if (k <= sent_first) next_rtp_batch();
    }
    for (int k = 0; k < 3; k++) from_phone(1, event_packet(seq, 16000, 4, true, 1760));
    from_phone(1, event_packet(seq - 1, 16000, 4, false, 1600));
    for (int k = 0; k < 30; k++) next_rtp_batch();
    std::vector<wire_packet> got = wire(2);
    if (events) {
        ASSERT_EQ(got.size(), 10u + 3);
        for (int k = 0; k < 10; k++) {
            SCOPED_TRACE(k);
            EXPECT_EQ(got[k].payload_type, 101);
            EXPECT_EQ(got[k].payload.udata()[0], 4);
            EXPECT_EQ(got[k].payload.udata()[1], 0x0a);
            EXPECT_EQ(event_duration(got[k]), 160 * (k + 1));
        }
        for (int k = 10; k < 13; k++) {
            EXPECT_EQ(got[k].payload.udata()[1], 0x8a) << "the key ends";
            EXPECT_EQ(event_duration(got[k]), 1760) << "as long as it was held";
        }
        return;
    }
    ASSERT_EQ(got.size(), 11u) << "220 ms of tone, as long as the key was held";
    dtmf_generator reference;
    codec_state encoder;
    for (size_t k = 0; k < got.size(); k++) {
        SCOPED_TRACE(k);
        str samples = reference.next_frame(4);
        samples += reference.next_frame(4);
        EXPECT_EQ(got[k].payload, encoder.encode(codec_ulaw, samples)) << "key 4 as tones in u-law";
    }
}

TEST_F(media_engine, key_in_one_burst_reaches_a_peer_with_telephone_events) { key_in_one_burst(true, 0); }
TEST_F(media_engine, key_in_one_burst_is_heard_as_tones) { key_in_one_burst(false, 0); }
TEST_F(media_engine, key_bunched_after_it_began_reaches_a_peer_with_telephone_events) { key_in_one_burst(true, 2); }
TEST_F(media_engine, key_bunched_after_it_began_is_heard_as_tones) { key_in_one_burst(false, 2); }

// A key that follows another with no end and no audio between (the end
// lost, or bunched with the next key): as tones, an interval of silence
// parts them, or the same key twice would be heard once.
TEST_F(media_engine, tones_of_keys_without_a_pause_are_parted) {
    key_call(false);
    for (int k = 1; k <= 3; k++) key_interval(event_packet((uint32_t)k, 16000, 5, false, 160 * k, k == 1));
    for (int k = 1; k <= 3; k++) key_interval(event_packet((uint32_t)(3 + k), 16480, 5, false, 160 * k, k == 1));
    from_phone(1, event_packet(7, 16480, 5, true, 480));
    for (int k = 0; k < 6; k++) next_rtp_batch();
    std::vector<wire_packet> got = wire(2);
    ASSERT_EQ(got.size(), 3u + 1 + 3);
    codec_state encoder;
    str pause;
    pause.writable(320);
    std::memset(pause.writable_data(), 0, 320);
    EXPECT_EQ(got[3].payload, encoder.encode(codec_ulaw, pause)) << "silence between the keys";
    for (size_t first : {0, 4}) {
        dtmf_generator reference;
        for (size_t k = first; k < first + 3; k++) {
            SCOPED_TRACE(k);
            str samples = reference.next_frame(5);
            samples += reference.next_frame(5);
            EXPECT_EQ(got[k].payload, encoder.encode(codec_ulaw, samples)) << "each key's tone from its start";
        }
    }
}

// A key whose packets stop with no end (the end lost on the way) ends a
// while after its last packet rather than sounding until the next key; what
// comes of it afterwards starts nothing, and the next key goes out.
TEST_F(media_engine, key_whose_packets_stop_ends_after_a_while) {
    key_call(true);
    for (int k = 1; k <= 3; k++) key_interval(event_packet((uint32_t)k, 16000, 6, false, 160 * k, k == 1));
    key_interval(str());
    EXPECT_EQ(wire(2).size(), 4u) << "the key sounds on for a while";
    for (leg_slot& slot : port_media(2).slots) slot.dtmf_renewed.value -= 300 * 1000000LL;
    key_interval(str());
    key_interval(event_packet(4, 16000, 6, false, 640));
    key_interval(event_packet(5, 16000, 6, true, 800));
    key_interval(event_packet(6, 17000, 7, false, 160, true));
    std::vector<wire_packet> got = wire(2);
    ASSERT_EQ(got.size(), 3u + 1);
    for (int k = 0; k < 3; k++) EXPECT_EQ(got[k].payload.udata()[1], 0x8a) << "the key's end";
    EXPECT_EQ(event_duration(got[0]), 800);
    EXPECT_EQ(got[3].payload.udata()[0], 7) << "the next key";
    EXPECT_TRUE(got[3].marker);
}

TEST_F(media_engine, each_key_press_is_reported_once) {
    clear_bus_queues();
    call_port& p = call_ports[1];
    // Payload type 101 is not in the port's map; the port learns it from
    // the first event packet of a digit, not from event 12.
    from_phone(1, event_packet(1, 800, 12, false, 160));
    EXPECT_EQ(p.dtmf_payload, -1);
    struct press {
        uint32_t ts;
        int event;
    };
    uint32_t seq = 2;
    for (const press& k : {press{1600, 5}, press{3200, 5}, press{4800, 11}}) {
        for (int n = 1; n <= 3; n++) from_phone(1, event_packet(seq++, k.ts, k.event, false, 160 * n, n == 1));
        for (int n = 0; n < 3; n++) from_phone(1, event_packet(seq, k.ts, k.event, true, 480));
        seq++;
    }
    EXPECT_EQ(p.dtmf_payload, 101);
    EXPECT_TRUE(was_logged("7 Received RFC4733 DTMF on codec 101")) << log_text();
    std::vector<std::string> keys = posted_with("<sns:DialogDTMF>");
    ASSERT_EQ(keys.size(), 3u) << "one report per press, the same digit twice";
    EXPECT_NE(keys[0].find("<DTMF>5</DTMF>"), std::string::npos) << keys[0];
    EXPECT_NE(keys[1].find("<DTMF>5</DTMF>"), std::string::npos) << keys[1];
    EXPECT_NE(keys[2].find("<DTMF>#</DTMF>"), std::string::npos) << keys[2];
    // With reports switched off nothing is posted.
    clear_bus_queues();
    port_dialog(1).dtmf_report = false;
    from_phone(1, event_packet(seq, 6400, 1, false, 160, true));
    EXPECT_TRUE(posted_with("<sns:DialogDTMF>").empty());
}

TEST_F(media_engine, keys_heard_in_the_audio_are_reported_until_events_arrive) {
    clear_bus_queues();
    call_port& p = call_ports[1];
    p.inband_dtmf = true;
    p.detectors.prepare(50, 5, false);
    dtmf_generator tones;
    codec_state encoder;
    uint32_t seq = 1;
    auto play = [&](int digit, int packets) {
        for (int k = 0; k < packets; k++, seq++) {
            str samples = tones.next_frame(digit);
            samples += tones.next_frame(digit);
            // 6 dB above the generator's level, which sits at the
            // detector's silence threshold.
            int16_t* v = (int16_t*)samples.writable_data();
            for (int n = 0; n < samples.length() / 2; n++) v[n] = (int16_t)(2 * v[n]);
            from_phone(1, rtp_packet(0, seq, seq * 160, 0x4444, encoder.encode(codec_ulaw, samples)), (int)seq * 20);
        }
    };
    const str silence_frame = bytes(160, 0);
    auto pause = [&](int packets) {
        for (int k = 0; k < packets; k++, seq++)
            from_phone(1,
                       rtp_packet(0, seq, seq * 160, 0x4444, encoder.encode(codec_ulaw, silence_frame + silence_frame)),
                       (int)seq * 20);
    };
    play(5, 5);
    pause(5);
    std::vector<std::string> keys = posted_with("<sns:DialogDTMF>");
    ASSERT_EQ(keys.size(), 1u) << "100 ms of key 5 heard once";
    EXPECT_NE(keys[0].find("<DTMF>5</DTMF>"), std::string::npos) << keys[0];
    // Once the peer sends telephone events the audio is no longer searched.
    from_phone(1, rtp_packet(101, seq, seq * 160, 0x4444, str("\x07\x0a\x00\xa0", 4), true), (int)seq * 20);
    seq++;
    EXPECT_EQ(p.dtmf_payload, 101);
    clear_bus_queues();
    play(5, 5);
    pause(5);
    EXPECT_TRUE(posted_with("<sns:DialogDTMF>").empty());
}

// A digit heard in the audio of a peer without telephone events goes to a
// destination on a trunk that wants events as RFC 4733 packets, one time
// stamp for the digit and three end packets; the tone itself does not
// reach it. A joined peer that takes keys by INFO gets one INFO per digit.
TEST_F(media_engine, heard_digits_go_to_a_trunk_as_telephone_events) {
    clear_bus_queues();
    call_port& caller = call_ports[1];
    caller.inband_dtmf = true;
    caller.detectors.prepare(50, 5, false);
    call_ports[2].peer_codecs.add(101, codec_dtmf);
    call_ports[2].trunk_dtmf = true;
    bridge(1, 2);
    port_media(2).passthrough = false;
    start_media(2);
    dtmf_generator tones;
    codec_state encoder;
    uint32_t seq = 1;
    auto packet = [&](int digit) {
        str samples = tones.next_frame(digit);
        samples += tones.next_frame(digit);
        int16_t* v = (int16_t*)samples.writable_data();
        for (int n = 0; n < samples.length() / 2; n++) v[n] = (int16_t)(2 * v[n]);
        from_phone(1, rtp_packet(0, seq, seq * 160, 0x4444, encoder.encode(codec_ulaw, samples)), (int)seq * 20);
        seq++;
        next_rtp_batch();
        next_rtp_batch();
    };
    for (int k = 0; k < 4; k++) packet(-1);
    for (int k = 0; k < 10; k++) packet(5);
    for (int k = 0; k < 10; k++) packet(-1);
    std::vector<wire_packet> got = wire(2);
    std::vector<wire_packet> events;
    for (const wire_packet& w : got)
        if (w.payload_type == 101) events.push_back(w);
    ASSERT_GE(events.size(), 3u + 3) << got.size() << " packets";
    const uint32_t ts = events[0].ts;
    EXPECT_TRUE(events[0].marker);
    for (size_t k = 0; k < events.size(); k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(events[k].ts, ts) << "one time stamp for the digit";
        ASSERT_EQ(events[k].payload.length(), 4);
        EXPECT_EQ(events[k].payload.udata()[0], 5);
        bool end = k + 3 >= events.size();
        EXPECT_EQ(events[k].payload.udata()[1], end ? 0x8a : 0x0a);
    }
    size_t n = events.size();
    EXPECT_EQ(events[n - 1].seq, events[n - 3].seq) << "the end packets share a sequence number";
    for (size_t k = 1; k + 3 < n; k++) EXPECT_EQ(event_duration(events[k]), event_duration(events[k - 1]) + 160);
    // While the digit runs it goes out as events only, no audio between.
    bool in_event = false;
    for (const wire_packet& w : got) {
        if (w.payload_type == 101) in_event = w.payload.udata()[1] == 0x0a;
        if (w.payload_type == 0) {
            EXPECT_FALSE(in_event) << "audio amid the event, sequence " << w.seq;
        }
    }
    std::vector<std::string> keys = posted_with("<sns:DialogDTMF>");
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_NE(keys[0].find("<DTMF>5</DTMF>"), std::string::npos) << keys[0];
    // Without a trunk that wants events the audio goes on unchanged.
    call_ports[2].trunk_dtmf = false;
    for (int k = 0; k < 10; k++) packet(7);
    for (int k = 0; k < 6; k++) packet(-1);
    for (const wire_packet& w : wire(2)) EXPECT_EQ(w.payload_type, 0);
}

// A port that placed the call and ends the media itself answers a T.38
// offer: its SDP keeps the offer's lines (the audio refused), the control
// side hears "F", the media clock sends the T.30 sender's no-signal packet
// to the offered UDPTL address instead of RTP, and a calling tone from the
// peer's sole address brings the CED indicator.
TEST_F(media_engine, t38_offer_switches_the_port_to_fax) {
    clear_bus_queues();
    call_port& p = call_ports[1];
    bool had4 = system_ipv4, had6 = system_ipv6;
    system_ipv4 = true;
    system_ipv6 = false;
    p.invite_sent = rtimestamp::current();
    port_dialog(1).local_identity = name_addr(str("<sip:fax77@example.test>;tag=a"));
    udp fax, stranger;
    ASSERT_TRUE(fax.bind(0, engine_loopback, false));
    ASSERT_TRUE(stranger.bind(0, engine_loopback, false));
    start_media(1);
    wire(1);  // what the port sent before the switch
    str offer = str_format(
        "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
        "m=audio 0 RTP/AVP 0\r\nm=image %d udptl t38\r\na=T38FaxVersion:0\r\n",
        fax.get_local_port());
    ASSERT_TRUE(process_sdp(p, sdp(offer), false));
    ASSERT_FALSE(p.t30.is_idle());
    EXPECT_EQ(S(p.t30.identification), "fax77");
    std::vector<std::string> keys = posted_with("<sns:DialogDTMF>");
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_NE(keys[0].find("<DTMF>F</DTMF>"), std::string::npos) << keys[0];
    ASSERT_EQ(p.local_sdp.media.size(), 2u) << "the offer's lines keep their places";
    EXPECT_EQ(S(p.local_sdp.media[0].port), "0");
    EXPECT_EQ(S(p.local_sdp.media[1].port), std::to_string(p.t38_4.get_local_port()));

    auto received = [](udp& s) {
        std::vector<str> out;
        for (;;) {
            pollfd f{s.get_socket(), POLLIN, 0};
            if (poll(&f, 1, 20) <= 0) break;
            str data;
            ip_port from;
            s.receive(data, from);
            out.push_back(data);
        }
        return out;
    };
    for (int k = 0; k < 3; k++) next_rtp_batch();
    std::vector<str> got = received(fax);
    ASSERT_EQ(got.size(), 3u) << "one packet per 10 ms tick";
    for (const str& packet : got) EXPECT_EQ(packet, str("\x00\x00\x01\x00\x00\x00", 6)) << "no-signal, sent again";
    EXPECT_TRUE(wire(1).empty()) << "no RTP while the port carries fax";

    // A calling tone (indicator 1) from somebody else is dropped; from the
    // peer it brings three ticks of CED (indicator 2) and counts as media.
    const str cng("\x00\x00\x01\x02\x00\x00", 6);
    rtimestamp later(now.value + 5000000000LL);
    receive_t38(1, cng, ip_port(parse_ip_adr(str("127.0.0.2")), fax.get_local_port()), later);
    for (int k = 0; k < 2; k++) next_rtp_batch();
    got = received(fax);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].at(3), 0) << "a stranger's calling tone changes nothing";
    receive_t38(1, cng, ip_port(engine_loopback, fax.get_local_port()), later);
    EXPECT_EQ(p.last_media.value, later.value);
    for (int k = 0; k < 4; k++) next_rtp_batch();
    got = received(fax);
    ASSERT_EQ(got.size(), 4u);
    for (int k = 0; k < 3; k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(got[k].length(), 8) << "CED with the earlier packet repeated";
        EXPECT_EQ(got[k].at(3), 4);
    }
    EXPECT_EQ(got[3].at(3), 0) << "then no-signal again";
    EXPECT_EQ((got[3].udata()[0] << 8 | got[3].udata()[1]), 2) << "a new packet, the next sequence number";

    // A later SDP only moves the peer.
    str moved = str_format("v=0\r\nc=IN IP4 127.0.0.1\r\nm=image %d udptl t38\r\n", stranger.get_local_port());
    ASSERT_TRUE(process_sdp(p, sdp(moved), false));
    next_rtp_batch();
    EXPECT_EQ(received(stranger).size(), 1u);
    EXPECT_TRUE(received(fax).empty());
    system_ipv4 = had4;
    system_ipv6 = had6;
}

// With fax detection on, the calling tone (1100 Hz) heard in the audio is
// reported as "F", even while key reports are off; without it, nothing.
TEST_F(media_engine, calling_tone_is_reported_while_fax_detection_is_on) {
    call_port& p = call_ports[1];
    p.detectors.prepare(50, 5, false);
    port_dialog(1).dtmf_report = false;
    codec_state encoder;
    uint32_t seq = 1;
    auto play = [&](int packets, double hz) {
        for (int k = 0; k < packets; k++, seq++) {
            str samples;
            for (int n = 0; n < 160; n++) {
                double t = double((seq - 1) * 160 + n) / 8000.0;
                int16_t v = (int16_t)(hz > 0 ? 8000.0 * std::sin(2 * M_PI * hz * t) : 0);
                samples += str((const char*)&v, 2);
            }
            from_phone(1, rtp_packet(0, seq, seq * 160, 0x4444, encoder.encode(codec_ulaw, samples)), (int)seq * 20);
        }
    };
    struct row {
        bool fax;
        size_t reports;
    };
    for (const row& r : {row{true, 1}, row{false, 0}}) {
        SCOPED_TRACE(r.fax);
        clear_bus_queues();
        port_media(1).fax_detection = r.fax;
        play(25, 1100);  // the half second of a calling tone
        play(25, 0);
        std::vector<std::string> keys = posted_with("<sns:DialogDTMF>");
        ASSERT_EQ(keys.size(), r.reports);
        if (r.reports) {
            EXPECT_NE(keys[0].find("<DTMF>F</DTMF>"), std::string::npos) << keys[0];
        }
    }
}

// Our own switch to fax: the port offers the T.38 line alone with the next
// session version and starts its sender; a second request changes nothing;
// the peer's answer names where the UDPTL packets go.
TEST_F(media_engine, started_t38_offers_the_image_line_and_sends_to_the_answer) {
    call_port& p = call_ports[1];
    bool had4 = system_ipv4, had6 = system_ipv6;
    system_ipv4 = true;
    system_ipv6 = false;
    port_dialog(1).local_identity = name_addr(str("<sip:@fax.example.test>;tag=a"));
    p.local_sdp.session_version = str("9");
    start_media(1);
    start_t38(1);
    ASSERT_FALSE(p.t30.is_idle());
    EXPECT_EQ(S(p.t30.identification), "fax.example.test") << "the host when the user part is empty";
    EXPECT_TRUE(port_media(1).t38_started);
    EXPECT_EQ(S(p.local_sdp.session_version), "10");
    ASSERT_EQ(p.local_sdp.media.size(), 1u);
    const m_line& line = p.local_sdp.media[0];
    EXPECT_EQ(S(line.media), "image");
    EXPECT_EQ(S(line.port), std::to_string(p.t38_4.get_local_port()));
    std::vector<std::string> attributes;
    for (const str& a : line.attributes) attributes.push_back(S(a));
    EXPECT_EQ(attributes,
              (std::vector<std::string>{"a=T38FaxVersion:0", "a=T38MaxBitRate:14400",
                                        "a=T38FaxRateManagement:transferredTCF", "a=T38FaxUdpEC:t38UDPRedundancy"}));
    int bound = p.t38_4.get_local_port();
    start_t38(1);
    EXPECT_EQ(S(p.local_sdp.session_version), "10") << "a second start changes nothing";
    EXPECT_EQ(p.t38_4.get_local_port(), bound);

    udp fax;
    ASSERT_TRUE(fax.bind(0, engine_loopback, false));
    str answer = str_format("v=0\r\nc=IN IP4 127.0.0.1\r\nm=image %d udptl t38\r\n", fax.get_local_port());
    ASSERT_TRUE(process_sdp(p, sdp(answer), false));
    next_rtp_batch();
    pollfd f{fax.get_socket(), POLLIN, 0};
    ASSERT_EQ(poll(&f, 1, 200), 1) << "no UDPTL packet at the answered address";
    str data;
    ip_port from;
    fax.receive(data, from);
    EXPECT_EQ(data, str("\x00\x00\x01\x00\x00\x00", 6));
    system_ipv4 = had4;
    system_ipv6 = had6;
}

// The paging sockets: one on the any-address of each enabled family when
// mcast_addresses is empty, else one on each listed address (IPv6 ones in
// their own list); each is logged, and a second start-up call adds none.
TEST(MulticastSockets, OpenOnTheListedAddressesOrTheAnyAddress) {
    log_capture log;
    bool had4 = system_ipv4, had6 = system_ipv6;
    assign_setting_defaults();
    struct row {
        const char* setting;
        std::vector<std::string> bound4;
        size_t count6;
    } rows[] = {
        {"", {"0.0.0.0"}, 0},
        {" 127.0.0.1  127.0.0.2 ", {"127.0.0.1", "127.0.0.2"}, 0},
        {"::1 127.0.0.1", {"127.0.0.1"}, 1},
    };
    system_ipv4 = true;
    system_ipv6 = false;
    for (const row& r : rows) {
        SCOPED_TRACE(r.setting);
        multicast_ports4.clear();
        multicast_ports6.clear();
        log_capture::clear();
        ctrl_write_setting(setting::mcast_addresses, str(r.setting));
        open_multicast_sockets();
        ASSERT_EQ(multicast_ports4.size(), r.bound4.size());
        auto it = multicast_ports4.begin();
        for (const std::string& address : r.bound4) {
            EXPECT_GE(it->get_socket(), 0);
            EXPECT_GT(it->get_local_port(), 0);
            str expected = address == "0.0.0.0" ? str() : parse_ip_adr(T(address));
            EXPECT_EQ(it->get_local_address(), expected);
            EXPECT_TRUE(log_capture::has("Multicast paging socket on " + address + " port ")) << address;
            ++it;
        }
        EXPECT_EQ(multicast_ports6.size(), r.count6);
        int opened = static_cast<int>(r.bound4.size()) + (r.count6 && multicast_ports6.front().get_socket() >= 0);
        EXPECT_EQ(log_capture::count("Multicast paging socket on "), opened);
        open_multicast_sockets();
        EXPECT_EQ(multicast_ports4.size(), r.bound4.size()) << "opened once";
    }
    multicast_ports4.clear();
    multicast_ports6.clear();
    ctrl_write_setting(setting::mcast_addresses, str());
    system_ipv4 = had4;
    system_ipv6 = had6;
}

// The ring-back to a caller whose called phone rings is the port's play list
// alone: each interval on the wire is the file's frames coded as next_frame
// codes the mix of them (full-scale samples of both signs included), in
// either law, across the loop's restart.
TEST_F(media_engine, play_list_alone_goes_out_as_next_frame_codes_it) {
    char folder[] = "/tmp/media_engine_play_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(folder), 0);
    ASSERT_EQ(mkdir("audio_en", 0755), 0);
    // 50 ms of a rising saw from -32768 to 32767: five frames.
    str samples;
    for (int k = 0; k < 400; k++) {
        int16_t v = (int16_t)(k == 399 ? 32767 : -32768 + k * 164);
        samples.append(&v, 2);
    }
    auto le = [](uint32_t v, int n) {
        str s;
        for (int k = 0; k < n; k++) s.append_char((char)(v >> (8 * k)));
        return s;
    };
    str wav = str("RIFF") + le(36 + 800, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(8000, 4) +
              le(16000, 4) + le(2, 2) + le(16, 2) + "data" + le(800, 4) + samples;
    ASSERT_TRUE(write_file(wav, str("audio_en/ring.wav")));
    for (int codec : {codec_ulaw, codec_alaw}) {
        SCOPED_TRACE(codec);
        for (int n : {1, 3}) {
            call_ports[n].send_codec = codec;
            call_ports[n].media_received = true;
            port_media(n).passthrough = false;
            set_play_files(n, str("audio_en/ring.wav"), false);
            port_dialog(n).play_loop = true;
        }
        run_audio_file_requests();
        str expected, sent;
        // Port 3 gives the reference frames of the general path; port 1
        // sends its intervals of 20 ms.
        for (int k = 0; k < 14; k++) {
            expected += next_frame(3, codec);
            expected += next_frame(3, codec);
            send_audio_interval(1);
        }
        for (const wire_packet& w : wire(1)) {
            EXPECT_EQ(w.payload_type, codec == codec_ulaw ? 0 : 8);
            sent += w.payload;
        }
        EXPECT_EQ(sent.length(), 14 * 160);
        EXPECT_EQ(sent, expected);
        for (int n : {1, 3}) set_play_files(n, str(), false);
        run_audio_file_requests();
        wire(3);
    }
    ASSERT_EQ(chdir(here), 0);
    std::string dir = folder;
    unlink((dir + "/audio_en/ring.wav").c_str());
    rmdir((dir + "/audio_en").c_str());
    rmdir(folder);
}
