// The HTTP client's queue, its thread (HTTP, HTTPS, plain TCP) and answer parsing.
// Control-side callers queue under ctrl_run_mutex; the thread never holds it while
// it waits or talks to a server, and never calls an answer trusted unchecked.
#include "provisioning/web_client.h"

#include <sys/socket.h>

#include <cerrno>

#include "core/log.h"
#include "core/log_helpers.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "net/bytes.h"
#include "net/dns.h"
#include "net/ip_port.h"
#include "net/poll_set.h"
#include "net/tcp.h"
#include "net/text_framing.h"
#include "security/tls.h"
#include "settings/settings_registry.h"

std::list<web_request> web_requests;
std::map<int, web_response> web_responses;
semaphore web_client_semaphore;
timeout web_client_timer;
int web_answer_limit = 64 * 1024 * 1024;

namespace {

int answer_number = 0;

// The longest wait for the server in milliseconds.
int client_delay_ms() {
    int seconds = ctrl_read_registry(setting::web_client_delay).to_int();
    if (seconds < 1) seconds = 60;
    if (seconds > 3600) seconds = 3600;
    return seconds * 1000;
}

void queue_request(const web_request& request) {
    web_requests.push_back(request);
    web_client_semaphore.signal();
}

// The address to connect to; false when the host gives none.
bool resolve_host(const str& host, ip_port& destination, str& address_text) {
    str name = host_part(host).trim(str(" \t"));
    str port_text = port_part(host);
    int port = port_text.is_integer() ? port_text.to_int() : 80;
    if (port <= 0 || port > 65535) port = 80;
    str literal = gethostbyname(name);
    if (literal.empty()) return false;
    if (literal.at(0) == '[') literal = host_part(literal);
    str bytes = parse_ip_adr(literal);
    if (bytes.length() != 4 && bytes.length() != 16) return false;
    destination = ip_port(bytes, port);
    address_text = destination.to_text();
    return true;
}

// Waits until the non-blocking connect has finished; false when it failed
// or did not finish within the wait.
bool wait_connected(tcp_connection& connection, int wait_ms) {
    int fd = connection.get_socket();
    if (fd < 0) return false;
    poll_set set;
    set.add_write(fd);
    if (set.wait(wait_ms) <= 0 || !set.writable(fd)) return false;
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
    return error == 0;
}

// How an exchange ended.
enum class answer_end {
    framed,    // the answer's own length or last chunk ended it
    closed,    // the server closed: the answer is whatever had arrived
    timeout,   // no readiness within the wait
    too_long,  // past web_answer_limit, nothing kept
    refused,   // no TLS session: the server's certificate or the handshake failed
};

// The TLS alerts with which our client role turns down a server's certificate.
bool certificate_alert(int description) { return (description >= 42 && description <= 46) || description == 48; }

// Passes bytes from the server through the TLS state (when there is one)
// and writes what it has ready. The application data go to plain; false
// once the session can carry no more.
bool take_bytes(tcp_connection& connection, tls* secure, const str& data, str& plain) {
    if (!secure) {
        plain = data;
        return true;
    }
    plain = secure->receive(data);
    str out = secure->send(str());
    if (!out.empty()) connection.send(out);
    return !secure->closed;
}

// Reads answers until one with a final status is complete, the server
// closes, the wait runs out or the answer grows past the limit. With TLS no
// byte reaches the input before the handshake, and with it the check of the
// server's chain and name, has finished.
answer_end read_answer(tcp_connection& connection, tls* secure, const str& address_text, int wait_ms,
                       web_answer& answer) {
    str input;
    for (;;) {
        int fd = connection.get_socket();
        poll_set set;
        set.add(fd, true, connection.has_pending_output());
        if (set.wait(wait_ms) <= 0) {
            log_line(log_webclient, level_info, "HTTP client: Timeout on %s", &address_text);
            return answer_end::timeout;
        }
        if (set.writable(fd) && connection.has_pending_output()) connection.send(str());
        if (!set.readable(fd)) continue;
        str data = connection.receive();
        if (data.empty()) {
            if (secure && !secure->handshake_finished) return answer_end::refused;
            parse_web_response(input, true, answer);
            return answer_end::closed;
        }
        str plain;
        bool open = take_bytes(connection, secure, data, plain);
        if (secure && !secure->handshake_finished) {
            if (!open) return answer_end::refused;
            continue;
        }
        if (static_cast<int64_t>(input.length()) + plain.length() > web_answer_limit) {
            log_line(log_webclient, level_warning, "HTTP client: Answer from %s is too long", &address_text);
            answer = web_answer();
            return answer_end::too_long;
        }
        input += plain;
        for (;;) {
            parse_web_response(input, false, answer);
            if (!answer.complete) break;
            int status = web_answer_status(answer.header);
            if (status < 100 || status > 199) return answer_end::framed;
            // An interim answer: the final one follows.
            answer = web_answer();
        }
        if (!open) {
            // close_notify or a fatal alert: the session is over.
            parse_web_response(input, true, answer);
            return answer_end::closed;
        }
    }
}

// Why a TLS session did not come about, for the log.
void log_refusal(const tls& secure, const str& name, const str& address_text) {
    if (secure.has_rejected_certificate() || (secure.alert_sent && certificate_alert(secure.last_alert_sent)))
        log_line(log_webclient, level_warning, "Certificate mismatch for %s", &name);
    else
        log_line(log_webclient, level_info, "HTTP client: No TLS session with %s", &address_text);
}

// Status, content type and body of a received answer; false (and the
// response untouched) when no header came.
bool take_answer(const web_answer& answer, web_response& response) {
    if (answer.header.empty()) return false;
    response.status = web_answer_status(answer.header);
    response.content_type = web_answer_content_type(answer.header);
    response.body = answer.body;
    return true;
}

// One exchange, without ctrl_run_mutex.
void carry_out(const web_request& request, int remaining, int wait_ms, web_response& response) {
    ip_port destination;
    str address_text;
    if (!resolve_host(request.host, destination, address_text)) {
        log_line(log_webclient, level_info, "HTTP client: Cannot resolve %s", &request.host);
        return;
    }
    log_line(log_webclient, level_trace, "HTTP client: Connect to %s, pending requests %d", &address_text, remaining);
    tcp_connection connection;
    connection.connect(destination, false, true);
    if (!wait_connected(connection, wait_ms)) {
        log_line(log_webclient, level_info, "HTTP client: Cannot connect to %s", &address_text);
        return;
    }
    if (request.kind != web_kind_https) {
        connection.send(client_request_text(request));
        if (request.kind == web_kind_plain) {
            response.status = 200;
            return;
        }
        web_answer answer;
        read_answer(connection, nullptr, address_text, wait_ms, answer);
        take_answer(answer, response);
        return;
    }

    // The name the certificate must carry: the host without its port. An
    // empty one would switch the engine's name check off.
    str name = host_part(request.host).trim(str(" \t"));
    if (name.empty()) {
        log_line(log_webclient, level_warning, "Certificate mismatch for %s", &name);
        return;
    }
    tls secure;
    secure.set_log_prefix(str("HTTP ") + address_text);
    secure.set_server_name(name);
    secure.set_check_server_name(true);
    secure.connect();
    // The request waits inside the TLS state until the handshake is done.
    connection.send(secure.send(client_request_text(request)));
    web_answer answer;
    answer_end end = read_answer(connection, &secure, address_text, wait_ms, answer);
    if (end == answer_end::refused || !secure.handshake_finished) {
        if (end != answer_end::timeout) log_refusal(secure, name, address_text);
        return;
    }
    // Ends the session politely; the socket closes right after.
    secure.send_alert(1, 0);
    str goodbye = secure.send(str());
    if (!goodbye.empty()) connection.send(goodbye);
    if (!take_answer(answer, response)) return;
    // A body that ends only where the connection ends is whole only when the
    // server said so with close_notify: a cut connection could drop its tail.
    response.trusted = end == answer_end::framed || (end == answer_end::closed && secure.last_alert_received == 0);
}

}  // namespace

