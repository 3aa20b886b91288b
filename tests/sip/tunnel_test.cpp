// Tunnel frames: layout of a written frame, reading back, shortened and
// odd records, the framing states and the configured peers. Run by ctest
// as sip.tunnel.
#include <gtest/gtest.h>

#include "net/bytes.h"
#include "sip/sip_tunnel.h"

namespace {

str unhex(const char* t) { return hex_to_bytes(str(t)); }

TEST(Tunnel, WriteLayoutAndReadBack) {
    ip_port to(unhex("0a000001"), 5060);
    str frame = tunnel_packet_write(to, str("abc"), 1);
    ASSERT_EQ(frame.length(), 34);
    EXPECT_EQ(bytes_to_hex(frame, false), str("54554e4e00000022"
                                              "020000040a000001"
                                              "03000002"
                                              "13c4"
                                              "0400000101"
                                              "01000003616263"));
    tunnel_packet p(frame);
    EXPECT_EQ(p.payload, str("abc"));
    EXPECT_EQ(p.address.address, unhex("0a000001"));
    EXPECT_EQ(p.address.port, 5060);
    EXPECT_EQ(p.transport, 1u);
    EXPECT_EQ(tunnel_packet_state(frame), tunnel_frame_state::complete);
    EXPECT_EQ(tunnel_packet_state(frame.left(20)), tunnel_frame_state::incomplete);
    EXPECT_TRUE(tunnel_packet_complete(frame) && !tunnel_packet_complete(frame.left(33)));
}

TEST(Tunnel, OddInput) {
    EXPECT_TRUE(tunnel_packet_read(str("TUNN")).payload.empty());
    EXPECT_TRUE(tunnel_packet_read(str("XUNN\0\0\0\x10", 8)).payload.empty());
    // A transport record of two bytes is ignored; record 7 is read; unknown types skipped.
    str frame = str("TUNN") + int_to_bytes(8 + 6 + 5 + 6 + 5, 4);
    tunnel_record(frame, 4, unhex("0001"));
    tunnel_record(frame, 7, unhex("2a"));
    tunnel_record(frame, 9, unhex("0102"));
    tunnel_record(frame, 1, str("x"));
    tunnel_packet p(frame);
    EXPECT_EQ(p.transport, 0u);
    EXPECT_EQ(p.integer, 42u);
    EXPECT_EQ(p.payload, str("x"));
    // A record running past the end of the bytes is cut, never overread.
    str cut = str("TUNN") + int_to_bytes(16, 4) + unhex("01000100") + str("abcd");
    EXPECT_EQ(tunnel_packet_read(cut).payload, str("abcd"));
    // Lengths below the header close the connection.
    for (uint32_t n : {0u, 4u, 7u, 0xffffffffu})
        EXPECT_EQ(tunnel_packet_state(str("TUNN") + int_to_bytes(n, 4)), tunnel_frame_state::close) << n;
}

TEST(Tunnel, OnlyConfiguredPeers) {
    EXPECT_FALSE(tunnel_peer_allowed(unhex("c0000201")));
    set_tunnel_peers(str("192.0.2.0/24 10.1.1.1"));
    EXPECT_TRUE(tunnel_peer_allowed(unhex("c0000201")));
    EXPECT_TRUE(tunnel_peer_allowed(unhex("0a010101")));
    EXPECT_FALSE(tunnel_peer_allowed(unhex("0a010102")));
    set_tunnel_peers(str());
    EXPECT_FALSE(tunnel_peer_allowed(unhex("0a010101")));
}

}  // namespace
