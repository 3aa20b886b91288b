// RTP sending of the call ports' media engine: audio intervals, DTMF
// events and relayed payloads, with the ports' counters. Runs under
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
using media_parts::dtmf_give_up_ms;
using media_parts::ended_dtmf_frame_length;
using media_parts::play_only_frame;
using media_parts::recode_single_frame;
using media_parts::record_frame;
using media_parts::silence;
using media_parts::single_feeder;

namespace {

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

}  // namespace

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
            record_heard_backlog(port);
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
            if (recoded < 0) recoded = play_only_frame(port, p.send_codec, packet + 12 + octets, room);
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
