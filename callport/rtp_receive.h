// The receive reorder buffer of a call port and its decoding; the receive
// path itself (receive_rtp) is declared with the call port.
#pragma once

#include <cstdint>

#include "core/clock.h"
#include "core/str.h"
#include "net/ip_port.h"

class call_port;

// Holds the packet in sequence order and returns the decoded samples of
// the packets it releases: a stream's first packet at once, later ones
// when a fifth arrives, when the sequence jumps by more than 16 or when the
// sender's SSRC changed. Duplicates of held or recently released packets
// give nothing.
str reorder_and_decode(call_port& p, int64_t sequence, int codec, const str& payload, bool ssrc_changed);
// The decoded samples of the n oldest held packets, which leave the buffer.
str release_reordered(call_port& p, int n);
// A packet received on one of a port's T.38 sockets: taken by the port's
// T.30 state while the port carries fax (the time then counts as media
// for the time-out), dropped otherwise.
void receive_t38(int port, const str& data, const ip_port& source, const rtimestamp& arrival);
// One 10 ms tick of a port that carries fax: the T.30 sender's packet goes
// out on the open T.38 sockets. False, and nothing sent, while the port
// carries RTP.
bool send_t38_tick(call_port& p);
// What the receive path and the relay read of port n's state, asked of the
// processor ahead of its packets: a busy round takes its ports one after
// the other, and a port's state has gone cold in the 20 ms since its last
// packet, so that reading it field by field waited for memory again and
// again. The state itself first, then (once that is near) what it points
// to: the sockets' records, the byte blocks and the destination ports.
// Reads nothing it does not need to find the addresses; changes nothing.
void prefetch_port_state(int port);
void prefetch_port_links(int port);
// The lines of the port's media keeps and dialog that receiving or sending
// its packets reads: the routing, the leg slots' heads, the recordings and
// what plays (part of prefetch_port_state; the media clock's tick asks it
// for the ports that send).
void prefetch_port_media(int port);
