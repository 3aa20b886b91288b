// The SIP stream connections (TCP and TLS): one record per peer address in
// sip_connections with the thread numbers that serve them, written through TLS when the connection uses it. Used by
// the framing, the receive path, the printer, the senders and the connection
// threads, all under srv_run_mutex; a record is never shared between threads.
#pragma once

#include <list>
#include <map>

#include "core/clock.h"
#include "core/str.h"
#include "net/tcp.h"
#include "security/tls.h"

// Counts the live records: a member, so the record's own copies and moves
// stay whatever its fields allow.
struct sip_connection_counter {
    static int objects;
    sip_connection_counter() { objects++; }
    sip_connection_counter(const sip_connection_counter&) { objects++; }
    sip_connection_counter& operator=(const sip_connection_counter&) { return *this; }
    ~sip_connection_counter() { objects--; }
};

struct sip_connection {
    str conn_key;        // the peer as "%s:%d" ("[%s]:%d" for IPv6), the record's key
    str receive_buffer;  // plain bytes received and not yet framed
    bool tls_on = false;
    tls tls_state;  // unused unless tls_on
    tcp_connection connection;
    int accepted = 0;                  // 1 when the peer connected to us
    int idle_timeout = 8;              // seconds without traffic before the connection is closed
    std::list<str> registration_keys;  // registrations bound to this connection (no repeats)
    rtimestamp last_activity;          // accept, or last unit cut from the buffer that renews it
    int outbound = 0;                  // 1 once a REGISTER with outbound support came over it
    bool carries_session = false;      // a registration was granted, or a call set up, over it
    int ping_progress = 0;             // bytes of a CR LF CR LF ping seen so far, across reads
    int thread_number = 0;             // the thread that serves it (its entry in sip_threads)
    sip_connection_counter counter;

    sip_connection() = default;
    sip_connection(const tcp_connection& handle, int accepted_flag) : connection(handle), accepted(accepted_flag) {}
};

// Key: the peer's address and port ("1.2.3.4:5060", "[2001:db8::1]:5061").
extern std::map<str, sip_connection> sip_connections;

// Thread number to the key of the connection the thread serves; its size
// is the number of SIP connection threads.
extern std::map<int, str> sip_threads;
// The last thread number given out (numbers start at 1 and only grow).
extern int sip_thread_number;
// The most SIP connection threads the SIP thread accepts for (sip_threads).
extern int max_sip_threads;

// Gives the record of sip_connections under the key the next thread number,
// enters it in sip_threads and logs it; returns the number.
int enter_sip_thread(const str& key);
// The stream record under the key (made from the handle when there is
// none yet), with its key and TLS switch set and entered by
// enter_sip_thread: its thread_number names the new thread.
sip_connection& enter_sip_connection(const str& key, const tcp_connection& handle, int accepted_flag, bool tls_on);
// Forgets a thread number that got no thread, with its connection when the
// connection is still that number's: nobody would ever read or close it.
void forget_sip_thread(int number);

// The live records, for the memory diagnostics.
int sip_connection_objects();

// Writes the bytes on the connection, through TLS when it carries TLS; what
// the socket does not take at once stays queued on the connection.
void sip_connection_send(sip_connection& connection, const str& bytes);

// The longest wait of a connection's thread for its next event, in seconds:
// the idle time, never less than 8.
int sip_connection_wait_seconds(const sip_connection& connection);
// True when nothing that renews the activity time came for longer than
// the connection's idle time at `now`.
bool sip_connection_stale(const sip_connection& connection, const rtimestamp& now);
// Whether keep-alives (CR LF, STUN) renew the connection's activity time:
// on a connection we opened, and on an accepted one that carries a
// registration or a call. Otherwise only SIP messages do, so that a peer
// that only ever sends keep-alives cannot hold a connection slot.
bool sip_connection_kept_alive(const sip_connection& connection);
// The accepted connections whose peer has the address (its bytes).
int sip_connections_from(const str& address);