// ---- queueing ------------------------------------------------------------------

bool split_url(const str& url, str& scheme, str& host, str& path) {
    host.clear();
    path.clear();
    str rest, found;
    if (url.length() >= 7 && url.left(7) == "http://") {
        found = str("http");
        rest = url.substr(7);
    } else if (url.length() >= 8 && url.left(8) == "https://") {
        found = str("https");
        rest = url.substr(8);
    } else {
        return false;
    }
    scheme = found;
    int slash = rest.find("/");
    if (slash > 0) {
        host = rest.left(slash);
        path = rest.substr(slash);
    } else if (slash == 0) {
        path = rest;  // no host at all: nothing to connect to
    } else {
        host = rest;
    }
    if (!host.empty()) {
        int colon = host.find(":");
        if (colon < 0 || host.substr(colon + 1).empty()) {
            if (colon >= 0) host = host.left(colon);
            host += found == "https" ? ":443" : ":80";
        }
    }
    if (path.empty()) path = str("/");
    return true;
}

bool too_many_requests() {
    ctrl_run_mutex.must_own("too_many_requests", __LINE__);
    int limit = ctrl_read_registry(setting::max_web_requests).to_int();
    return static_cast<int>(web_requests.size()) >= limit;
}

int web_requests_size() {
    ctrl_run_mutex.must_own("web_requests_size", __LINE__);
    return static_cast<int>(web_requests.size());
}

