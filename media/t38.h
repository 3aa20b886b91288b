// T.38 fax as the RTP thread reaches it: one UDPTL packet of a port's fax
// session. Until fax is built the packet is dropped. Under srv_run_mutex.
#pragma once

#include "callport/call_port.h"
#include "core/clock.h"
#include "core/str.h"
#include "net/ip_port.h"

inline void receive_t38(call_port& port, const str& data, const ip_port& source, const rtimestamp& arrival) {
    (void)port;
    (void)data;
    (void)source;
    (void)arrival;
}
