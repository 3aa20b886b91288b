// The web connection threads. Each holds ctrl_run_mutex for all its work
// but the waits and the answers of current public files, and destroys its
// connection record before it releases the lock, because the record's
// destruction changes tables other control-side threads read.
#include "server/web_connections.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <list>
#include <map>

#include "core/clock.h"
#include "core/log_helpers.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "net/interfaces.h"
#include "net/ip_port.h"
#include "net/poll_set.h"
#include "net/text_framing.h"
#include "presence/csta_events.h"
#include "presence/csta_sessions.h"
#include "presence/notification_sessions.h"
#include "server/process_start.h"
#include "server/threads.h"
#include "settings/settings_registry.h"
#include "web/server/http_connection.h"

std::atomic<int> http_threads_running{0};
int http_threads_max = 50;
int keep_alive_linger_ms = -1;
semaphore http_thread_started;

namespace {

constexpr int idle_seconds = 30;

int64_t now_ms() { return rtimestamp::current().value / 1000000; }

str peer_text(const http_connection& c) { return ip_adr_to_text(c.connection.get_remote_address().address, true); }

// The input in progress has run out of time: an HTTP client that is owed
// nothing else is told so before the connection ends.
void end_late_request(http_connection& c, const request_clock& clock) {
    str peer = peer_text(c);
    if (clock.head_done_ms >= 0)
        log_line(log_webserver, level_event,
                 "Closing connection from %s: request body of %d bytes not complete within %d s", &peer,
                 static_cast<int>(clock.body_length),
                 static_cast<int>((request_deadline_ms(clock) - clock.head_done_ms) / 1000));
    else
        log_line(log_webserver, level_event, "Closing connection from %s: request not complete within %d s", &peer,
                 request_head_ms / 1000);
    bool answerable = c.kind == stream_kind::http && !c.close && !c.connection.has_pending_output() &&
                      (!c.tls_flag || c.tls_state.handshake_finished);
    if (answerable) answer_request_timeout(c);
}

// Whether the connection may go back to the main loop's kept connections
// when it has been idle for a while: an HTTP connection that owes nothing
// and holds nothing of its own (a request in progress, a download, a
// pushed page) is no different from a new one. A TLS connection goes back
// with its session only when that holds nothing either (the handshake
// done, no record or part of one buffered either way): bytes the session
// kept would be in no socket the main loop's poll could see.
bool may_go_back(const http_connection& c, const request_clock& clock) {
    return keep_alive_linger_ms >= 0 && c.kind == stream_kind::http && (!c.tls_flag || c.tls_state.holds_nothing()) &&
           !c.close && c.request.empty() && !c.connection.has_pending_output() && c.download_file < 0 &&
           c.stream_boundary.empty() && request_deadline_ms(clock) < 0;
}

// Whether the connection holds only the beginning of a request head and
// goes back to the main loop at once, with those bytes, to wait there for
// the rest without a thread: an HTTP connection that owes nothing, over TLS
// one whose session holds nothing but that opened part of the head.
bool waits_for_head(const http_connection& c, const request_clock& clock) {
    return keep_alive_linger_ms >= 0 && c.kind == stream_kind::http && (!c.tls_flag || c.tls_state.holds_nothing()) &&
           !c.close && !c.request.empty() && clock.head_done_ms < 0 && header_block_end(c.request) == 0 &&
           !c.connection.has_pending_output() && c.download_file < 0 && c.stream_boundary.empty();
}

// A connection thread's reads that wait: the socket is made blocking, with
// a receive timeout, the first time (its writes never wait all the same:
// they pass MSG_DONTWAIT, and the main loop's reads do too).
struct blocking_reader {
    bool blocking = false;
    int timeout_ms = -1;  // the receive timeout set on the socket
};

// Waits up to ms (above 0) for input and reads it, in one call. 1 with the
// bytes, or with none at the end of the stream or on a failure; 0 when the
// time passed (or a signal came) first.
int receive_within(int fd, int ms, blocking_reader& reader, str& data) {
    if (!reader.blocking) {
        int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) return 1;
        reader.blocking = true;
    }
    if (reader.timeout_ms != ms) {
        timeval limit{ms / 1000, static_cast<suseconds_t>(ms % 1000) * 1000};
        if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) < 0) return 1;
        reader.timeout_ms = ms;
    }
    char buffer[32768];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
        data = str(buffer, static_cast<int>(n));
        return 1;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
    return 1;
}

