// The connection record and the one way out of every answer.
#include "web/server/http_connection.h"

#include "net/ip_port.h"

std::map<int, std::set<semaphore*>> account_watchers;

const char security_headers[] =
    "X-Content-Type-Options: nosniff\r\nContent-Security-Policy: frame-ancestors 'self'\r\n";

namespace {
std::atomic<int> next_serial{0};
}

http_connection::http_connection(const tcp_tls_socket& listener)
    : version("HTTP/1.1"), connection(tcp_connection::accept(listener)), serial(++next_serial) {}

http_connection::http_connection(tcp_connection accepted)
    : version("HTTP/1.1"), connection(accepted), serial(++next_serial) {}

http_connection::~http_connection() {}

str peer_address_text(const http_connection& c) {
    return ip_adr_to_text(c.connection.get_remote_address().address, true);
}

void send(http_connection& c, const str& bytes) { c.connection.send(c.tls_flag ? c.tls_state.send(bytes) : bytes); }

void send_error_page(http_connection& c, const str& status_text, const str& heading, const str& detail) {
    (void)c;
    (void)status_text;
    (void)heading;
    (void)detail;
}

bool raise_limit_for_admin_session(http_connection&) { return true; }

str read_download_chunk(http_connection&) { return str(); }

void close_download_file(http_connection&) {}
