// The SIP stream connection table, its counters and its send. Runs under
// srv_run_mutex; never blocks (the socket layer queues what it cannot write
// at once) and never writes plain bytes on a connection that promised TLS.
#include "sip/sip_connection.h"

#include "core/log_helpers.h"
#include "core/side_locks.h"

std::map<str, sip_connection> sip_connections;
std::map<int, str> sip_threads;
int sip_thread_number = 0;
int max_sip_threads = 100;
int sip_connection_counter::objects = 0;

namespace {

constexpr int min_wait_seconds = 8;
// A wait is given to poll in milliseconds: keep it inside an int.
constexpr int max_wait_seconds = 2000000;

rtimestamp last_maximum_logged;

}  // namespace

int sip_connection_objects() { return sip_connection_counter::objects; }

void sip_connection_send(sip_connection& connection, const str& bytes) {
    if (!connection.tls_on) {
        connection.connection.send(bytes);
        return;
    }
    // The engine holds application data until its handshake is done; what
    // it gives back is records only, never the plain bytes.
    str records = connection.tls_state.send(bytes);
    if (!records.empty()) connection.connection.send(records);
}

int sip_connection_wait_seconds(const sip_connection& connection) {
    if (connection.idle_timeout > max_wait_seconds) return max_wait_seconds;
    return connection.idle_timeout > min_wait_seconds ? connection.idle_timeout : min_wait_seconds;
}

bool sip_connection_stale(const sip_connection& connection, const rtimestamp& now) {
    return now.seconds_since(connection.last_activity) > connection.idle_timeout;
}

bool sip_connection_kept_alive(const sip_connection& connection) {
    return connection.accepted == 0 || connection.carries_session || !connection.registration_keys.empty();
}

int sip_connections_from(const str& address) {
    int n = 0;
    for (const auto& entry : sip_connections)
        if (entry.second.accepted == 1 && entry.second.connection.get_remote_address().address == address) n++;
    return n;
}

int enter_sip_thread(const str& key) {
    srv_run_mutex.must_own("enter_sip_thread", __LINE__);
    int number = ++sip_thread_number;
    sip_threads[number] = key;
    sip_connections[key].thread_number = number;
    log_line(log_sip, level_trace, "Received SIP connection %d from %s", number, &key);
    if (static_cast<int>(sip_threads.size()) >= max_sip_threads) {
        // At the maximum a flood may go on being accepted in place of
        // connections that never spoke: once a second is enough to know.
        rtimestamp now = rtimestamp::current();
        int level = level_notice;
        if (last_maximum_logged.is_set() && now.ms_since(last_maximum_logged) < 1000)
            level = level_trace;
        else
            last_maximum_logged = now;
        log_line(log_sip, level,
                 "Current number of SIP threads %d has reached maximum %d, further connections will not be accepted",
                 static_cast<int>(sip_threads.size()), max_sip_threads);
    }
    return number;
}

sip_connection& enter_sip_connection(const str& key, const tcp_connection& handle, int accepted_flag, bool tls_on) {
    sip_connection& c = sip_connections.try_emplace(key, handle, accepted_flag).first->second;
    c.conn_key = key;
    c.tls_on = tls_on;
    enter_sip_thread(key);
    return c;
}

void forget_sip_thread(int number) {
    auto entry = sip_threads.find(number);
    if (entry == sip_threads.end()) return;
    auto found = sip_connections.find(entry->second);
    if (found != sip_connections.end() && found->second.thread_number == number) sip_connections.erase(found);
    sip_threads.erase(entry);
}
