// The SIP TCP and TLS connection threads: one detached thread per stream
// connection, accepted by the SIP thread or opened by the SIP stack. Each
// reads its connection under srv_run_mutex (released only for the wait),
// hands the plain bytes to the connection's SIP framing and closes idle or
// misbehaving connections. Server-side state, under srv_run_mutex.
#pragma once

#include <list>
#include <map>

#include "core/str.h"
#include "net/tcp.h"

struct sip_connection;

// The number of SIP connection threads; takes srv_run_mutex itself.
int sip_thread_size();

// How long a TLS handshake may take from the start of its connection's
// thread; a connection whose handshake is not done by then is closed.
constexpr int sip_handshake_deadline_ms = 5000;

// Whether a connection accepted now gets a thread: fewer threads serve
// than the maximum allows (not counting those already told to end), or an
// accepted connection that has not sent a SIP message yet can be closed to
// make room. Caller holds srv_run_mutex.
bool sip_accept_room();
// Accepts one connection of a readable SIP listener and starts its thread;
// at the thread maximum the oldest accepted connection without a SIP
// message so far is closed for it, so that peers that stop in a handshake
// or never speak cannot keep the others out.
void fork_sip_tcp(const tcp_tls_socket& listener);
// Starts the thread of an entry of sip_threads, releasing srv_run_mutex
// while the thread is made; when no thread can be made, the entry and its
// connection are removed again.
void run_sip_connection(int number);
// The same without releasing srv_run_mutex, for callers that hold
// references into server-side tables across the call (the new thread waits
// for the lock before it touches its connection). False when no thread
// could be made; the entry and its connection are then gone.
bool start_sip_connection(int number);
// The loop over one connection; returns when it is to be closed.
void sip_tcp_loop(const str& key, int number);
// Removes every registration of the set (a copy: removals may change it).
void remove_connection_registrations(std::list<str> keys);
