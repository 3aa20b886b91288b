// The connection record, the one way out of every answer (send), the error
// page, download chunks and the size rule for administrators' requests.
// Control side: everything here runs with ctrl_run_mutex held.
#include "web/server/http_connection.h"

#include <unistd.h>

#include "core/html_text.h"
#include "core/side_locks.h"
#include "net/ip_port.h"
#include "net/text_framing.h"
#include "settings/settings_registry.h"
#include "web/server/web_sessions.h"

const char security_headers[] =
    "X-Content-Type-Options: nosniff\r\nContent-Security-Policy: frame-ancestors 'self'\r\n";

namespace {

std::atomic<int> next_serial{0};
constexpr int download_chunk_size = 30000;

// The session id the Cookie header of the header block names: the first
// word of its parameter "session", quotes removed; empty without one.
str cookie_session_id(const str& headers);

}  // namespace

http_connection::http_connection(const tcp_tls_socket& listener)
    : version("HTTP/1.1"), connection(tcp_connection::accept(listener)), serial(++next_serial) {}

http_connection::http_connection(tcp_connection accepted)
    : version("HTTP/1.1"), connection(accepted), serial(++next_serial) {}

http_connection::~http_connection() {
    // Other connections may watch the same accounts; only an empty set goes.
    for (int account : watched_before) {
        auto it = account_watchers.find(account);
        if (it == account_watchers.end()) continue;
        it->second.erase(wakeup.get_id());
        if (it->second.empty()) account_watchers.erase(it);
    }
}

str peer_address_text(const http_connection& c) {
    return ip_adr_to_text(c.connection.get_remote_address().address, true);
}

void send(http_connection& c, const str& bytes) {
    ctrl_run_mutex.must_own("send", __LINE__);
    if (c.tls_flag) {
        // Encrypting a large page takes a while; the state is this thread's
        // own, so the rest of the control side may go on meanwhile. An
        // empty text still flushes what the TLS state has queued.
        ctrl_run_mutex.unlock("send", __LINE__);
        str out = c.tls_state.send(bytes);
        ctrl_run_mutex.lock("send", __LINE__);
        if (!out.empty()) c.connection.send(out);
        return;
    }
    if (bytes.empty()) return;
    // An HTTP connection's socket belongs to this thread alone (a CSTA
    // connection's handle is shared with the event senders), so the write,
    // which wakes the peer, need not hold up the rest of the control side.
    if (c.kind == stream_kind::http) {
        ctrl_run_mutex.unlock("send", __LINE__);
        c.connection.send(bytes);
        ctrl_run_mutex.lock("send", __LINE__);
        return;
    }
    c.connection.send(bytes);
}

bool forwarded_by_proxy(const str& headers) {
    for (const char* name : {"Forwarded", "X-Forwarded-For", "X-Real-IP"})
        if (!get_header_value(headers, str(name), ':', str::lws).empty()) return true;
    return false;
}

void send_error_page(http_connection& c, const str& status_text, const str& heading, const str& detail) {
    // Both texts are plain and may carry what the request named (a file
    // name, say): escaped, they cannot put markup or a script on the page.
    str body = str("<html><head>\r\n<title>Error</title>\r\n</head><body>\r\n<h1>") + html_escape(heading) +
               str("</h1>\r\n<b>") + html_escape(detail) +
               str("</b>\r\n<p>Please ask your system administrator to check the log file.</p>\r\n</body></html>\r\n");
    str head = c.version + str(" ") + status_text + str("\r\nContent-Type: text/html\r\nCache-Control: no-cache\r\n") +
               str("Cache-Control: no-store\r\n") + str(security_headers) + str("Content-Length: ") +
               str(body.length(), 0) + str("\r\n\r\n");
    send(c, head + body);
}

bool raise_limit_for_admin_session(http_connection& c) {
    str id = cookie_session_id(get_message_headers(c.request));
    auto it = id.empty() ? sessions.end() : sessions.find(id);
    if (it == sessions.end() || it->second.level != level_administrator) return true;
    // Administrators may send larger requests (uploads, archives), but
    // max_tcp_length still bounds them: beyond it the request is refused.
    c.request_limit = ctrl_read_registry(setting::max_tcp_length).to_int();
    return c.request.length() > c.request_limit;
}

str pushed_page_part(const http_connection& c, const str& page) {
    return str("\r\n--") + c.stream_boundary + str("\r\nContent-Type: text/html\r\nContent-Length: ") +
           str(page.length(), 0) + str("\r\n\r\n") + page;
}

void end_pushed_page(http_connection& c, bool peer_closed) {
    if (peer_closed)
        c.connection.take_pending_output();
    else if (!c.stream_boundary.empty())
        send(c, str("\r\n--") + c.stream_boundary + str("--\r\n"));
    c.request.clear();
    c.close = true;
}

str read_download_chunk(http_connection& c) {
    if (c.download_file < 0) return str();
    str chunk;
    if (!chunk.writable(download_chunk_size)) return str();
    ssize_t n = ::read(c.download_file, chunk.writable_data(), download_chunk_size);
    if (n <= 0) {
        close_download_file(c);
        return str();
    }
    return chunk.left(static_cast<int>(n));
}

void close_download_file(http_connection& c) {
    if (c.download_file >= 0) ::close(c.download_file);
    c.download_file = -1;
}

namespace {

str cookie_session_id(const str& headers) {
    str cookie = get_header_value(headers, str("Cookie"), ':', str(" \t\r\n"));
    int from = 0;
    while (from <= cookie.length()) {
        int to = from;
        while (to < cookie.length() && cookie.at(to) != ';') to++;
        str part = cookie.substr(from, to - from).trim(str(" \t"));
        int equals = 0;
        while (equals < part.length() && part.at(equals) != '=') equals++;
        if (part.left(equals).trim(str(" \t")).equals("session")) {
            str value = part.substr(equals + 1).trim(str(" \t")).trim('"');
            return value.word(0, str(" \t"));
        }
        from = to + 1;
    }
    return str();
}

}  // namespace