// The loop over one accepted connection; returns when it is finished, true
// when the connection is not finished but idle, or waits for the rest of a
// request head, and goes back to the main loop (idle_since: when it last
// received something; clock: the input in progress). carried: the bytes
// the main loop read before it started the thread, handled first;
// opened_request: the input holds a request the main loop took out of the
// connection's TLS session, which is handled first under the lock.
bool serve(http_connection& c, int64_t& idle_since, request_clock& clock, str carried, bool opened_request) {
    str csta_session;
    // A CTI client's application session ends with its connection, so that
    // no event of it reaches a later connection on the same socket number.
    struct session_end {
        str& id;
        ~session_end() { csta_connection_closed(id); }
    } ender{csta_session};
    // The CSTA events of a CTI connection wait in its queue until this
    // thread writes them (through TLS where the connection speaks it); the
    // control side wakes it through the eventfd when it queues one.
    struct event_queue {
        int serial;
        int fd = -1;
        ~event_queue() {
            csta_close_outbox(serial);
            if (fd >= 0) close(fd);
        }
    } events{c.serial};
    int idle = idle_seconds;
    bool poll = false;
    poll_set set;
    // Requests for current public files are answered without the lock
    // (take_input_unlocked); the loop then waits for the next one without
    // taking it, and takes it again for anything else.
    bool locked = true;
    blocking_reader reader;
    if (carried.empty()) idle_since = now_ms();
    for (;;) {
        int fd = c.connection.get_socket();
        int64_t deadline = request_deadline_ms(clock);
        int64_t now = now_ms();
        bool late = deadline >= 0 && now >= deadline;
        if (!locked && (!fd_in_range(fd) || late)) {
            ctrl_run_mutex.lock("http_thread_func", __LINE__);
            locked = true;
        }
        if (!fd_in_range(fd)) return false;
        if (late) {
            end_late_request(c, clock);
            return false;
        }
        set.clear();
        set.add(fd, true, c.connection.has_pending_output());
        if (c.kind == stream_kind::csta && events.fd < 0) {
            events.fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
            if (events.fd >= 0) csta_open_outbox(c.serial, events.fd);
        }
        if (events.fd >= 0) set.add_read(events.fd);
        int wait = web_wait_ms(idle * 1000, deadline, now);
        bool until_deadline = wait < idle * 1000;
        int timeout_ms = poll ? 0 : wait;
        bool lingering = !poll && may_go_back(c, clock) && keep_alive_linger_ms < timeout_ms;
        if (lingering) timeout_ms = keep_alive_linger_ms;
        // A CSTA connection's handle is shared with the control side's event
        // senders; every other kind's socket is this thread's alone, so it
        // is read before the lock is taken again.
        bool read_unlocked = c.kind != stream_kind::csta;
        if (locked) ctrl_run_mutex.unlock("http_thread_func", __LINE__);
        locked = false;
        // What the main loop read comes first, as if just received; and so
        // does a whole request that it opened and left for the lock.
        bool handed = !carried.empty() || opened_request;
        opened_request = false;
        // With nothing to write and nothing else to watch, the wait and the
        // read are one call.
        bool one_call =
            !handed && read_unlocked && timeout_ms > 0 && events.fd < 0 && !c.connection.has_pending_output();
        int ready = 0;
        bool arrived = false;
        str data;
        if (handed) {
            ready = 1;
            arrived = true;
            data = carried;
            carried = str();
        } else if (one_call) {
            ready = receive_within(fd, timeout_ms, reader, data);
            arrived = ready > 0;
        } else {
            ready = set.wait(timeout_ms);
            arrived = ready > 0 && set.readable(fd);
            if (read_unlocked && arrived) data = c.connection.receive();
        }
        if (!data.empty() && !handed) idle_since = now_ms();
        int handled = c.requests_handled;
        bool taken = !data.empty() && take_input_unlocked(c, data);
        // A TLS handshake's records say nothing of the stream kind yet.
        bool plain_stream = c.kind == stream_kind::http || (c.kind == stream_kind::undecided && c.tls_flag);
        if (taken && c.request.empty() && plain_stream && !c.close && !c.connection.has_pending_output()) {
            // All of it answered, and nothing is owed: wait again. A public
            // file's connection goes back at once: the main loop answers the
            // files it asks for next, without a thread.
            bool answered = c.requests_handled != handled;
            request_clock_input(clock, now_ms(), answered, c.request, true, c.request_limit);
            poll = false;
            if (answered && may_go_back(c, clock)) {
                ctrl_run_mutex.lock("http_thread_func", __LINE__);
                return true;
            }
            continue;
        }

        ctrl_run_mutex.lock("http_thread_func", __LINE__);
        locked = true;
        if (ready == 0 && lingering) return true;
        if (ready == 0 && !poll && until_deadline) {
            end_late_request(c, clock);
            return false;
        }
        // A failed wait cannot tell whether the connection is alive: end it.
        if (ready <= 0) return false;
        if (arrived) {
            if (!read_unlocked) data = c.connection.receive();
            if (data.empty() && !handed) {
                str peer = peer_text(c);
                log_line(log_webserver, level_packet, "Remote site %s closed the connection", &peer);
                return false;
            }
            // Bytes the unlocked answers took are in the input already.
            on_input(c, taken ? str() : data, csta_session, poll, fd);
            request_clock_input(clock, now_ms(), c.requests_handled != handled, c.request, c.kind == stream_kind::http,
                                c.request_limit);
            if (c.kind == stream_kind::csta) {
                int nat = ctrl_read_registry(setting::nat_tcp).to_int();
                if (nat > 0) idle = nat;
            }
            if (c.request.length() > c.request_limit && raise_limit_for_admin_session(c)) {
                str peer = peer_text(c);
                log_line(log_webserver, level_info, "Received too long packet from %s", &peer);
                return false;
            }
            if (waits_for_head(c, clock)) return true;
        }
        if (c.kind == stream_kind::csta) {
            uint64_t woken = 0;
            if (events.fd >= 0 && set.readable(events.fd) && read(events.fd, &woken, sizeof woken) < 0) woken = 0;
            bool overflowed = false;
            str frames = csta_take_events(c.serial, overflowed);
            if (overflowed) {
                str peer = peer_text(c);
                log_line(log_webserver, level_info, "Closing connection from %s: it does not read its CSTA events",
                         &peer);
                return false;
            }
            if (!frames.empty()) send(c, frames);
        }
        if (set.writable(fd)) c.connection.send(str());
        while (!c.connection.has_pending_output()) {
            str chunk = read_download_chunk(c);
            if (chunk.empty()) break;
            send(c, chunk);
        }
        if (c.close && !c.connection.has_pending_output()) {
            log_line(log_webserver, level_packet, str("Closing HTTP connection"));
            return false;
        }
    }
}

