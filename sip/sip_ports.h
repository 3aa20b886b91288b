// The SIP listening ports (UDP sockets, TCP and TLS listeners) opened from
// the settings ip_sip_udp_port, ip_sip_tcp_port and ip_sip_tls_port, and the
// own address and port as a destination sees them. Server side only: every
// function runs under srv_run_mutex. A failed open is retried every 10
// seconds without disturbing the sockets that are already open.
#pragma once

#include <map>
#include <vector>

#include "core/str.h"
#include "net/ip_port.h"
#include "net/tcp.h"
#include "net/udp.h"
#include "settings/port_settings.h"

// "udp:" and a number that is never reused -> socket.
extern std::map<str, udp> sip_udp_ports;
// A decimal number that is never reused -> listener (tls flag set for TLS).
extern std::map<str, tcp_tls_socket> sip_tcp_ports;
// True once every SIP socket opened successfully.
extern bool sip_ports_init;

// Opens what needs opening; retries itself on failure.
void sip_set_port();
// One TCP (or TLS) listener per entry of the list.
void sip_set_port2(const str& list, bool sip, bool tls);
// Whether the settings name SIP ports and not one of them is open.
bool sip_no_port_open();
// sip_set_port at start: a port that cannot be opened is not logged by
// itself, the start names it with the others (sip_unopened_ports).
void sip_open_ports_at_start();
// The SIP ports still waiting to open, each with its transport and setting.
void sip_unopened_ports(std::vector<unopened_port>& ports);

// The own address and port for that destination address (4 or 16 bytes)
// through the socket of the key (empty: any socket of the transport).
ip_port sip_identity(const str& socket_key, int transport, const str& destination);
// The first UDP socket of the destination's IP version; empty when none.
str sip_udp_socket_for(const str& destination);

// For tests and restarts: closes every SIP socket and forgets what was
// opened, so that the next sip_set_port starts afresh.
void sip_close_ports();
