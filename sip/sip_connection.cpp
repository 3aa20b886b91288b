// The SIP stream connection table and its send. Runs under srv_run_mutex;
// never blocks (the socket layer queues what it cannot write at once).
#include "sip/sip_connection.h"

#include "core/log.h"

std::map<str, sip_connection> sip_connections;

void sip_connection_send(sip_connection& connection, const str& bytes) {
    if (connection.tls_on) {
        // No TLS session can exist before the TLS engine; plain bytes must
        // never leave on a connection that promised TLS.
        if (log_enabled(log_sip, 3)) log_add_message(log_sip, 3, str("TLS not available, message dropped"), str());
        return;
    }
    connection.connection.send(bytes);
}
