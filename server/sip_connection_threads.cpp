// The SIP connection threads. Every step that touches a connection finds it
// again by its key and thread number first, because the SIP stack or
// another thread may have removed it while srv_run_mutex was released; a
// thread never serves or erases a record that another thread owns.
#include "server/sip_connection_threads.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <set>

#include "bus/bus.h"
#include "bus/trunk_status_messages.h"
#include "core/clock.h"
#include "core/constant_strings.h"
#include "core/log_helpers.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "net/interfaces.h"
#include "net/poll_set.h"
#include "registrar/trunks.h"
#include "server/process_start.h"
#include "server/threads.h"
#include "settings/settings_registry.h"
#include "sip/sip_connection.h"
#include "sip/sip_stream.h"
#include "sip/sip_tunnel.h"
#include "sip/stream_admission.h"

namespace {

constexpr int max_buffer = 65536;

// Accepted connections that have not sent a SIP message yet, by thread
// number, so the oldest comes first; and those of them shut down to make
// room, whose threads have not ended yet.
std::set<int> opening;
std::set<int> making_room;

int threads_in_service() { return static_cast<int>(sip_threads.size() - making_room.size()); }

void forget_opening(int number) {
    opening.erase(number);
    making_room.erase(number);
}

// Lines that a flood would repeat for every connection: one a second at
// the given level, the rest only when debugging.
int flood_level(rtimestamp& last_logged, int level) {
    rtimestamp now = rtimestamp::current();
    if (last_logged.is_set() && now.ms_since(last_logged) < 1000) return level_trace;
    last_logged = now;
    return level;
}

rtimestamp last_room_logged;
rtimestamp last_deadline_logged;

// The record of the key while it is still the thread's own.
sip_connection* own_connection(const str& key, int number) {
    auto found = sip_connections.find(key);
    if (found == sip_connections.end() || found->second.thread_number != number) return nullptr;
    return &found->second;
}

void* sip_tcp_thread_func(void* argument) {
    pthread_setname_np(pthread_self(), "sip-connection");
    int number = static_cast<int>(reinterpret_cast<intptr_t>(argument));
    srv_run_mutex.lock("sip_tcp_thread_func", __LINE__);
    srv_run_mutex.must_own("sip_tcp_thread_func", __LINE__);
    auto entry = sip_threads.find(number);
    if (entry == sip_threads.end()) {
        log_line(log_sip, level_warning, "SIP thread %d not found", number);
        forget_opening(number);
        srv_run_mutex.unlock("sip_tcp_thread_func", __LINE__);
        return nullptr;
    }
    str key = entry->second;
    // A change of the tunnel peers applies from the next connection on.
    set_tunnel_peers(ctrl_read_registry(setting::tunnel_peers));
    if (sip_connection* c = own_connection(key, number)) {
        c->connection.set_tos(ctrl_read_registry(setting::tos_sip));
        c->connection.set_abortive_close();
        sip_tcp_loop(key, number);
    }
    if (sip_connection* c = own_connection(key, number)) {
        remove_connection_registrations(c->registration_keys);
        if (own_connection(key, number)) sip_connections.erase(key);
    }
    srv_run_mutex.must_own("sip_tcp_thread_func", __LINE__);
    log_line(log_sip, level_trace, "Release SIP thread %d", number);
    sip_threads.erase(number);
    forget_opening(number);
    srv_run_mutex.unlock("sip_tcp_thread_func", __LINE__);
    return nullptr;
}

void thread_failed(int number, int error) {
    log_line(log_general, level_always, "PBX failed to create thread, error %d, current threads %d", error,
             static_cast<int>(sip_threads.size()));
    forget_sip_thread(number);
    forget_opening(number);
}

void report_rejected_certificate(sip_connection& c) {
    post_report_rejected_certificate(c.tls_state.rejected_subject, str(c.tls_state.client ? "rs" : "rc"),
                                     c.tls_state.rejected_certificate);
    c.tls_state.rejected_certificate.clear();
}

stream_accept_times accept_times;
rtimestamp last_refusal_logged;

// Whether the connection's address is within its bounds; counts it when it is.
bool admitted(tcp_connection& accepted) {
    ip_port remote = accepted.get_remote_address();
    int open = sip_connections_from(remote.address);
    int open_limit = ctrl_read_registry(setting::sip_connections_per_address).to_int();
    rtimestamp now = rtimestamp::current();
    stream_admission verdict = admit_stream_connection(accept_times, remote.address, open, open_limit,
                                                       stream_accepts_per_address_per_second, now.value / 1000000);
    if (verdict == stream_admission::accept) return true;
    int level = flood_level(last_refusal_logged, level_info);
    str from = remote.to_text();
    if (verdict == stream_admission::too_many_open)
        log_line(log_sip, level, "SIP connection from %s refused: %d connections open from that address", &from, open);
    else
        log_line(log_sip, level, "SIP connection from %s refused: %d connections from that address within a second",
                 &from, stream_accepts_per_address_per_second);
    return false;
}

// Shuts the oldest connection that has sent no SIP message yet down; its
// thread wakes at the end of stream and ends. False when there is none.
bool make_room() {
    while (!opening.empty()) {
        int number = *opening.begin();
        opening.erase(opening.begin());
        auto entry = sip_threads.find(number);
        if (entry == sip_threads.end()) continue;
        sip_connection* c = own_connection(entry->second, number);
        if (!c) continue;
        log_line(log_sip, flood_level(last_room_logged, level_info),
                 "Closing SIP connection %d from %s, which has sent no SIP message yet, to make room for a new one",
                 number, &entry->second);
        c->connection.shut_down();
        making_room.insert(number);
        return true;
    }
    return false;
}

bool handshake_pending(const sip_connection& c) { return c.tls_on && !c.tls_state.handshake_finished; }

}  // namespace

