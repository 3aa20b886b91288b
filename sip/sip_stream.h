// The SIP framing of stream connections and the refused-destination report,
// as the SIP thread and the SIP connection threads reach them. Interim forms
// until the stream layer is built: complete messages and CR LF keep-alives
// are handled, STUN and tunnel frames are not yet. Server side, under
// srv_run_mutex.
#pragma once

#include "core/constant_strings.h"
#include "core/log.h"
#include "core/str.h"
#include "net/ip_port.h"
#include "net/text_framing.h"
#include "sip/sip_connection.h"
#include "sip/sip_receive.h"

// Appends the bytes to the connection's buffer and hands every complete
// message to the receive entry; the connection may be gone afterwards, so
// callers find it again by its key.
inline void sip_connection_input(sip_connection& connection, const str& data) {
    const str key = connection.key;
    sip_connection* c = &connection;
    c->buffer += data;
    for (;;) {
        int start = message_start(c->buffer);
        if (start > 0) {
            c->buffer = c->buffer.substr(start);
            c->last_activity.now();
        }
        if (c->buffer.empty()) return;
        bool invalid = false;
        str message = cut_stream_message(c->buffer, true, invalid, 65536);
        if (invalid) {
            // A length that can never be framed: keep the buffer over its
            // bound, so that the connection's thread closes the stream.
            if (log_enabled(log_sip, 4))
                log_add_message(log_sip, 4, str("Invalid Content-Length on SIP stream"), str());
            c->buffer = c->buffer + str(' ', 65537);
            return;
        }
        if (message.empty()) return;
        c->buffer = c->buffer.substr(message.length());
        c->last_activity.now();
        ip_port peer = c->connection.get_remote_address();
        sip_receive_message(key, message, peer, c->tls_on ? c_tls : c_tcp);
        auto found = sip_connections.find(key);
        if (found == sip_connections.end()) return;
        c = &found->second;
    }
}

// Every packet waiting for that transport and destination is routed to its
// next target. No packet waits for a stream until the transport layer is
// built, so there is nothing to route again.
inline void on_connection_refused(const str& transport, const ip_port& destination) {
    (void)transport;
    (void)destination;
}
