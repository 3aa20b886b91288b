// Tunnel frames that carry SIP messages of tunnelled peers inside a stream
// connection. Pure encoding; used by the interface sending.
#pragma once

#include "core/str.h"
#include "net/ip_port.h"

// The frame "TUNN" for the payload to the destination over the transport
// record (1 udp, 2 tcp, 3 tls).
str tunnel_packet_write(const ip_port& destination, const str& payload, int transport_record);
