// Whose packets a media stream takes: the source rule shared by a call
// port's RTP, its pass-through relays and its own fax (T.38). Server side
// under srv_run_mutex.
#pragma once

#include <cstdint>

#include "core/clock.h"
#include "core/str.h"
#include "net/ip_port.h"

// How long after the answer a stream may go without a packet from the
// address and port its SDP names before another port of that host, or the
// host its SIP comes from, may take its place: a phone behind a NAT that
// maps its media to another port never sends from the SDP's port.
inline constexpr int64_t nat_fallback_ms = 500;

enum class source_verdict { drop, hear, latch };

// What a packet from source may do to a stream. The address and port of
// the peer's SDP (offered) is heard and taken at once, before the answer
// (early media) as after, and it takes the stream back from a NAT fallback.
// Another port of the SDP's host, or the host the peer's SIP messages come
// from (signaling_host), stands in only where the peer behind a NAT needs
// it: after the answer, once the SDP's own port has sent nothing for
// nat_fallback_ms while such a sender was heard (fallback_since keeps the
// start of that wait); until then its packets are dropped, so that a
// stranger on the peer's host (the offer names our port, which is no
// secret) reaches nobody while the callee rings and cannot take the media
// before the callee speaks. Once the stream latched (latched_to its
// source), no other sender takes it over. A stream with neither an SDP nor
// a SIP host hears nobody.
source_verdict judge_media_source(const ip_port& source, const ip_port& offered, const ip_port* latched_to,
                                  const str& signaling_host, bool answered, rtimestamp& fallback_since,
                                  const rtimestamp& arrival);
