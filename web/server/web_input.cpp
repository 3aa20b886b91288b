// The web input handler: decides the stream kind of a connection, cuts
// each complete HTTP request off the received text and hands it to the
// request dispatcher, one after the other. Runs under ctrl_run_mutex
// (take_input_unlocked excepted); never answers a request it could not
// frame.
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "ldap/ldap_server.h"
#include "net/text_framing.h"
#include "presence/csta_dispatch.h"
#include "web/server/http_answers.h"
#include "web/server/http_connection.h"
#include "web/server/request_dispatcher.h"

namespace {

// The answers given before a request reaches the dispatcher (input that
// cannot be framed, a request out of time); the connection ends after them.
void answer_unframed(http_connection& c, int status, const char* reason) {
    str body = str_format("<html><body><h1>%d %S</h1></body></html>\r\n", status, reason);
    str head = str_format("HTTP/1.1 %d %S\r\nDate: ", status, reason) + http_date_text(0) + str("\r\n") +
               server_identification_line() + str(security_headers) +
               str_format(
                   "Content-Type: text/html\r\nContent-Length: %d\r\nCache-Control: no-cache\r\n"
                   "Connection: close\r\n\r\n",
                   body.length());
    send(c, head + body);
    c.close = true;
    c.requests_handled++;
}

// The LDAP messages of a directory connection: answered in order; after a
// StartTLS answer, which goes out in the clear, the connection speaks TLS
// and whatever followed the request is the start of the handshake.
void serve_ldap(http_connection& c) {
    ldap_exchange x;
    x.user = c.ldap_account;
    x.tls = c.tls_flag;
    x.source = c.connection.get_remote_address().address;
    x.peer = peer_address_text(c);
    x.message_limit = c.request_limit;
    ldap_on_input(c.request, x);
    c.ldap_account = x.user;
    c.requests_handled += x.handled;
    send(c, x.output);
    if (x.close) {
        c.request.clear();
        c.close = true;
        return;
    }
    if (!x.start_tls) return;
    c.tls_flag = true;
    c.tls_state.set_log_prefix(str("LDAP"));
    c.tls_state.set_session_caching(true);
    str handshake = c.request;
    c.request.clear();
    if (handshake.empty()) return;
    c.request = c.tls_state.receive(handshake);
    str out = c.tls_state.send(str());
    if (!out.empty()) c.connection.send(out);
    if (c.tls_state.closed) c.close = true;
    if (!c.close && !c.request.empty()) serve_ldap(c);
}

// The CSTA frames of a CTI connection, answered in order; input that is no
// frame ends the connection.
void serve_csta(http_connection& c, str& csta_session, int socket) {
    csta_connection_info info;
    info.socket = socket;
    info.serial = c.serial;
    info.source = c.connection.get_remote_address().address;
    info.tls = c.tls_flag;
    str output;
    bool invalid = false;
    int before = c.request.length();
    csta_on_input(c.request, csta_session, info, output, invalid);
    if (c.request.length() != before) c.requests_handled++;
    send(c, output);
    if (invalid) {
        str peer = peer_address_text(c);
        log_line(log_webserver, level_info, "Closing connection from %s: its input is no CSTA frame", &peer);
        c.request.clear();
        c.close = true;
    }
}

void decide_stream_kind(http_connection& c) {
    if (c.kind != stream_kind::undecided || c.request.empty()) return;
    // A CSTA frame is told by its first bytes as they came: its header
    // begins with zero bytes and its length. Empty lines before an HTTP
    // request are no part of it: that kind is told by what follows them
    // (only CR and LF are skipped, never a frame header's bytes).
    int first = c.request.at(0);
    int start = 0;
    while (start < c.request.length() && (c.request.at(start) == '\r' || c.request.at(start) == '\n')) start++;
    int after_blanks = start < c.request.length() ? c.request.at(start) : 0;
    if (first >= 'A' && first <= 'Z')
        c.kind = stream_kind::http;
    else if (first == '<' || (c.request.length() > 8 && c.request.at(8) == '<'))
        c.kind = stream_kind::csta;
    else if (after_blanks >= 'A' && after_blanks <= 'Z')
        c.kind = stream_kind::http;
}

// Adds the received bytes to the input, opened first on a TLS connection
// (whose answers to the peer, such as its handshake's, go out at once), and
// decides the stream kind; false when the peer closed its TLS session, which
// ends the connection.
bool take_plain_input(http_connection& c, const str& data) {
    str plain = data;
    if (c.tls_flag) {
        plain = c.tls_state.receive(data);
        str out = c.tls_state.send(str());
        if (!out.empty()) c.connection.send(out);
        if (c.tls_state.closed) {
            c.close = true;
            return false;
        }
    }
    c.request += plain;
    decide_stream_kind(c);
    return true;
}

}  // namespace

bool take_input_unlocked(http_connection& c, const str& data) {
    if (c.close || c.download_file >= 0 || !c.stream_boundary.empty() || c.connection.has_pending_output())
        return false;
    if (c.kind != stream_kind::http && c.kind != stream_kind::undecided) return false;
    // The TLS state is this connection's own, and what its handshake shares
    // (the certificates, the session cache, their timers) has locks of its
    // own: the handshake and the records of an open session are both taken
    // here, as on_input takes them.
    if (c.tls_flag && c.tls_state.closed) return false;
    if (!take_plain_input(c, data)) return true;
    if (c.kind != stream_kind::http) return true;
    // As on_input frames them; the first request that is not a current
    // public file, and all behind it, wait for the lock.
    while (!c.close) {
        bool invalid = false;
        str request = cut_stream_message(c.request, true, invalid, c.request_limit);
        if (invalid || request.empty()) return true;
        str rest = c.request.substr(message_start(c.request) + request.length());
        if (!answer_public_file_unlocked(c, request)) return true;
        c.request = rest;
        c.requests_handled++;
    }
    return true;
}

void on_input(http_connection& c, const str& data, str& csta_session, bool& poll, int socket) {
    poll = false;
    if (!take_plain_input(c, data)) return;
    if (c.kind == stream_kind::ldap) {
        serve_ldap(c);
        return;
    }
    if (c.kind == stream_kind::csta) {
        serve_csta(c, csta_session, socket);
        return;
    }
    if (c.kind != stream_kind::http) return;
    while (!c.close) {
        bool invalid = false;
        str request = cut_stream_message(c.request, true, invalid, c.request_limit);
        if (invalid) {
            // A Content-Length beyond the normal limit is known as soon as
            // the headers are in: the administrator's session may send
            // more (a backup to restore, a software image), up to its own
            // limit.
            int before = c.request_limit;
            raise_limit_for_admin_session(c);
            if (c.request_limit > before) request = cut_stream_message(c.request, true, invalid, c.request_limit);
        }
        if (invalid) {
            answer_unframed(c, 400, "Bad Request");
            c.request.clear();
            return;
        }
        if (request.empty()) return;
        c.request = c.request.substr(message_start(c.request) + request.length());
        bool emptied = c.request.empty();
        handle_http_request(c, request);
        c.requests_handled++;
        if (emptied && !c.request.empty()) poll = true;
    }
}

void answer_request_timeout(http_connection& c) { answer_unframed(c, 408, "Request Timeout"); }
