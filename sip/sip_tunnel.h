// Tunnel frames ("TUNN") that carry SIP messages of tunnelled peers inside
// a SIP stream connection: writing, reading, the framing tests and the list
// of configured tunnel peers. Pure encoding; only a configured peer may
// name the address and transport of the messages it carries.
#pragma once

#include <cstdint>

#include "core/str.h"
#include "net/ip_port.h"

extern const str tunnel_packet_magic;  // "TUNN"

struct tunnel_packet {
    str payload;
    ip_port address;
    uint32_t transport = 0;  // 0 none, 1 udp, 2 tcp, 3 tls
    uint32_t integer = 0;    // record 7, unused elsewhere

    tunnel_packet() = default;
    explicit tunnel_packet(const str& bytes);
};

// The frame "TUNN" for the payload to the destination over the transport
// record (1 udp, 2 tcp, 3 tls).
str tunnel_packet_write(const ip_port& destination, const str& payload, int transport_record);
tunnel_packet tunnel_packet_read(const str& bytes);
void tunnel_record(str& frame, int type, const str& value);
bool tunnel_packet_starts(const str& bytes);
uint32_t tunnel_packet_length(const str& bytes);
bool tunnel_packet_complete(const str& bytes);

// What the stream framing does with a buffer that starts with "TUNN":
// wait for more bytes, take a complete frame, or close the connection (a
// total length below the 8-byte header, or above the largest frame taken).
enum class tunnel_frame_state { incomplete, complete, close };
constexpr uint32_t tunnel_packet_max_length = 65536 + 64;
tunnel_frame_state tunnel_packet_state(const str& bytes);

// The configured tunnel peers: a whitespace-separated list of addresses and
// IPv4 prefixes (as address_in_list reads it). Empty: no peer may tunnel,
// so every frame is dropped and its connection closed.
void set_tunnel_peers(const str& list);
bool tunnel_peer_allowed(const str& peer_address);
