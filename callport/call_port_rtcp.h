// RTCP of a call port: the compound report (sender report, SDES CNAME and
// the XR blocks the peer asked for) every 5 seconds on the port beside the
// RTP one, the RTCP BYE at the end of a call, SRTCP when the port sends
// SRTP, and what the port learns from the peer's reports. Server side
// under srv_run_mutex; the timer on rtp_thread_queue.
#pragma once

#include <cstdint>

#include "core/clock.h"
#include "core/str.h"

class call_port;

// Pads the packet with zero bytes to a multiple of 4 and sets its length
// field (bytes 2-3) to the padded length in 32-bit words minus one. An
// empty packet stays empty.
str rtcp_finish_packet(const str& packet);

// The middle 32 bits of the NTP time of a wall-clock time in ms since 1970.
uint32_t ntp_middle(uint64_t unix_ms);

// The port's RTCP begins: CNAME chosen, the first report 100 ms from now.
void start_rtcp(call_port& p);
// The timer callback: one report, then again in 5 seconds.
void send_rtcp_update(uintptr_t port);
// Builds the compound report and sends it (wall clock in ms since 1970).
void build_rtcp_report(call_port& p, uint64_t unix_ms);
// Protects (SRTCP) and sends one packet to the port's RTCP destination;
// handed: through the RTP loop (media_handover.h), for a packet that the
// SIP and control threads send.
void send_rtcp_packet(call_port& p, const str& packet, bool handed = false);
// An RTCP BYE with the reason; only the first call of a call sends it.
void send_rtcp_bye(call_port& p, const str& reason);
// The peer's sender report, at the wall-clock time in ms since 1970.
void process_sender_report(call_port& p, const str& report, uint64_t unix_ms);
// RFC 3550 A.3 from the port's receive counters: the fraction lost since
// the previous report (1/256) and the cumulative number lost; moves the
// interval on.
void rtcp_loss(call_port& p, int& fraction, int& cumulative);
