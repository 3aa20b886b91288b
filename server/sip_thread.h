// The SIP thread: the server side's network loop over the SIP UDP sockets,
// the SIP TCP and TLS listeners and the two DNS client sockets. It holds
// srv_run_mutex except while it waits, answers STUN Binding Requests,
// hands SIP messages to the SIP stack and accepts stream connections as
// they come, within the bounds of each peer address, each onto a thread of
// its own.
#pragma once

#include "core/str.h"
#include "net/ip_port.h"
#include "net/udp.h"

// The SIP thread's loop; never returns.
void run_tarvsrv_sip();

// One datagram read from a SIP UDP socket: STUN is answered or given to the
// trunk that asked, a complete SIP message goes to the SIP stack. Caller
// holds srv_run_mutex.
void sip_udp_packet(const str& socket_key, udp& socket, const str& datagram, const ip_port& source);
