// The framing of SIP stream connections: the plain bytes of a TCP or TLS
// connection cut into CR LF keep-alives, STUN messages, tunnel frames and
// SIP messages. Called by the connection threads under srv_run_mutex; it
// never waits, and never loops on bytes that cannot be framed.
#pragma once

#include "core/str.h"
#include "sip/sip_connection.h"
#include "sip/sip_send.h"
#include "sip/sip_tunnel.h"

// The largest SIP message taken from a stream, headers and body.
constexpr int max_stream_sip_message = 65536;

// Appends the bytes to the connection's buffer and hands on every complete
// unit. False when the peer sent what can never be framed (a Content-Length
// out of range, a tunnel frame with an impossible length, or a tunnel frame
// from a peer that may not tunnel): the caller closes the connection. The
// record may be gone afterwards (a message handed on can end it), so
// callers find it again by its key.
bool sip_stream_receive(sip_connection& connection, const str& bytes);

// A STUN message cut from the stream: a Binding Request is answered on the
// connection with the peer's address; other types are logged and dropped.
void sip_stream_stun(sip_connection& connection, const str& bytes);

// A tunnel frame's message goes to the receive entry as coming from the
// frame's address over the frame's transport, under the socket key "t:"
// and the connection's key, so that answers go back through the tunnel.
void sip_tunnel_deliver(sip_connection& connection, const tunnel_packet& frame);
