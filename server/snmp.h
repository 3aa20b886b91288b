// The SNMP agent as the main loop reaches it. Until the agent is built the
// requests read from the SNMP sockets are dropped. Control side, under
// ctrl_run_mutex.
#pragma once

#include "core/str.h"
#include "net/ip_port.h"
#include "net/udp.h"

inline void snmp_handle_packet(udp& socket, const str& data, const ip_port& source) {
    (void)socket;
    (void)data;
    (void)source;
}