// Open connections by source (web_source_key) and listener kind, under
// ctrl_run_mutex: each protocol has its own share, so that one address's
// idle directory or CTI connections do not shut it out of the web pages.
std::map<str, int> open_by_source;

// False when the connection's source already has as many open connections
// as the setting allows; otherwise counts it.
bool take_source_slot(const tcp_connection& c, const str& source) {
    int& open = open_by_source[source];
    if (!web_source_admits(open, ctrl_read_registry(setting::web_connections_per_address))) {
        str peer = ip_adr_to_text(c.get_remote_address().address, true);
        log_line(log_webserver, level_info, "Closing connection from %s at once: %d connections from there are open",
                 &peer, open);
        if (open == 0) open_by_source.erase(source);
        return false;
    }
    open++;
    return true;
}

void release_source_slot(const str& source) {
    auto entry = open_by_source.find(source);
    if (entry != open_by_source.end() && --entry->second <= 0) open_by_source.erase(entry);
}

// What the main loop hands a new connection thread: the connection it
// accepted, its listener's TLS flag and kind, the source it counts under,
// the TLS session of a connection given back (fresh for a new one), and
// the bytes the main loop read with the time of the first of them, and the
// part of a head a TLS session given back had opened.
struct thread_start {
    tcp_connection connection;
    bool tls;
    stream_kind kind;
    str source;
    ::tls tls_state;
    str input;
    int64_t first_byte_ms;
    str plain;
    bool opened_request;
    bool close;  // an answer given there asked for the end once sent
};

