// Tunnel frame writing and reading, and the configured tunnel peers. Called
// by the interface sending and the stream framing under srv_run_mutex; the
// reader never reads past the bytes it is given.
#include "sip/sip_tunnel.h"

#include "core/mutex.h"
#include "net/bytes.h"

const str tunnel_packet_magic("TUNN");

namespace {

mutex peers_mutex;
str tunnel_peers;

uint32_t be_number(const str& bytes, int from, int count) {
    uint32_t v = 0;
    for (int i = 0; i < count; i++) v = (v << 8) | (uint32_t)bytes.at(from + i);
    return v;
}

}  // namespace

tunnel_packet::tunnel_packet(const str& bytes) { *this = tunnel_packet_read(bytes); }

void tunnel_record(str& frame, int type, const str& value) {
    frame += (char)type;
    frame += int_to_bytes((uint32_t)value.length(), 3);
    frame += value;
}

str tunnel_packet_write(const ip_port& destination, const str& payload, int transport_record) {
    str records;
    tunnel_record(records, 2, destination.address);
    tunnel_record(records, 3, int_to_bytes((uint32_t)destination.port, 2));
    tunnel_record(records, 4, int_to_bytes((uint32_t)transport_record, 1));
    str frame = tunnel_packet_magic;
    frame += int_to_bytes((uint32_t)(records.length() + payload.length() + 12), 4);
    frame += records;
    tunnel_record(frame, 1, payload);
    return frame;
}

tunnel_packet tunnel_packet_read(const str& bytes) {
    tunnel_packet p;
    if (bytes.length() < 8 || bytes.left(4) != tunnel_packet_magic) return p;
    uint32_t total = tunnel_packet_length(bytes);
    if ((uint32_t)bytes.length() < total) return p;
    for (uint32_t offset = 8; offset + 4 < total;) {
        int type = bytes.at((int)offset);
        uint32_t length = be_number(bytes, (int)offset + 1, 3);
        str value = bytes.substr((int)offset + 4, (int)length);
        offset += length + 4;
        switch (type) {
        case 1: p.payload = value; break;
        case 2: p.address.address = value; break;
        case 3: p.address.port = (int)be_number(value, 0, value.length() > 4 ? 4 : value.length()); break;
        case 4:
            if (value.length() == 1) p.transport = (uint32_t)value.at(0);
            break;
        case 7: p.integer = be_number(value, 0, value.length() > 4 ? 4 : value.length()); break;
        default: break;
        }
    }
    return p;
}

bool tunnel_packet_starts(const str& bytes) { return bytes.length() >= 4 && bytes.left(4) == tunnel_packet_magic; }

uint32_t tunnel_packet_length(const str& bytes) { return bytes.length() >= 8 ? be_number(bytes, 4, 4) : 0; }

bool tunnel_packet_complete(const str& bytes) {
    return bytes.length() >= 8 && (uint32_t)bytes.length() >= tunnel_packet_length(bytes);
}

tunnel_frame_state tunnel_packet_state(const str& bytes) {
    if (bytes.length() < 8) return tunnel_frame_state::incomplete;
    uint32_t total = tunnel_packet_length(bytes);
    // A length below the header would never consume the frame: the stream
    // would loop on it. Such a peer is not speaking the protocol.
    if (total < 8 || total > tunnel_packet_max_length) return tunnel_frame_state::close;
    return (uint32_t)bytes.length() >= total ? tunnel_frame_state::complete : tunnel_frame_state::incomplete;
}

void set_tunnel_peers(const str& list) {
    peers_mutex.lock("set_tunnel_peers", __LINE__);
    tunnel_peers = list;
    peers_mutex.unlock("set_tunnel_peers", __LINE__);
}

bool tunnel_peer_allowed(const str& peer_address) {
    peers_mutex.lock("tunnel_peer_allowed", __LINE__);
    str list = tunnel_peers;
    peers_mutex.unlock("tunnel_peer_allowed", __LINE__);
    return !list.trim(str(" \t\r\n")).empty() && !peer_address.empty() && address_in_list(peer_address, list);
}