int web_responses_size() { return static_cast<int>(web_responses.size()); }

void http_client_request(const str& context, const str& scheme, const str& host, const str& path, const str& method,
                         const str& body, const str& headers, web_client_callback callback) {
    ctrl_run_mutex.must_own("http_client_request", __LINE__);
    if (host.empty()) {
        log_line(log_webclient, level_warning, str("HTTP address is empty"));
        return;
    }
    if (too_many_requests()) {
        log_line(log_webclient, level_warning, "Too many webclient requests, dropping %s://%s/%s", &scheme, &host,
                 &path);
        return;
    }
    web_request request;
    request.context = context;
    request.host = host;
    request.path = path;
    request.method = method;
    request.body = body;
    request.headers = headers;
    request.callback = callback;
    request.kind = scheme == "https" ? web_kind_https : web_kind_http;
    queue_request(request);
}

void plain_client_request(const str& context, const str& host, const str& data, web_client_callback callback) {
    ctrl_run_mutex.must_own("plain_client_request", __LINE__);
    if (host.empty()) {
        log_line(log_webclient, level_warning, str("Plain address is empty"));
        return;
    }
    // Every queued request holds memory until the one thread gets to it:
    // a delivery that cannot reach its server must not grow the queue
    // without end.
    if (too_many_requests()) {
        log_line(log_webclient, level_warning, "Too many webclient requests, dropping plain delivery to %s", &host);
        return;
    }
    web_request request;
    request.context = context;
    request.host = host;
    request.body = data;
    request.callback = callback;
    request.kind = web_kind_plain;
    queue_request(request);
}

void http_get(const str& context, const str& scheme, const str& host, const str& path, web_client_callback callback) {
    http_client_request(context, scheme, host, path, str("GET"), str(), str("Accept: */*\r\n"), callback);
}

void http_get_url(const str& context, const str& url, web_client_callback callback) {
    str scheme, host, path;
    split_url(url, scheme, host, path);
    if (host.empty()) {
        log_line(log_webclient, level_info, "HTTP client: Cannot resolve URL %s", &url);
        return;
    }
    http_get(context, scheme, host, path, callback);
}

// ---- the exchange --------------------------------------------------------------

str client_request_text(const web_request& request) {
    if (request.kind == web_kind_plain) return request.body;
    str out = request.method + str(" ") + request.path + str(" HTTP/1.1\r\n");
    str shown = request.host;
    if (port_part(request.host) == "80") {
        int colon = port_colon(shown);
        if (colon >= 0) shown = shown.left(colon);
    }
    out += str("Host: ") + shown + str("\r\n");
    if (!request.body.empty()) out += str_format("Content-Length: %d\r\n", request.body.length());
    out += request.headers;
    out += "Accept-Language: en-us\r\nUser-Agent: Mozilla/4.0 (compatible; PBX)\r\n\r\n";
    out += request.body;
    return out;
}