void keep_idle_connection(const http_connection& c, const str& source, int64_t idle_since, const request_clock& clock);
void wake_main_loop();

void* http_thread_func(void* argument) {
    pthread_setname_np(pthread_self(), "http-connection");
    thread_start* start = static_cast<thread_start*>(argument);
    ctrl_run_mutex.lock("http_thread_func", __LINE__);
    {
        http_connection c(start->connection);
        c.tls_flag = start->tls;
        c.kind = start->kind;
        // A connection given back goes on with its session where the thread
        // before left it; the flags below then change nothing.
        c.tls_state = start->tls_state;
        c.tls_state.session_resumption = true;
        if (c.tls_flag) c.tls_state.request_client_certificate = true;
        str source = start->source;
        str input = start->input;
        bool opened_request = start->opened_request;
        c.close = start->close;
        c.request = start->plain;
        request_clock clock;
        // The time limit of a head counts from its first byte, however long
        // it waited in the main loop.
        if (!input.empty() || !c.request.empty()) clock.started_ms = start->first_byte_ms;
        delete start;
        http_thread_started.signal();
        if (c.tls_flag) c.tls_state.set_log_prefix(str("HTTP ") + c.connection.get_remote_address().to_text());
        long_poll_peer = c.connection.get_socket();
        int64_t idle_since = now_ms();
        if (serve(c, idle_since, clock, input, opened_request))
            keep_idle_connection(c, source, idle_since, clock);  // its share stays taken
        else
            release_source_slot(source);
        close_download_file(c);
        long_poll_peer = -1;
        http_threads_running--;
        wake_main_loop();
    }
    ctrl_run_mutex.unlock("http_thread_func", __LINE__);
    return nullptr;
}

// A connection accepted and counted in its source's share that has no
// thread yet.
struct held_connection {
    tcp_connection connection;
    bool tls = false;
    stream_kind kind = stream_kind::undecided;
    str source;    // its share's key: source and listener kind
    str pace_key;  // its source alone: all its protocols share one pace
    int64_t since_ms = 0;
    ::tls tls_state;  // the session of a TLS connection given back
    // An idle keep-alive connection a thread gave back: it has been
    // admitted, so the pace holds it no more, and its end at the idle time
    // is not logged, as a thread ends one silently.
    bool kept_alive = false;
    // What it sent so far, read here as it arrives: a thread starts only
    // once it holds a whole request head (for other streams: their first
    // bytes; over TLS: a whole record), so that a slow sender holds nothing
    // but its socket. -1: nothing yet.
    str input;
    int64_t first_byte_ms = -1;
    // A TLS session given back with part of a head: that part, opened.
    str plain;
    // Since when that input has been enough: the wait for a thread is the
    // server's, not the client's, so its time limit does not count it.
    int64_t ready_ms = -1;
    // What the main loop answered of it left something for a thread: a
    // request that is no current public file, a session that holds part of
    // a record. Output the socket did not take at once stays here, and the
    // main loop writes it as the socket takes it.
    bool for_thread = false;
    bool close = false;  // the end once the output has gone
    bool ended = false;  // the main loop closes it: its peer ended it
};