bool sip_accept_room() {
    srv_run_mutex.must_own("sip_accept_room", __LINE__);
    if (threads_in_service() < max_sip_threads) return true;
    // Connections being shut down still have their threads: bound them too.
    return !opening.empty() && static_cast<int>(making_room.size()) < max_sip_threads;
}

int sip_thread_size() {
    srv_run_mutex.lock("sip_thread_size", __LINE__);
    int n = static_cast<int>(sip_threads.size());
    srv_run_mutex.unlock("sip_thread_size", __LINE__);
    return n;
}

void remove_connection_registrations(std::list<str> keys) {
    for (const str& key : keys) {
        log_line(log_register, level_event, "Registration %s closed connection, removing it", &key);
        remove_registration(key);
    }
}

void fork_sip_tcp(const tcp_tls_socket& listener) {
    tcp_connection accepted = tcp_connection::accept(listener);
    // Nothing was pending, or the access list refused the peer: no thread.
    if (accepted.get_socket() < 0) return;
    str key = accepted.get_remote_address().to_text();
    srv_run_mutex.must_own("fork_sip_tcp", __LINE__);
    if (sip_connections.count(key)) {
        // The key's record already has a thread; a second thread on it
        // would read one socket from two places. The newcomer is closed.
        log_line(log_sip, level_info, "SIP connection from %s already exists, closing the new one", &key);
        return;
    }
    if (!admitted(accepted)) {
        // Reset at once: a refused peer leaves nothing behind here.
        accepted.set_abortive_close();
        return;
    }
    if (threads_in_service() >= max_sip_threads && !make_room()) {
        log_line(log_sip, level_trace, "SIP connection from %s closed: no thread is free", &key);
        accepted.set_abortive_close();
        return;
    }
    int number = enter_sip_connection(key, accepted, 1, listener.tls != 0).thread_number;
    opening.insert(number);
    run_sip_connection(number);
}

void run_sip_connection(int number) {
    srv_run_mutex.unlock("run_sip_connection", __LINE__);
    int error = 0;
    bool started =
        start_connection_thread(sip_tcp_thread_func, reinterpret_cast<void*>(static_cast<intptr_t>(number)), error);
    srv_run_mutex.lock("run_sip_connection", __LINE__);
    if (!started) thread_failed(number, error);
}

bool start_sip_connection(int number) {
    srv_run_mutex.must_own("start_sip_connection", __LINE__);
    int error = 0;
    if (start_connection_thread(sip_tcp_thread_func, reinterpret_cast<void*>(static_cast<intptr_t>(number)), error))
        return true;
    thread_failed(number, error);
    return false;
}

