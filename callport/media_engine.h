// The media engine of the call ports: the leg frame queues and the 10 ms
// frame source of a port, the one media clock that paces every port's RTP,
// the RTP sending with its counters, and the pass-through relay. Server
// side: everything runs under srv_run_mutex, the clock on rtp_thread_queue.
#pragma once

#include <cstdint>

#include "core/clock.h"
#include "core/str.h"
#include "core/timer.h"

class call_port;

// Audio codecs that decode into samples; not telephone events or comfort noise.
bool is_audio_codec(int codec);
// Saturating sums of 16-bit samples over the shorter of the two buffers.
void pcm_add(str& target, const str& source);
// The music-on-hold add: the volume (16.16) follows the delta towards the
// target sample by sample; volume and delta are written back.
void pcm_add_scaled(str& target, const str& source, int& volume, int& delta, int target_volume);

// ---- leg frame queues (by port number) ---------------------------------------
// The slot of port that peer feeds with that kind: 0 or 1, -1 when none.
int find_leg(int port, int peer, int kind);
// Empties that slot's queue; the slot index or -1.
int flush_leg(int port, int peer, int kind);
// Appends a frame; dropped when 15 already wait or no slot matches.
void queue_leg_frame(int port, int peer, int kind, int codec, const str& frame);
// Inserts a frame in time-stamp order (a frame whose time stamp equals a
// waiting one goes before it); dropped when 15 wait or no slot matches.
void insert_leg_frame(int port, int peer, int kind, int codec, uint32_t timestamp, const str& frame);
// Replaces the slot's queue by one DTMF event frame: key (4 bytes) and code.
// A frame of the same key whose end came before it was sent keeps that end.
void queue_dtmf_frame(int port, int peer, int kind, uint32_t timestamp, const str& key, int code);
// The end of the key (4 bytes) in the slot, held for duration (8 kHz
// samples). A key the port has begun to send ends at once (the queue is
// emptied); one it has not, whose start and end came in one burst, is
// still sent for that long before it ends.
void end_dtmf_frame(int port, int peer, int kind, const str& key, uint32_t duration);
void put_heard_frame(call_port& p, const str& frame);
str take_heard_frame(call_port& p);
int heard_waiting(const call_port& p);
// More heard frames than this waiting after a tick are a backlog that a
// held-up clock left, not the packets' own jitter.
constexpr int heard_backlog_frames = 8;
// Writes the heard frames beyond the backlog's limit to the recordings, in
// order, so that what the peer said catches up with the clock.
void record_heard_backlog(int port);
// The port's next 10 ms frame in the codec: a single feeder's frame as it
// is when nothing else needs the audio, else the mix of the feeders,
// playback and music on hold, which also feeds recordings and listeners.
str next_frame(int port, int codec);
// Queues a frame of samples into every listener's kind-1 slot for port.
void feed_listeners(int port, const str& frame);

// ---- the media clock ----------------------------------------------------------
extern timeout& media_clock_timer;
extern rtimestamp media_clock_due;  // unset while the clock is stopped
// One tick: every port whose media run and who does not relay counts 10 ms
// and sends when its interval is full; reschedules itself while any does,
// for the next tick at which a port's interval ends (or a port sends T.38):
// the ticks before it are skipped, and counted for each port when it runs.
void next_rtp_batch();
// The clock's timer: counts the ticks skipped since the last one run, then
// runs this one.
void media_clock_tick();
// Schedules the first tick 10 ms from now unless the clock runs; if it
// runs, as pull_media_clock_back.
void start_media_clock();
// After a port joins the running clock (its media start, its pass-through
// ends) or its interval or T.38 changes: the skipped ticks that have passed
// are counted, and the next tick comes no later than the port's first.
void pull_media_clock_back();
// The same for a change of one port: only when that port runs on the clock
// (its media started, not in pass-through). A port off the clock sends
// nothing at its ticks, so its interval cannot make a tick due sooner, and
// a port that joins later pulls the clock back then. It walks no other
// port: a walk over every mapped port, cold, at each of a call's media
// starts and packet lengths, was several walks a call. A joining port takes
// the phase of the port of its interval that the last walk (a tick's)
// found first; when none had its interval or that one left, it walks.
void pull_media_clock_back_for(int port);
// The clock the media clock schedules and counts its ticks by:
// rtimestamp::current, or in a test one that stands still, so that the test
// thread being kept from running between its own reading and the clock's
// moves no tick.
extern rtimestamp (*media_clock_now)();
// Resets the clock (tests).
void stop_media_clock();
// The first tick at or after due while the clock runs (the next tick when
// due falls among the ticks it skips, else one a step of the clock's from
// it), else due itself:
// for the RTP thread's other timers that may go a little later, so that
// the thread wakes for them when it wakes for the clock anyway.
rtimestamp on_media_clock(const rtimestamp& due);

// ---- sending ------------------------------------------------------------------
void send_next_packet(int port);
void send_audio_interval(int port);
// One packet with the port's header; counters advance. Empty sends nothing.
void send_rtp(call_port& p, const str& payload, int payload_type);
// A payload of another stream under the port's header, with the sequence
// number and time stamp the caller has set.
void send_relayed_payload(call_port& p, const str& payload, int marker, int payload_type, const rtimestamp& when);
void send_comfort_noise(call_port& p);
// One packet interval of the DTMF event a feeding side holds: RFC 4733
// packets when the peer negotiated telephone events, else the tones in the
// send codec; the end (three end packets, or a last interval of tones)
// once the feed no longer starts with the event's frame.
void send_dtmf_interval(int port);
// An event packet (time stamp dtmf_event_time, marker on the first of the
// event); the next audio packet carries the marker again.
str build_dtmf_event_packet(call_port& p, int event, uint32_t duration, bool end);
void send_inband_dtmf(call_port& p, int event);

// ---- pass-through -------------------------------------------------------------
// The relay step for destination q of a packet received by p: true when
// the packet was relayed (nothing else is to be done with it for q).
bool relay_to_destination(call_port& p, int q, int codec, int marker, uint32_t timestamp, const str& payload,
                          const rtimestamp& arrival);

// Binds the conference mixer's hooks to the ports' kind-2 slots.
void install_media_engine();
