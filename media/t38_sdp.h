// The SDP side of switching a call to T.38 fax: the UDPTL sockets of a
// port, the "image" media line offered and answered, the peer's UDPTL
// address from an SDP, and the identification of the fax exchange. The
// call port holds the sockets, the SDPs and the `t30_state`; these are its
// building blocks. Server side under srv_run_mutex.
#pragma once

#include "core/str.h"
#include "media/t38.h"
#include "net/ip_port.h"
#include "net/udp.h"
#include "sip/sdp.h"

// The media line the system offers and answers with: "image <port> udptl
// t38" with T38FaxVersion, T38MaxBitRate, T38FaxRateManagement and
// T38FaxUdpEC, in that order.
m_line t38_media_line(int port);

// Binds the UDPTL socket of each enabled family to the binding address and
// one port of the RTP range (pick_port gives a fresh even one), ten tries
// at most; the type of service applies to every bound socket. When IPv6 is
// enabled but no IPv6 socket could be bound in any try while IPv4 could,
// the port goes on with IPv4 alone. False, with "Could not allocate T38
// port!" at media level 1, when no try succeeded; then both are closed.
bool bind_t38_sockets(udp& socket4, udp& socket6, bool ipv4, bool ipv6, const str& address4, const str& address6,
                      int (*pick_port)(), const str& tos);
// The local port the SDP announces: the IPv4 socket's when it is open,
// else the IPv6 one's; 0 when neither is.
int t38_local_port(udp& socket4, udp& socket6);

// The session version of an "o=" line plus one, as decimal text with carry
// ("9" -> "10", "" -> "1").
str next_session_version(const str& version);

// The fax identification: the user part of the local URI, or its host
// when the user part is empty.
str t38_identification(const str& user, const str& host);

// Our offer: the next session version and the T.38 line as the only media.
void write_t38_offer(sdp& local, int local_port);

// Our answer to a T.38 offer: every offered media line keeps its place,
// the first "image ... udptl" one as our T.38 line and the others refused
// with port 0, and the session version goes up by one. The peer's
// UDPTL address comes out in peer (the c= address of the session, or of
// the image line when it has its own, and the line's port). False, and the
// local SDP unchanged, when no port was bound or the offer has no image
// line over UDPTL.
bool write_t38_answer(sdp& local, const sdp& offer, int local_port, ip_port& peer);

// The peer's UDPTL address in an SDP: as for the answer; the address may
// be empty (learned from the first packet then).
ip_port t38_remote_of(const sdp& body);
