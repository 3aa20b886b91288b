// T.38 fax as the RTP thread reaches it: one UDPTL packet of the fax
// session of a call port (by number). Until fax is built the packet is
// dropped. Under srv_run_mutex.
#pragma once

#include "core/clock.h"
#include "core/str.h"
#include "net/ip_port.h"

inline void receive_t38(int port, const str& data, const ip_port& source, const rtimestamp& arrival) {
    (void)port;
    (void)data;
    (void)source;
    (void)arrival;
}
