// The one entry of every received SIP message (UDP datagrams, stream
// messages, tunnel frames) and the last step of every sent one. Server side
// only: callers hold srv_run_mutex. Refused sources are never answered and
// never counted; keep-alives are answered here and go no further.
#pragma once

#include <cstdint>

#include "core/str.h"
#include "net/ip_port.h"
#include "sip/sip_message.h"
#include "sip/sip_uri.h"

// Messages received (after the access list) and sent; read by the status pages.
extern uint64_t sip_receive;
extern uint64_t sip_transmit;

// "udp" 1, "tcp" 2, "tls" 3 (any case); anything else 0.
int transport_from_name(const str& name);

// Handles one received message. True when it was a SIP message fit to
// handle (handed on, or a keep-alive request answered); false for a
// refused sender, a message cut short, a malformed request (answered with
// its error status) and a response without a status or the identity
// headers of a transaction. A stream connection's idle time is renewed
// only by messages for which this is true.
bool sip_receive_message(const str& socket_key, const str& text, const ip_port& sender, const str& transport_name);

// Records the sender's real address and port in the request's top Via.
void via_received_rport(sip_message& request, const ip_port& sender);

// Writes the bytes to the UDP socket, tunnel or stream connection of the key.
void send_on_interface(const str& socket_key, const ip_port& destination, const str& bytes, int transport);

// The Contact URI for a socket: sip:{x-pre-adr}:{x-pre-port}, with the
// transport parameter for stream connections.
sip_uri sip_get_contact(const str& socket_key);
