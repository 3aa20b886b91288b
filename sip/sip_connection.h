// The SIP stream connections (TCP and TLS) by connection key, as the
// receive path, the printer and the port code see them. Server side only,
// under srv_run_mutex. Only the record and the send exist so far; the
// connection threads and TLS framing complete them.
#pragma once

#include <list>
#include <map>

#include "core/clock.h"
#include "core/str.h"
#include "net/tcp.h"
#include "security/tls.h"

struct sip_connection {
    tcp_connection connection;
    bool tls_on = false;
    int accepted = 0;                  // 1 when the peer connected to us
    std::list<str> registration_keys;  // registrations made over this connection
    // What the connection's thread keeps (server/sip_connection_threads.cpp).
    str key;                  // the key it is entered under
    str buffer;               // received bytes not yet framed; at most 65536
    tls tls_state;
    bool sip_traffic = true;
    int idle_timeout = 8;     // seconds without incoming data before it is closed
    rtimestamp last_activity; // the last complete message or keep-alive
};

// Key: the peer's address and port joined by a colon ("1.2.3.4:5060",
// "[2001:db8::1]:5061").
extern std::map<str, sip_connection> sip_connections;

// Queues the bytes on the connection (plain TCP only until TLS is wired).
void sip_connection_send(sip_connection& connection, const str& bytes);
