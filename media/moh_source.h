// The music-on-hold source of one call port: a file of audio_moh played in
// a loop, or a live RTP stream received on a local UDP port ("rtp:<port>").
// A stream is taken only from the host itself or from the addresses named
// after the port ("rtp:<port>:<addresses>"), so nobody else on the network
// can play into calls on hold. Server side, under srv_run_mutex.
#pragma once

#include <cstdint>
#include <map>

#include "core/clock.h"
#include "core/str.h"
#include "media/audio_file_jobs.h"
#include "media/moh_rtp.h"
#include "net/ip_port.h"

// The addresses besides the host's own that may send the stream of a port.
// A stream sends from one address for a long time, so the address last
// found in the list is kept: each packet from it is then taken without
// reading the list again. Assign a new value whenever the list changes.
struct moh_stream_sender_list {
    str list;           // address_in_list form; empty: loopback only
    str last_accepted;  // the source address last found in list
};
// By UDP port.
extern std::map<int, moh_stream_sender_list> moh_stream_senders;

// Whether a datagram from source may feed the receiver of that port.
bool moh_stream_accepts(int port, const ip_port& source);

// The start of the process: music from a file plays as if it had been
// playing since then, so every listener hears the same point of it.
extern rtimestamp moh_epoch;

struct moh_source {
    static constexpr int mode_file = 0;
    static constexpr int mode_stream = 2;
    int mode = mode_file;
    str source;           // the text given; empty while stopped
    int stream_port = 0;  // in stream mode; below 1 plays silence
    uint32_t stream_position = 0;
    bool resync = false;  // the next frame re-positions the source
    str file;             // in file mode: the file the reader plays
    wav_reader reader;

    void set(const str& text);
    void stop();
    // One frame of exactly len bytes of 16-bit samples.
    str read_frame(int len);
};