// Accepts one pending connection of the listener. A peer the access list
// refuses, and a source that already holds its share of the connections,
// are closed at once, so that a flood of connections costs an accept each
// rather than a thread.
web_accept_result accept_one(const tcp_tls_socket& listener, held_connection& held) {
    tcp_connection accepted = tcp_connection::accept(listener);
    int error = errno;
    if (!fd_in_range(accepted.get_socket())) {
        // Refused by the access list.
        if (!accepted.get_remote_address().address.empty()) return web_accepted;
        if (listener.get_socket() < 0) return web_accept_failed;
        if (error == EAGAIN || error == EWOULDBLOCK) return web_none_pending;
        // A connection that ended before it was taken: look for the next.
        if (error == ECONNABORTED || error == EINTR || error == EPROTO) return web_accepted;
        return web_accept_failed;
    }
    str key = web_source_key(accepted.get_remote_address().address);
    str source = key + str_format("#%d", static_cast<int>(listener.kind));
    if (!take_source_slot(accepted, source)) return web_accepted;
    held.connection = accepted;
    held.tls = listener.tls != 0;
    held.kind = listener.kind;
    held.source = source;
    held.pace_key = key;
    held.since_ms = now_ms();
    return web_accepted;
}

void start_thread(held_connection& held) {
    int running = ++http_threads_running;
    // Threads waiting in a long poll do not count against the maximum.
    if (running - long_poll_waiters() >= http_threads_max)
        log_line(log_webserver, level_notice,
                 "Current number of HTTP threads %d has reached maximum %d, further connections will not be accepted",
                 running, http_threads_max);
    str source = held.source;
    int64_t first_byte_ms = held.first_byte_ms;
    if (first_byte_ms >= 0 && held.ready_ms >= 0) first_byte_ms += now_ms() - held.ready_ms;
    thread_start* argument = new thread_start{held.connection, held.tls,       held.kind,
                                              source,          held.tls_state, held.input,
                                              first_byte_ms,   held.plain,     held.for_thread && held.tls,
                                              held.close};
    held.connection = tcp_connection();
    ctrl_run_mutex.unlock("fork_http", __LINE__);
    int error = 0;
    bool started = start_connection_thread(http_thread_func, argument, error);
    if (started) http_thread_started.wait();
    ctrl_run_mutex.lock("fork_http", __LINE__);
    if (started) return;
    log_line(log_general, level_always, "PBX failed to create thread, error %d, current threads %d", error,
             http_threads_running.load());
    // No thread will serve the connection: it is closed, and the thread
    // counted as never started.
    delete argument;
    release_source_slot(source);
    http_threads_running--;
}

// Every client of the web and LDAP ports speaks first: until a connection
// sends something it waits here without a thread, so that idle connections
// neither use up the threads nor hold the pace against everybody else.
std::list<held_connection> held_connections;
// When each source's last connection got its thread, for its pace; kept
// only while the pace holds that source back.
std::map<str, int64_t> last_start_by_source;
// Wakes the main loop's wait when a thread gives a connection back, so that
// the connection is in the next set at once; -1 until the loop's first set.
int kept_wakeup = -1;

// A connection went back or a thread ended: the main loop builds its set
// again (a kept connection whose head waits for a thread may start now).
void wake_main_loop() {
    uint64_t one = 1;
    if (kept_wakeup >= 0 && write(kept_wakeup, &one, sizeof one) < 0) one = 0;
}

void keep_idle_connection(const http_connection& c, const str& source, int64_t idle_since, const request_clock& clock) {
    held_connection held;
    held.connection = c.connection;
    held.tls = c.tls_flag;
    held.tls_state = c.tls_state;
    held.kind = stream_kind::http;
    held.source = source;
    held.pace_key = web_source_key(c.connection.get_remote_address().address);
    held.since_ms = idle_since;
    held.kept_alive = true;
    // The main loop reads the socket's bytes; over TLS those are records,
    // and what the session opened of the head stays apart.
    if (c.tls_flag)
        held.plain = c.request;
    else
        held.input = c.request;
    held.first_byte_ms = c.request.empty() ? -1 : clock.started_ms;
    held_connections.push_back(held);
    wake_main_loop();
}

// The most the main loop reads of one connection before its thread starts:
// a head this long goes to a thread, which refuses it.
constexpr int held_input_limit = http_connection::initial_request_limit;

