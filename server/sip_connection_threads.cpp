// The SIP connection threads. Every step that touches a connection finds it
// again by its key first, because the SIP stack or another thread may have
// removed it while srv_run_mutex was released.
#include "server/sip_connection_threads.h"

#include <pthread.h>

#include <cerrno>
#include <cstdint>

#include "bus/bus.h"
#include "core/clock.h"
#include "core/constant_strings.h"
#include "core/str_format.h"
#include "db/settings_registry.h"
#include "net/poll_set.h"
#include "registrar/trunks.h"
#include "server/log_helpers.h"
#include "server/process_start.h"
#include "server/side_locks.h"
#include "server/threads.h"
#include "sip/sip_connection.h"
#include "sip/sip_stream.h"

std::map<int, str> sip_threads;
int sip_thread_number = 0;
int max_sip_threads = 100;

namespace {

constexpr int min_wait_seconds = 8;
constexpr int max_buffer = 65536;

sip_connection* find_connection(const str& key) {
    auto found = sip_connections.find(key);
    return found == sip_connections.end() ? nullptr : &found->second;
}

str peer_text(sip_connection& c) { return c.connection.get_remote_address().to_text(); }

void* sip_tcp_thread_func(void* argument) {
    pthread_setname_np(pthread_self(), "sip-connection");
    int number = static_cast<int>(reinterpret_cast<intptr_t>(argument));
    srv_run_mutex.lock("sip_tcp_thread_func", __LINE__);
    srv_run_mutex.must_own("sip_tcp_thread_func", __LINE__);
    auto entry = sip_threads.find(number);
    if (entry == sip_threads.end()) {
        log_line(log_sip, 2, str_format("SIP thread %d not found", number));
        srv_run_mutex.unlock("sip_tcp_thread_func", __LINE__);
        return nullptr;
    }
    str key = entry->second;
    if (sip_connection* c = find_connection(key)) {
        c->connection.set_tos(ctrl_read_registry(setting::tos_sip));
        c->connection.set_abortive_close();
        c->key = key;
        sip_tcp_loop(key);
    }
    if (sip_connection* c = find_connection(key)) remove_connection_registrations(c->registration_keys);
    srv_run_mutex.must_own("sip_tcp_thread_func", __LINE__);
    sip_connections.erase(key);
    log_line(log_sip, 8, str_format("Release SIP thread %d", number));
    sip_threads.erase(number);
    srv_run_mutex.unlock("sip_tcp_thread_func", __LINE__);
    return nullptr;
}

}  // namespace

void remove_connection_registrations(std::list<str> keys) {
    for (const str& key : keys) {
        log_line(log_register, 5, str_format("Registration %s closed connection, removing it", &key));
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
        log_line(log_sip, 4, str_format("SIP connection from %s already exists, closing the new one", &key));
        return;
    }
    int number = ++sip_thread_number;
    sip_threads[number] = key;
    log_line(log_sip, 8, str_format("Received SIP connection %d from %s", number, &key));
    if (static_cast<int>(sip_threads.size()) >= max_sip_threads)
        log_line(log_sip, 3,
                 str_format("Current number of SIP threads %d has reached maximum %d, further connections will "
                            "not be accepted",
                            static_cast<int>(sip_threads.size()), max_sip_threads));
    sip_connection& c = sip_connections[key];
    c.connection = accepted;
    c.sip_traffic = true;
    c.key = key;
    c.tls_on = listener.tls != 0;
    c.accepted = 1;
    run_sip_connection(number);
}

void run_sip_connection(int number) {
    srv_run_mutex.unlock("run_sip_connection", __LINE__);
    int error = 0;
    bool started = start_connection_thread(sip_tcp_thread_func, reinterpret_cast<void*>(static_cast<intptr_t>(number)),
                                           error);
    srv_run_mutex.lock("run_sip_connection", __LINE__);
    if (started) return;
    log_line(log_general, 0,
             str_format("PBX failed to create thread, error %d, current threads %d", error,
                        static_cast<int>(sip_threads.size())));
    // Without a thread nobody would ever read or close the connection.
    auto entry = sip_threads.find(number);
    if (entry == sip_threads.end()) return;
    sip_connections.erase(entry->second);
    sip_threads.erase(entry);
}

void sip_tcp_loop(const str& key) {
    srv_run_mutex.must_own("sip_tcp_loop", __LINE__);
    if (sip_connection* c = find_connection(key)) {
        c->last_activity.now();
        if (c->tls_on) c->tls_state.set_log_prefix(str("SIP ") + peer_text(*c));
    }
    poll_set set;
    for (;;) {
        srv_run_mutex.must_own("sip_tcp_loop", __LINE__);
        sip_connection* c = find_connection(key);
        if (!c) return;
        if (c->tls_on && c->tls_state.closed) return;
        int fd = c->connection.get_socket();
        if (!fd_in_range(fd)) return;
        set.clear();
        set.add(fd, true, c->connection.has_pending_output());
        int idle = c->idle_timeout;
        int wait_ms = (idle > min_wait_seconds ? idle : min_wait_seconds) * 1000;
        rtimestamp wait_start = rtimestamp::current();

        srv_run_mutex.unlock("sip_tcp_loop", __LINE__);
        int ready = set.wait(wait_ms);
        srv_run_mutex.lock("sip_tcp_loop", __LINE__);
        srv_run_mutex.must_own("sip_tcp_loop", __LINE__);

        if (ready < 0) return;
        c = find_connection(key);
        if (!c) return;
        if (ready == 0) {
            // An interrupted wait comes back early; only a full wait counts.
            if (rtimestamp::current().ms_since(wait_start) < wait_ms) continue;
            if (c->idle_timeout > idle) continue;
            log_line(log_sip, 6, str_format("SIP TCP/TLS timeout on %s, closing connection", &key));
            if (c->tls_on) c->tls_state.send_alert(1, 0);
            return;
        }
        if (!set.readable(fd)) {
            if (set.writable(fd)) c->connection.send(str());
            continue;
        }
        str data = c->connection.receive();
        if (data.empty()) {
            remove_connection_registrations(c->registration_keys);
            c = find_connection(key);
            if (c && c->connection.has_pending_output()) {
                str peer = peer_text(*c);
                log_line(log_sip, 5, str_format("Connection refused on %s", &peer));
                on_connection_refused(c->tls_on ? c_tls : c_tcp, c->connection.get_remote_address());
            }
            return;
        }
        if (c->tls_on) {
            data = c->tls_state.receive(data);
            c = find_connection(key);
            if (!c) return;
            str out = c->tls_state.send(str());
            if (!out.empty()) c->connection.send(out);
            if (!c->tls_state.rejected_certificate.empty()) {
                post_report_rejected_certificate(c->tls_state.rejected_subject, str(c->tls_state.client ? "rs" : "rc"),
                                                 c->tls_state.rejected_certificate);
                c->tls_state.rejected_certificate.clear();
            }
        }
        c = find_connection(key);
        if (!c) return;
        sip_connection_input(*c, data);
        c = find_connection(key);
        if (!c) return;
        if (c->buffer.length() > max_buffer) {
            log_line(log_sip, 4, str("Received too long packet"));
            return;
        }
        if (rtimestamp::current().seconds_since(c->last_activity) > c->idle_timeout) {
            log_line(log_sip, 4, str("SIP transport layer timeout"));
            return;
        }
    }
}