void sip_tcp_loop(const str& key, int number) {
    srv_run_mutex.must_own("sip_tcp_loop", __LINE__);
    // The activity time the connection starts with: once a SIP message
    // renews it, the connection no longer counts as opening.
    rtimestamp started = rtimestamp::current();
    if (sip_connection* c = own_connection(key, number)) {
        c->last_activity = started;
        if (c->tls_on) c->tls_state.set_log_prefix(str("SIP ") + key);
    }
    poll_set set;
    for (;;) {
        srv_run_mutex.must_own("sip_tcp_loop", __LINE__);
        sip_connection* c = own_connection(key, number);
        if (!c) return;
        if (c->tls_on && c->tls_state.closed) return;
        int fd = c->connection.get_socket();
        if (!fd_in_range(fd)) return;
        set.clear();
        set.add(fd, true, c->connection.has_pending_output());
        int idle = c->idle_timeout;
        int wait_ms = sip_connection_wait_seconds(*c) * 1000;
        rtimestamp wait_start = rtimestamp::current();
        // A handshake gets no longer than its deadline, whatever the idle time.
        bool shortened = false;
        if (handshake_pending(*c)) {
            int left = std::max(1, sip_handshake_deadline_ms - wait_start.ms_since(started));
            if (left < wait_ms) {
                wait_ms = left;
                shortened = true;
            }
        }

        srv_run_mutex.unlock("sip_tcp_loop", __LINE__);
        int ready = set.wait(wait_ms);
        srv_run_mutex.lock("sip_tcp_loop", __LINE__);
        srv_run_mutex.must_own("sip_tcp_loop", __LINE__);

        if (ready < 0) return;
        c = own_connection(key, number);
        if (!c) return;
        // Shut down to make room for a newer connection: nothing more to do.
        if (making_room.count(number)) return;
        if (handshake_pending(*c) && rtimestamp::current().ms_since(started) >= sip_handshake_deadline_ms) {
            log_line(log_sip, flood_level(last_deadline_logged, level_info),
                     "SIP TLS handshake on %s not done within %d ms, closing connection", &key,
                     sip_handshake_deadline_ms);
            return;
        }
        if (ready == 0) {
            // An interrupted wait comes back early; only a full wait counts.
            if (rtimestamp::current().ms_since(wait_start) < wait_ms) continue;
            if (shortened || c->idle_timeout > idle) continue;
            log_line(log_sip, level_detail, "SIP TCP/TLS timeout on %s, closing connection", &key);
            if (c->tls_on) {
                c->tls_state.send_alert(1, 0);
                sip_connection_send(*c, str());
            }
            return;
        }
        if (!set.readable(fd)) {
            if (set.writable(fd)) c->connection.send(str());
            continue;
        }
        str data = c->connection.receive();
        if (data.empty()) {
            remove_connection_registrations(c->registration_keys);
            c = own_connection(key, number);
            if (c && c->connection.has_pending_output()) {
                log_line(log_sip, level_event, "Connection refused on %s", &key);
                str transport = c->tls_on ? c_tls : c_tcp;
                ip_port remote = c->connection.get_remote_address();
                // The packets move on to their next targets, which may be
                // this very address again: the dead record must be gone
                // first, so that a new connection is opened for them.
                sip_connections.erase(key);
                on_connection_refused(transport, remote);
            }
            return;
        }
        if (c->tls_on) {
            data = c->tls_state.receive(data);
            sip_connection_send(*c, str());
            if (c->tls_state.has_rejected_certificate()) report_rejected_certificate(*c);
        }
        if (!sip_stream_receive(*c, data)) return;
        c = own_connection(key, number);
        if (!c) return;
        if (!(c->last_activity == started)) opening.erase(number);
        if (c->receive_buffer.length() > max_buffer) {
            log_line(log_sip, level_info, str("Received too long packet"));
            return;
        }
        if (sip_connection_stale(*c, rtimestamp::current())) {
            log_line(log_sip, level_info, str("SIP transport layer timeout"));
            return;
        }
    }
}