// Whether a kept connection's input is enough for a thread: a whole HTTP
// request head; a whole TLS record (a handshake's first message, or a
// record of a session given back); the first bytes of any other stream,
// which the thread tells apart.
bool held_input_ready(const held_connection& held) {
    if (held.for_thread) return true;
    const str& in = held.input;
    if (in.empty()) return false;
    if (in.length() >= held_input_limit) return true;
    if (held.tls) {
        if (in.length() < 5) return false;
        int record = (static_cast<unsigned char>(in.at(3)) << 8) | static_cast<unsigned char>(in.at(4));
        return in.length() >= 5 + record;
    }
    if (held.kind != stream_kind::undecided && held.kind != stream_kind::http) return true;
    int start = 0;
    while (start < in.length() && (in.at(start) == '\r' || in.at(start) == '\n')) start++;
    if (start == in.length()) return false;
    // As the thread tells the kinds apart: an HTTP request begins with a
    // capital letter, after blank lines or not (a CSTA frame never does).
    int first = in.at(start);
    if (first < 'A' || first > 'Z') return true;
    return header_block_end(in) > 0;
}

// Reads what has arrived on a kept connection; false when its peer closed
// it (or it failed).
bool read_arrived_input(held_connection& held) {
    int fd = held.connection.get_socket();
    char buffer[32768];
    while (held.input.length() < held_input_limit) {
        ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0) return false;
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            return false;
        }
        int64_t now = now_ms();
        if (held.first_byte_ms < 0) held.first_byte_ms = now;
        held.since_ms = now;
        held.input += str(buffer, static_cast<int>(n));
        if (n < static_cast<ssize_t>(sizeof buffer)) break;
    }
    return true;
}

// A kept connection whose head did not come within its time: an HTTP
// client is told so, as a thread tells it.
void end_late_held(const held_connection& held) {
    http_connection c(held.connection);
    c.tls_flag = held.tls;
    c.tls_state = held.tls_state;
    c.request = held.input;
    int start = message_start(c.request);
    if (!held.tls && start < c.request.length() && c.request.at(start) >= 'A' && c.request.at(start) <= 'Z')
        c.kind = stream_kind::http;
    // A TLS session given back speaks HTTP and can be told so.
    if (held.tls && held.kind == stream_kind::http) c.kind = stream_kind::http;
    request_clock clock;
    clock.started_ms = held.first_byte_ms;
    end_late_request(c, clock);
}

// A kept connection the main loop answered whose answer is not all out
// yet: it waits for its socket to take the rest, without a thread.
bool writes_here(const held_connection& held) {
    return held.kept_alive && !held.for_thread && held.connection.has_pending_output();
}

// Whether the main loop answers what arrived on a kept connection itself:
// one a thread gave back (an HTTP stream, over TLS with its handshake done)
// whose input is enough for a thread, and that has not been left for one;
// or one whose answer waits for a socket that has become writable.
bool answers_here(const held_connection& held, const poll_set& set) {
    if (writes_here(held)) return set.writable(held.connection.get_socket());
    return held.kept_alive && !held.for_thread && held_input_ready(held);
}

