// The SIP stream connection table, its counters and its send. Runs under
// srv_run_mutex; never blocks (the socket layer queues what it cannot write
// at once) and never writes plain bytes on a connection that promised TLS.
#include "sip/sip_connection.h"

#include "server/side_locks.h"

std::map<str, sip_connection> sip_connections;
int sip_connection_counter::objects = 0;

namespace {

constexpr int min_wait_seconds = 8;
// A wait is given to poll in milliseconds: keep it inside an int.
constexpr int max_wait_seconds = 2000000;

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
