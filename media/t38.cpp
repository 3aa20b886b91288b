#include "media/t38.h"

#include "core/log.h"
#include "core/log_helpers.h"
#include "media/media_source.h"

namespace {

// A received frame longer than any T.30 frame is dropped, not collected.
constexpr int longest_frame = 1024;

// Serial-number order of 16-bit UDPTL sequence numbers: newer when ahead
// by less than half the space, so the numbers may wrap at 65536.
bool newer(int sequence, int highest) {
    if (highest < 0) return true;
    int ahead = (sequence - highest) & 0xffff;
    return ahead != 0 && ahead < 0x8000;
}

}  // namespace

uint8_t bit_reverse(uint8_t octet) {
    uint8_t r = 0;
    for (int i = 0; i < 8; i++)
        if (octet & (1 << i)) r |= uint8_t(0x80 >> i);
    return r;
}

void t30_state::reset() {
    phase = counter = 0;
    send_sequence = 0;
    highest_received = -1;
    frame_octets.clear();
    identification.clear();
    history.clear();
    redundancy_depth = 3;
    output.clear();
    peer.clear();
    offered.clear();
    peer_latched = false;
    fallback_since = rtimestamp();
}

void t30_state::send_primary(const str& primary) {
    while (int(history.size()) > redundancy_depth) history.erase(history.begin());
    str packet;
    packet += str(char(send_sequence >> 8), char(send_sequence));
    packet += primary;
    packet += str(char(0), char(history.size()));
    for (const auto& [key, earlier] : history) packet += earlier;
    output = packet;
    // The counter wraps with the 16 bits that go out; the history keeps
    // its order by counting on beyond them.
    send_sequence = (send_sequence + 1) & 0xffff;
    int key = history.empty() ? 1 : history.rbegin()->first + 1;
    history[key] = primary;
}

void t30_state::send_indicator(int value) {
    str primary;
    primary += str(char(1), char(value << 1));
    send_primary(primary);
}

void t30_state::send_data(const str& element) {
    str primary;
    primary += char(element.length() + 2);
    primary += str(char(0xc0), char(0x01));
    primary += element;
    send_primary(primary);
}

str t30_state::next_frame() {
    if (phase == 0) {
        if (counter == 0) send_indicator(indicator_no_signal);
        counter++;
    } else if (phase == 1) {
        if (counter == 0) send_indicator(indicator_ced);
        if (++counter == 3) {
            counter = 0;
            phase = 0;
        }
    }
    return output;
}

bool t30_state::parse_packet(const str& packet) {
    const int n = packet.length();
    if (n < 3) return false;
    const uint8_t* p = packet.udata();
    const int sequence = p[0] << 8 | p[1];
    const int length = p[2];
    if (!newer(sequence, highest_received)) return false;
    if (length == 0 || 3 + length > n) return false;
    const uint8_t* ifp = p + 3;
    if ((ifp[0] & 0x80) == 0) {
        highest_received = sequence;
        if (((ifp[0] >> 1) & 0x3f) == indicator_cng) {
            phase = 1;
            counter = 0;
        }
        return true;
    }
    if (!parse_data(ifp, length)) return false;
    highest_received = sequence;
    return true;
}

bool t30_state::parse_data(const uint8_t* ifp, int length) {
    // Data field present, data message, V.21 (the only data T.30's control
    // frames use), then the number of elements.
    if (length < 3 || ifp[0] != 0xc0) return false;
    int elements = ifp[1], at = 2;
    bool used = false;
    for (int e = 0; e < elements && at < length; e++) {
        const uint8_t head = ifp[at++];
        const int type = (head >> 4) & 7;
        str data;
        if (head & 0x80) {
            if (at + 2 > length) return false;
            int size = (ifp[at] << 8 | ifp[at + 1]) + 1;
            at += 2;
            if (at + size > length) return false;
            data = str(ifp + at, size);
            at += size;
        }
        if (type == 0) {  // hdlc-data
            if (frame_octets.length() + data.length() > longest_frame)
                frame_octets.clear();
            else
                frame_octets += data;
            used = true;
        } else if (type == 2) {  // hdlc-fcs-OK: a good frame ends
            const str frame = frame_octets;
            frame_octets.clear();
            used = true;
            // TSI (the calling terminal's identification), sent last
            // character first in reversed bit order.
            if (frame.length() >= 3 && frame.udata()[2] == 0xc2) {
                str id;
                for (int i = frame.length() - 1; i >= 3; i--) id += char(bit_reverse(frame.udata()[i]));
                id = id.trim(' ');
                if (!id.empty()) identification = id;
            }
        }
    }
    return used;
}

namespace {

void aim(udp& socket4, udp& socket6, const ip_port& address) {
    if (address.address.length() == 4) socket4.set_destination(address);
    if (address.address.length() == 16) socket6.set_destination(address);
}

}  // namespace

void t38_set_peer(t30_state& state, udp& socket4, udp& socket6, const ip_port& address) {
    state.peer = state.offered = address;
    state.peer_latched = false;
    state.fallback_since = rtimestamp();
    aim(socket4, socket6, address);
}

bool t38_receive(t30_state& state, udp& socket4, udp& socket6, const str& packet, const ip_port& source,
                 const str& signaling_host, bool answered, const rtimestamp& arrival) {
    source_verdict v = judge_media_source(source, state.offered, state.peer_latched ? &state.peer : nullptr,
                                          signaling_host, answered, state.fallback_since, arrival);
    if (v == source_verdict::drop) return false;
    if (!state.parse_packet(packet)) return false;
    if (v == source_verdict::latch) {
        state.peer_latched = true;
        if (source != state.peer) {
            str text = source.to_text();
            log_line(log_media, level_detail, "Receiving T.38 from %s", &text);
            state.peer = source;
            aim(socket4, socket6, source);
        }
    }
    return true;
}