// Without ctrl_run_mutex, on a kept connection that no other thread can
// reach (taken out of held_connections): answers the current public files
// at the front of its input, as its thread would without the lock, and
// decides what is left: nothing but the wait for its next request (or the
// rest of a head); a thread for a request that is no such file or for
// output still to go; or the end.
void answer_held_files(held_connection& held) {
    if (held.connection.has_pending_output()) {
        // What the socket takes of the answer before; a failed write ends
        // the connection, as it ends a thread's.
        int before = held.connection.pending_output_size();
        if (!held.connection.send(str())) {
            held.ended = true;
            return;
        }
        if (held.connection.pending_output_size() != before) held.since_ms = now_ms();
        if (held.connection.has_pending_output()) return;
        if (held.close) {
            held.ended = true;
            return;
        }
        if (!held_input_ready(held)) return;
    }
    http_connection c(held.connection);
    c.tls_flag = held.tls;
    c.tls_state = held.tls_state;
    c.kind = stream_kind::http;
    if (held.tls) c.request = held.plain;
    str data = held.input;
    held.input = str();
    if (!take_input_unlocked(c, data)) {
        held.input = data;
        held.for_thread = true;
        return;
    }
    held.tls_state = c.tls_state;
    str& rest = held.tls ? held.plain : held.input;
    rest = c.request;
    int64_t now = now_ms();
    held.ready_ms = -1;
    if (c.requests_handled > 0) held.since_ms = now;
    held.first_byte_ms = rest.empty() ? -1 : held.first_byte_ms >= 0 ? held.first_byte_ms : now;
    // A session that holds part of a record needs a thread to wait for
    // the rest; output the socket did not take waits here for it.
    bool session_holds = held.tls && !c.tls_state.holds_nothing();
    bool writing = c.connection.has_pending_output();
    if (c.close && !writing && !session_holds) {
        held.ended = true;
        return;
    }
    held.close = c.close;
    held.for_thread = session_holds || (c.close && !writing) ||
                      (!rest.empty() && (c.requests_handled == 0 || header_block_end(rest) > 0));
}

}  // namespace

void fork_http(const tcp_tls_socket& listener) {
    held_connection held;
    accept_one(listener, held);
    if (fd_in_range(held.connection.get_socket())) start_thread(held);
}

web_accept_result accept_web_connection(const tcp_tls_socket& listener) {
    held_connection held;
    web_accept_result result = accept_one(listener, held);
    if (fd_in_range(held.connection.get_socket())) held_connections.push_back(held);
    return result;
}

int add_held_web_connections(poll_set& set, bool may_start, int accept_delay) {
    if (kept_wakeup < 0) kept_wakeup = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (kept_wakeup >= 0) set.add_read(kept_wakeup);
    int64_t now = now_ms();
    for (auto entry = last_start_by_source.begin(); entry != last_start_by_source.end();)
        entry = now - entry->second >= accept_delay ? last_start_by_source.erase(entry) : std::next(entry);
    int64_t wake = -1;
    auto earlier = [&wake](int64_t at) {
        if (wake < 0 || at < wake) wake = at;
    };
    for (auto held = held_connections.begin(); held != held_connections.end();) {
        bool ready = held_input_ready(*held);
        if (writes_here(*held)) {
            // A peer that takes nothing of its answer for the idle time is
            // closed, as a thread's wait for it ends; its next request is
            // read once the answer has gone.
            int64_t stalled_end = held->since_ms + idle_seconds * 1000;
            if (now >= stalled_end) {
                release_source_slot(held->source);
                held = held_connections.erase(held);
                continue;
            }
            earlier(stalled_end);
            set.add(held->connection.get_socket(), !ready, true);
            ++held;
            continue;
        }
        int64_t head_end = held->first_byte_ms + request_head_ms;
        if (!ready && held->first_byte_ms >= 0 && now >= head_end) {
            end_late_held(*held);
            release_source_slot(held->source);
            held = held_connections.erase(held);
            continue;
        }
        int64_t idle_end = held->since_ms + idle_seconds * 1000;
        if (held->first_byte_ms < 0 && now >= idle_end) {
            str peer = ip_adr_to_text(held->connection.get_remote_address().address, true);
            if (!held->kept_alive)
                log_line(log_webserver, level_packet, "Closing connection from %s: nothing received within %d s", &peer,
                         idle_seconds);
            release_source_slot(held->source);
            held = held_connections.erase(held);
            continue;
        }
        if (!ready) {
            // Read whatever arrives, thread or not: a closed peer is closed
            // here at once, and a slow sender's bytes pile up here.
            earlier(held->first_byte_ms >= 0 ? head_end : idle_end);
            set.add_read(held->connection.get_socket());
        } else {
            auto paced = held->kept_alive ? last_start_by_source.end() : last_start_by_source.find(held->pace_key);
            if (paced != last_start_by_source.end()) earlier(paced->second + accept_delay);
            // Otherwise it starts in this pass, or when a thread ends.
            else if (may_start)
                earlier(now);
        }
        ++held;
    }
    return wake < 0 ? -1 : static_cast<int>(std::max<int64_t>(wake - now, 1));
}

