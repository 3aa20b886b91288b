// The media of a call port as SDP describes it: the RTP/RTCP port pair of
// each port, the audio lines of the SDP the port offers or answers with,
// and the taking over of an SDP received from the peer. Server side under
// srv_run_mutex; SRTP keys never reach a log line.
#pragma once

#include "callport/call_port.h"
#include "core/str.h"
#include "sip/sdp.h"

// A media address to send to: a port and an address that is neither empty
// nor 0.0.0.0.
bool ip_port_is_usable(const ip_port& address);
// Sets the send codec and tells the control side its name (RtpSendCodec).
void set_port_send_codec(call_port& port, int codec);

// The RTP range: the settings port_begin and port_end, read once per
// process. A range that is not usable (empty, not numbers, not ascending,
// or holding no even port whose RTCP port fits) is the default 49152..64512.
void rtp_port_range(int& lowest, int& highest);
// An even port p with lowest <= p and p + 1 <= highest, from the random
// number r; -1 when the range holds none.
int pick_even_port(int lowest, int highest, uint32_t r);
// An even port of the RTP range, remembered as the last port.
int pick_rtp_port();
int last_rtp_port();

// Opens the port's RTP and RTCP sockets on a fresh even port and the next,
// for each address family in use, at most 10 tries. When IPv6 binds fail
// on every try while IPv4 binds succeed (a host that has IPv6 but lets no
// socket bind to it), the port goes on with IPv4 alone.
void allocate_rtp_ports(call_port& port);
// Closes the port's RTP and RTCP sockets of both families (media_handover.h).
void close_media_sockets(call_port& port);

// Opens the pair that init_for_call left for later (media_deferred) and
// puts its port into the audio lines of the local SDP; nothing otherwise.
void open_deferred_media(call_port& port);

// Rewrites the formats and attribute lines of the audio lines of the
// port's local SDP, before each SDP that the port sends.
void write_audio_lines(call_port& port);
// Replaces the first a=crypto line of every audio line with the port's
// current key, suite and tag.
void refresh_crypto_line(call_port& port);

// The SRTP suites the ports offer and accept: HMAC-SHA1 tags of 80 or 32
// bits. Suites without authentication are never taken.
bool srtp_suite_accepted(const str& suite);

// What a media line carries past the media engine: 1 T.38 (image over
// udptl), 2 video over RTP, 0 anything else (audio included).
int m_line_kind(const m_line& line);
// The address of the last "c" line among the lines (its third field); the
// address is left as it was when none is there.
void sdp_connection_address(str& address, const std::vector<str>& lines);

// Takes over an SDP received from the peer (keys only when it came over
// TLS): offer/answer state, media address and port, payload types and
// codec order, packet time, RTCP address, XR capabilities and SRTP key;
// chooses the send codec when it answers our offer. An SDP of media the
// system does not terminate (video, or T.38 without audio) on a port joined
// to others is passed on to them instead, through relay sockets, and
// offered or answered there. False when the port
// must use SRTP and the SDP brought no key the port accepts; the caller
// then refuses the SDP with 488.
bool process_sdp(call_port& port, const sdp& body, bool keys);
// Our own switch to fax: the UDPTL sockets are bound and the local SDP
// becomes the T.38 offer (the next session version, the image line as its
// only media). False, nothing changed, while T.38 runs or when no socket
// could be bound.
bool offer_t38(call_port& port);
// The identification of the port's fax exchange: the user part of its
// local URI, else the host.
str fax_identification(const call_port& port);
// The switch to fax on a T.38 offer: the UDPTL sockets are bound, the local
// SDP becomes the answer (the offer's media lines in place, the image line
// ours, the others refused), the peer's UDPTL address is taken and the
// T.30 sender starts. False, nothing changed, when no socket could be
// bound or the offer has no T.38 line.
bool answer_t38(call_port& port, const sdp& offer);
// A new SDP while the port carries fax: the peer's UDPTL address again,
// and the sender back to its start.
void set_t38_remote(call_port& port, const sdp& body);
