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

// Thread number to the key of the connection the thread serves; its size
// is the number of SIP connection threads.
extern std::map<int, str> sip_threads;
// The last thread number given out (numbers start at 1 and only grow).
extern int sip_thread_number;
// The most SIP connection threads the SIP thread accepts for (sip_threads).
extern int max_sip_threads;

// The number of SIP connection threads; takes srv_run_mutex itself.
int sip_thread_size();

// Accepts one connection of a readable SIP listener and starts its thread.
void fork_sip_tcp(const tcp_tls_socket& listener);
// Gives the record of sip_connections under the key the next thread number,
// enters it in sip_threads and logs it; returns the number.
int enter_sip_thread(const str& key);
// The stream record under the key (made from the handle when there is
// none yet), with its key and TLS switch set and entered by
// enter_sip_thread: its thread_number names the new thread.
sip_connection& enter_sip_connection(const str& key, const tcp_connection& handle, int accepted_flag, bool tls_on);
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
