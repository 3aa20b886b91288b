// The SIP thread: the server side's network loop over the SIP UDP sockets,
// the SIP TCP and TLS listeners and the two DNS client sockets. It holds
// srv_run_mutex except while it waits, answers STUN Binding Requests,
// hands SIP messages to the SIP stack and accepts stream connections at
// the pace of the setting sip_rate, within the bounds of each peer address,
// each onto a thread of its own.
#pragma once

#include "core/clock.h"
#include "core/str.h"
#include "net/ip_port.h"
#include "net/udp.h"

// The SIP thread's loop; never returns.
void run_tarvsrv_sip();

// The pause in ms after a look at the SIP listeners for `rate` looks a
// second (the setting sip_rate): 1000 / rate, none for a rate of 0 or less.
int sip_accept_delay_ms(int rate);
// How long the SIP listeners stay out of the wait from `now`: 0 or less
// means they are looked at now. With room for a connection (see
// sip_accept_room) the rest of the pause since the last look, none before
// the first; without room a full pause, or 200 ms without a rate, before
// the room is looked at again.
int sip_accept_wait_ms(bool room, int accept_delay_ms, const rtimestamp& last_accept, const rtimestamp& now);

// One datagram read from a SIP UDP socket: STUN is answered or given to the
// trunk that asked, a complete SIP message goes to the SIP stack. Caller
// holds srv_run_mutex.
void sip_udp_packet(const str& socket_key, udp& socket, const str& datagram, const ip_port& source);