int web_answer_status(const str& header) {
    str word = header.word(1, str(" \t\r\n"));
    return word.is_integer() ? word.to_int() : 0;
}

str web_answer_content_type(const str& header) {
    return get_header_value(header, str("Content-Type"), str("c"), ':', str(" \t\r\n"));
}

void parse_web_response(str& input, bool closed, web_answer& answer) {
    answer.complete = false;
    int end = header_block_end(input);
    if (end <= 0) {
        if (closed) {
            answer.header = input;
            answer.body.clear();
            input.clear();
            answer.complete = true;
        }
        return;
    }
    answer.header = input.left(end);
    str encoding = get_header_value(answer.header, str("Transfer-Encoding"), ':', str(" \t\r\n"));
    if (encoding.field(0, ';').trim(str(" \t")).equals_nocase("chunked")) {
        answer.body.clear();
        int at = end;
        for (;;) {
            str rest = input.substr(at);
            int line_end = rest.find("\r\n");
            if (line_end < 0) return;
            str size_text = rest.left(line_end).field(0, ';').trim(str(" \t"));
            int size = hex_text_to_int(size_text);
            if (size < 0) size = 0;  // a size beyond 32 bits reads as the last chunk
            int data_at = at + line_end + 2;
            if (size == 0) {
                input = input.substr(data_at);
                answer.complete = true;
                return;
            }
            if (input.length() - data_at < size) return;
            answer.body += input.substr(data_at, size);
            if (static_cast<int64_t>(data_at) + size + 2 > input.length()) return;
            at = data_at + size + 2;
        }
    }
    str length_text = get_header_value(answer.header, str("Content-Length"), str("l"), ':', str(" \t\r\n"));
    if (length_text.is_integer() && length_text.to_int() >= 0) {
        int length = length_text.to_int();
        if (input.length() - end < length) {
            answer.body.clear();
            if (closed) {
                // The server gave up: its status with an empty body.
                input.clear();
                answer.complete = true;
            }
            return;
        }
        answer.body = input.substr(end, length);
        input = input.substr(end + length);
        answer.complete = true;
        return;
    }
    if (closed) {
        answer.body = input.substr(end);
        input.clear();
        answer.complete = true;
    }
}

// ---- the thread -------------------------------------------------------------

bool web_client_serve_next() {
    if (web_requests.empty()) return false;
    web_request request = web_requests.front();
    web_requests.pop_front();
    int remaining = static_cast<int>(web_requests.size());
    int wait_ms = client_delay_ms();
    web_response response;
    response.context = request.context;
    response.host = request.host;
    response.path = request.path;
    response.callback = request.callback;
    ctrl_run_mutex.unlock("run_web_client", __LINE__);
    carry_out(request, remaining, wait_ms, response);
    ctrl_run_mutex.lock("run_web_client", __LINE__);
    // The numbers only order the answers that wait; starting again when
    // none waits keeps them from ever running out.
    if (web_responses.empty()) answer_number = 0;
    web_responses[answer_number++] = response;
    web_client_timer.callback(http_thread_queue, rtimestamp(), callback_argument(process_web));
    return true;
}

void process_web() {
    ctrl_run_mutex.must_own("process_web", __LINE__);
    while (!web_responses.empty()) {
        web_response answer = web_responses.begin()->second;
        web_responses.erase(web_responses.begin());
        if (answer.callback)
            answer.callback(answer.context, answer.host, answer.path, answer.status, answer.body, answer.content_type,
                            answer.trusted);
    }
}

void run_web_client() {
    ctrl_run_mutex.lock("run_web_client", __LINE__);
    for (;;) {
        if (web_requests.empty()) {
            ctrl_run_mutex.unlock("run_web_client", __LINE__);
            web_client_semaphore.wait(60000);
            ctrl_run_mutex.lock("run_web_client", __LINE__);
        }
        while (web_client_serve_next()) {
        }
    }
}
