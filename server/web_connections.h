// The web and directory connection threads: one detached thread per
// connection accepted on a web or LDAP listener. The main loop accepts the
// connection and keeps it, reading what it sends, until it holds a whole
// request head (for TLS a whole record, for the other streams their first
// bytes); then it starts its thread with those bytes and waits until the
// thread has taken it over; the thread reads
// its connection under ctrl_run_mutex (released for the wait, for a TLS
// handshake, and while it answers a request for a current public file) and
// hands the bytes to the web server's input handler. A connection whose
// thread answered a public file goes back to the main loop at once, which
// answers its next requests for such files itself, without the lock and
// without a thread, as long as it asks for nothing else. Control side.
//
// Slow clients cannot keep the threads: a connection that sends nothing,
// or only part of a head, has none (a thread gives a connection back as
// soon as it holds only part of its next head), a request must be
// complete within a time limit counted from its first byte, however the
// bytes trickle in, input that is dropped
// unread is bounded in size, and one source may hold only
// web_connections_per_address of the connections; a connection beyond
// that share, or from a source the access list refuses, is closed as it is
// accepted, without a thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/mutex.h"
#include "core/str.h"
#include "net/poll_set.h"
#include "net/tcp.h"

// Running connection threads; raised and lowered under ctrl_run_mutex,
// read by the status pages and reports without it.
extern std::atomic<int> http_threads_running;
// The maximum (setting http_threads), set by the main loop.
extern int http_threads_max;
// How long a keep-alive connection that owes nothing keeps its thread
// between requests; after that it goes back to the main loop's kept
// connections, where it waits without a thread for its next request like a
// new connection. Set by the main loop; -1 (never) while no loop takes
// connections back.
extern int keep_alive_linger_ms;
constexpr int main_loop_keep_alive_linger_ms = 1000;
// Given by a new thread once it has taken over its connection.
extern semaphore http_thread_started;

// Accepts one pending connection of the listener and starts its thread;
// caller holds ctrl_run_mutex, which is released while the thread starts.
void fork_http(const tcp_tls_socket& listener);
int http_thread_count();

// ---- the main loop's connections without a thread ----------------------------
// A connection that has sent nothing yet waits in the main loop, without a
// thread, for its first bytes, and so does an idle keep-alive connection
// for its next request; one that sends nothing within the idle time (30 s)
// is closed, and so is one whose head is not whole within request_head_ms
// of its first byte (HTTP with 408), or whose peer closed it. The pace (1000 / http_rate ms between two threads
// started) holds each source by itself, an IPv6 one by its /64, so that a
// flood of connections holds back only its own. All under ctrl_run_mutex.

// What one accept on a web or LDAP listener gave: a connection (kept, or
// closed at once when the access list or its source's share refuses it),
// nothing because none is waiting, or a failure of the system (out of
// descriptors, say).
enum web_accept_result { web_accepted, web_none_pending, web_accept_failed };
// Accepts one pending connection of the listener and keeps it (unless the
// access list or its source's share refuses it).
web_accept_result accept_web_connection(const tcp_tls_socket& listener);
// Closes the kept connections whose idle time or head time is over and
// enters in the set, for reading, every one that does not hold a whole head
// yet, thread or not, for writing every one whose answer is not all out;
// and the wake-up of a connection given back or a thread ended. Returns
// the ms until a kept connection's idle or head time ends, or a source's
// pace passes for a whole head (1 for one that may start at once while
// may_start), -1 when nothing is kept.
int add_held_web_connections(poll_set& set, bool may_start, int accept_delay);
// Reads what arrived on each kept connection readable in the set, answers
// (with ctrl_run_mutex released meanwhile) the requests for current public
// files of those a thread gave back, writing what their sockets did not
// take at once as they become writable, and starts a thread for each that
// holds a whole head of anything else, at most one per source in the pace,
// while the maximum allows; also after a wait that timed out.
void start_ready_web_connections(const poll_set& set, int accept_delay);
int held_web_connection_count();

// ---- time limits and caps of one connection ---------------------------------
// The head of a request (and everything before it: a TLS handshake, input
// of an undecided or dropped stream kind) must arrive within this time of
// its first byte.
constexpr int request_head_ms = 10000;
// The slowest average rate (bytes per second) a request body is given: its
// limit is request_head_ms plus its length at this rate, so an upload of
// 16 MB may take over half an hour.
constexpr int request_body_min_rate = 8192;

// When the input in progress on one connection began; -1 marks "none".
struct request_clock {
    int64_t started_ms = -1;    // its first byte
    int64_t head_done_ms = -1;  // when its HTTP head was complete
    int64_t body_length = 0;    // the Content-Length of that head
};

// Input was read and handled at now_ms. handled: the handler finished a
// request with it; buffered: the bytes it keeps for the next one; http: the
// stream is HTTP (its head and body are told apart); body_limit: the
// largest body the connection accepts.
void request_clock_input(request_clock& clock, int64_t now_ms, bool handled, const str& buffered, bool http,
                         int body_limit);
// The time limit of the input in progress; -1 without any.
int64_t request_deadline_ms(const request_clock& clock);
// The wait for more input: the idle time, or less up to the deadline.
int web_wait_ms(int idle_ms, int64_t deadline_ms, int64_t now_ms);

// What counts as one source for the per-source cap: an IPv6 address's /64
// (one host may use all of it), any other address itself.
str web_source_key(const str& address);
// Whether one more connection from a source that has open ones is served;
// the setting's value below 1 means no cap.
bool web_source_admits(int open, const str& per_address_setting);
