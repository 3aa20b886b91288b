// Music-on-hold receivers: RTP streams from outside sources that the RTP
// thread reads into a ring of the latest samples, shared by every call port
// that plays the stream. The map holds the receivers that are running.
// Server-side state, under srv_run_mutex; the rings also under moh_mutex.
#pragma once

#include <cstdint>
#include <map>

#include "core/clock.h"
#include "core/mutex.h"
#include "core/str.h"
#include "media/codecs.h"
#include "net/ip_port.h"
#include "net/udp.h"

constexpr int moh_ring_size = 1024;

struct moh_rtp {
    udp socket4;
    udp socket6;
    int16_t ring[moh_ring_size] = {};
    uint32_t write_position = 0;  // samples written; wraps
    int port = 0;
    str ssrc;  // the stream taken; empty until the first packet
    rtimestamp last_packet;
    codec_state decoder;

    // Binds both sockets to the port; address4 and address6 are the local
    // addresses (empty: every address).
    void open(int udp_port, const str& address4, const str& address6);
};

// By UDP port.
extern std::map<int, moh_rtp> moh_rtps;
extern mutex moh_mutex;

// Decodes one RTP packet of the receiver into its ring. Datagrams that are
// not RTP version 2, whose header does not fit, or that come from a second
// stream while the first still sends, are dropped.
void on_rtp(moh_rtp& receiver, const str& data, const ip_port& source);
// count samples from read_position on, which moves along; resync first
// places it half a ring behind the newest sample.
str get_samples(moh_rtp& receiver, uint32_t& read_position, bool resync, int count);
int moh_rtps_size();
