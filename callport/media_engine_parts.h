// What the files of the call ports' media engine share among themselves
// (media_engine.cpp, media_clock.cpp, media_sending.cpp); nothing outside
// the engine includes it. Under srv_run_mutex.
#pragma once

#include "callport/call_port_dialog.h"
#include "core/str.h"

namespace media_parts {

// A DTMF frame: the key's 4 bytes, its code, and once its end came before
// it was sent, the duration the end gave (2 bytes).
constexpr int dtmf_frame_length = 5, ended_dtmf_frame_length = 7;
// How long a key sounds on without a packet of it: senders renew a held
// key every packet interval, or every 50 ms; this leaves room for the
// jitter of a busy network.
constexpr int dtmf_give_up_ms = 250;

// A frame of silence (10 ms of 16-bit samples).
const str& silence();
// Writes a frame of samples to every running recording of the port.
void record_frame(int port, const str& frame);
// A list whose first file could not be opened ends at once.
void end_failed_play_list(int port, call_port_dialog& d);
// The slot of the only feeder when nothing but that feeder makes the port's
// audio (no playback, music, recording or listener), else -1.
int single_feeder(int port);
// The only feeder's waiting frame of the other law of G.711 than codec,
// recoded as next_frame recodes it, written to out when it fits in room:
// its length, or -1 (nothing taken) when next_frame must make the frame.
int recode_single_frame(int port, int codec, unsigned char* out, int room);
// The port's frame when its play list is all its audio (the ring-back to a
// caller whose called phone rings), coded in G.711 as next_frame codes it,
// written to out when it fits in room: its length, or -1 (nothing taken)
// when next_frame must make the frame.
int play_only_frame(int port, int codec, unsigned char* out, int room);

}  // namespace media_parts
