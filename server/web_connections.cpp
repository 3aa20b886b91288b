// The web connection threads. Each holds ctrl_run_mutex for all its work
// and destroys its connection record before it releases the lock, because
// the record's destruction changes tables other control-side threads read.
#include "server/web_connections.h"

#include <pthread.h>

#include "core/log_helpers.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "net/interfaces.h"
#include "net/ip_port.h"
#include "net/poll_set.h"
#include "server/process_start.h"
#include "server/threads.h"
#include "settings/settings_registry.h"
#include "web/server/http_connection.h"

std::atomic<int> http_threads_running{0};
int http_threads_max = 50;
semaphore http_thread_started;

namespace {

constexpr int idle_seconds = 30;

// The loop over one accepted connection; returns when it is finished.
void serve(http_connection& c) {
    str csta_session;
    int idle = idle_seconds;
    bool poll = false;
    poll_set set;
    for (;;) {
        int fd = c.connection.get_socket();
        if (!fd_in_range(fd)) return;
        set.clear();
        set.add(fd, true, c.connection.has_pending_output());
        int timeout_ms = poll ? 0 : idle * 1000;
        ctrl_run_mutex.unlock("http_thread_func", __LINE__);
        int ready = set.wait(timeout_ms);
        ctrl_run_mutex.lock("http_thread_func", __LINE__);
        // A failed wait cannot tell whether the connection is alive: end it.
        if (ready <= 0) return;
        if (set.readable(fd)) {
            str data = c.connection.receive();
            if (data.empty()) {
                str peer = ip_adr_to_text(c.connection.get_remote_address().address, true);
                log_line(log_webserver, 9, "Remote site %s closed the connection", &peer);
                return;
            }
            on_input(c, data, csta_session, poll, fd);
            if (c.kind == 2) {
                int nat = ctrl_read_registry(setting::nat_tcp).to_int();
                if (nat > 0) idle = nat;
            }
            if (c.request.length() > c.request_limit && raise_limit_for_admin_session(c)) {
                str peer = ip_adr_to_text(c.connection.get_remote_address().address, true);
                log_line(log_webserver, 4, "Received too long packet from %s", &peer);
                return;
            }
        }
        if (set.writable(fd)) c.connection.send(str());
        while (!c.connection.has_pending_output()) {
            str chunk = read_download_chunk(c);
            if (chunk.empty()) break;
            c.connection.send(chunk);
        }
        if (c.close && !c.connection.has_pending_output()) {
            log_line(log_webserver, 9, str("Closing HTTP connection"));
            return;
        }
    }
}

void* http_thread_func(void* argument) {
    pthread_setname_np(pthread_self(), "http-connection");
    tcp_tls_socket* listener = static_cast<tcp_tls_socket*>(argument);
    ctrl_run_mutex.lock("http_thread_func", __LINE__);
    {
        http_connection c(*listener);
        c.tls_flag = listener->tls != 0;
        c.kind = listener->kind;
        c.tls_state.session_resumption = true;
        if (c.tls_flag) c.tls_state.request_client_certificate = true;
        delete listener;
        http_thread_started.signal();
        if (c.tls_flag) c.tls_state.set_log_prefix(str("HTTP ") + c.connection.get_remote_address().to_text());
        serve(c);
        close_download_file(c);
        http_threads_running--;
    }
    ctrl_run_mutex.unlock("http_thread_func", __LINE__);
    return nullptr;
}

}  // namespace

void fork_http(const tcp_tls_socket& listener) {
    int running = ++http_threads_running;
    if (running >= http_threads_max)
        log_line(log_webserver, 3,
                 "Current number of HTTP threads %d has reached maximum %d, further connections will not be accepted",
                 running, http_threads_max);
    tcp_tls_socket* argument = new tcp_tls_socket(listener);
    ctrl_run_mutex.unlock("fork_http", __LINE__);
    int error = 0;
    bool started = start_connection_thread(http_thread_func, argument, error);
    if (started) http_thread_started.wait();
    ctrl_run_mutex.lock("fork_http", __LINE__);
    if (started) return;
    log_line(log_general, 0, "PBX failed to create thread, error %d, current threads %d", error,
             http_threads_running.load());
    // No thread will serve the pending connection: take it off the listen
    // queue and close it, and count the thread as never started.
    tcp_connection dropped = tcp_connection::accept(*argument);
    delete argument;
    http_threads_running--;
}

int http_thread_count() { return http_threads_running.load(); }
