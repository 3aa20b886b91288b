// One web or directory connection as its connection thread serves it, and
// the web server's input handler. Every HTTP request gets one small fixed
// page, CSTA XML and LDAP input is dropped and TLS connections of the web
// port end at once. Control side: every call here is made holding
// ctrl_run_mutex.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/str.h"
#include "net/tcp.h"
#include "security/tls.h"

class http_connection {
public:
    static constexpr int initial_request_limit = 1048576;

    tcp_connection connection;
    int status = 200;
    str version;
    int request_limit = initial_request_limit;
    tls tls_state;
    int serial;
    str request;         // received and not yet handled
    bool close = false;  // end once all output has gone
    bool tls_flag = false;
    int kind = 0;  // 0 undecided, 1 HTTP, 2 CSTA XML, 3 LDAP
    // Requests answered (or, for the other stream kinds, frames handled) so
    // far. Each ends the time limit of the input in progress, so a handler
    // that serves a stream kind counts every unit it has handled here.
    int requests_handled = 0;
    int64_t discarded = 0;  // bytes received and dropped unread

    // Accepts one pending connection of the listener; a refused peer leaves
    // the record without a socket.
    explicit http_connection(const tcp_tls_socket& listener);
    http_connection(const http_connection&) = delete;
    http_connection& operator=(const http_connection&) = delete;
};

// The received bytes of the connection: decides the stream kind and handles
// every complete request. poll is set when new input waits to be handled.
void on_input(http_connection& connection, const str& data, str& csta_session, bool& poll, int socket);
// False (and the limit raised to max_tcp_length) for a request of a system
// administrator's session; true otherwise.
bool raise_limit_for_admin_session(http_connection& connection);
// Answers the request in progress with 408 and marks the connection to be
// closed; only for an HTTP stream whose earlier answers have all gone.
void answer_request_timeout(http_connection& connection);
// The next piece (at most 30000 bytes) of a running download; empty without one.
str read_download_chunk(http_connection& connection);
void close_download_file(http_connection& connection);

// HTTP requests answered so far (diagnostics and tests).
extern std::atomic<int> http_requests_answered;