void start_ready_web_connections(const poll_set& set, int accept_delay) {
    uint64_t given_back = 0;
    if (kept_wakeup >= 0 && set.readable(kept_wakeup) && read(kept_wakeup, &given_back, sizeof given_back) < 0)
        given_back = 0;
    // The connections whose requests are answered here are taken out of the
    // list, so that only this thread reaches them while the lock is
    // released for the answers.
    std::list<held_connection> answering;
    for (auto held = held_connections.begin(); held != held_connections.end();) {
        if (set.readable(held->connection.get_socket()) && !read_arrived_input(*held)) {
            str peer = ip_adr_to_text(held->connection.get_remote_address().address, true);
            log_line(log_webserver, level_packet, "Remote site %s closed the connection", &peer);
            release_source_slot(held->source);
            held = held_connections.erase(held);
            continue;
        }
        auto next = std::next(held);
        if (answers_here(*held, set)) answering.splice(answering.end(), held_connections, held);
        held = next;
    }
    if (!answering.empty()) {
        ctrl_run_mutex.unlock("start_ready_web_connections", __LINE__);
        for (held_connection& held : answering) answer_held_files(held);
        ctrl_run_mutex.lock("start_ready_web_connections", __LINE__);
        for (auto held = answering.begin(); held != answering.end();) {
            if (!held->ended) {
                ++held;
                continue;
            }
            release_source_slot(held->source);
            held = answering.erase(held);
        }
        held_connections.splice(held_connections.end(), answering);
    }
    for (auto held = held_connections.begin(); held != held_connections.end();) {
        bool ready = held_input_ready(*held);
        if (ready && held->ready_ms < 0) held->ready_ms = now_ms();
        // Its source may have had a thread started in this pass already.
        bool paced = !held->kept_alive && last_start_by_source.count(held->pace_key);
        bool full = http_threads_running.load() - long_poll_waiters() >= http_threads_max;
        if (full || paced || !ready || writes_here(*held)) {
            ++held;
            continue;
        }
        if (accept_delay > 0 && !held->kept_alive) last_start_by_source[held->pace_key] = now_ms();
        held_connection starting = *held;
        held = held_connections.erase(held);
        start_thread(starting);
    }
}

int held_web_connection_count() { return static_cast<int>(held_connections.size()); }

int http_thread_count() { return http_threads_running.load(); }

void request_clock_input(request_clock& clock, int64_t now_ms, bool handled, const str& buffered, bool http,
                         int body_limit) {
    if (handled) {
        // That request is done; what came behind it begins the next one,
        // blank lines between requests excepted.
        clock = request_clock();
        if (message_start(buffered) == buffered.length()) return;
    }
    if (clock.started_ms < 0) clock.started_ms = now_ms;
    if (!http || clock.head_done_ms >= 0) return;
    str head = get_message_headers(buffered);
    if (head.empty()) return;
    clock.head_done_ms = now_ms;
    // A length the framing refuses has been answered already; the clamp
    // only keeps a limit from growing past what may come.
    int64_t length = get_header_value(head, str("Content-Length"), ':', str::lws).to_int();
    clock.body_length = std::clamp<int64_t>(length, 0, body_limit);
}

int64_t request_deadline_ms(const request_clock& clock) {
    if (clock.started_ms < 0) return -1;
    if (clock.head_done_ms < 0) return clock.started_ms + request_head_ms;
    return clock.head_done_ms + request_head_ms + clock.body_length * 1000 / request_body_min_rate;
}

int web_wait_ms(int idle_ms, int64_t deadline_ms, int64_t now_ms) {
    if (deadline_ms < 0) return idle_ms;
    return static_cast<int>(std::clamp<int64_t>(deadline_ms - now_ms, 0, idle_ms));
}

str web_source_key(const str& address) { return source_address_key(address); }

bool web_source_admits(int open, const str& per_address_setting) {
    int limit = per_address_setting.to_int();
    return limit < 1 || open < limit;
}
