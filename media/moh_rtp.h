// Music-on-hold receivers: RTP streams from outside sources that the RTP
// thread reads into their sample buffers; the map holds the receivers that
// are running. Server-side state, under srv_run_mutex.
#pragma once

#include <map>

#include "core/str.h"
#include "net/ip_port.h"
#include "net/udp.h"

struct moh_rtp {
    udp socket4;
    udp socket6;
};

// By UDP port.
inline std::map<int, moh_rtp> moh_rtps;

// Decodes one RTP packet of the receiver into its samples.
inline void on_rtp(moh_rtp& receiver, const str& data, const ip_port& source) {
    (void)receiver;
    (void)data;
    (void)source;
}
