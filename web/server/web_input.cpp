// The interim web input handler: frames HTTP requests and answers each with
// a fixed page, or with a short-lived object under "/static/", so that the
// listeners, connection threads and pacing can be used before the web
// server exists. Runs under ctrl_run_mutex; never
// answers a request it could not frame.
#include "web/server/http_connection.h"

#include "core/str_format.h"
#include "db/web_objects.h"
#include "net/text_framing.h"

std::atomic<int> http_requests_answered{0};

namespace {

const char page[] =
    "<!DOCTYPE html>\r\n<html><head><title>Tarvelo mini</title></head>"
    "<body><h1>Tarvelo mini</h1><p>The web interface is not part of this build yet.</p></body></html>\r\n";

bool wants_close(const str& request) {
    str connection = get_header_value(request, str("Connection"), ':', str::lws);
    if (connection.equals_nocase("close")) return true;
    str request_line = request.line(0);
    return request_line.find(str("HTTP/1.0")) >= 0 && !connection.equals_nocase("keep-alive");
}

void answer(http_connection& c, const str& request, int status, const char* reason, const str& body = str(page),
            const str& type = str("text/html; charset=utf-8")) {
    bool head = request.left(5).equals("HEAD ");
    bool close = status != 200 || wants_close(request);
    str header = str_format(
        "HTTP/1.1 %d %S\r\nServer: Tarvelo mini\r\nContent-Type: %s\r\n"
        "Content-Length: %d\r\nCache-Control: no-cache\r\n%S\r\n",
        status, reason, &type, body.length(), close ? "Connection: close\r\n" : "");
    str bytes = head ? header : header + body;
    c.connection.send(c.tls_flag ? c.tls_state.send(bytes) : bytes);
    if (close) c.close = true;
    c.requests_handled++;
    http_requests_answered++;
}

// The short-lived objects under "/static/<name>"; every other request gets
// the fixed page.
void serve(http_connection& c, const str& request) {
    str blanks(" ");
    str request_line = request.line(0);
    str method = request_line.word(0, blanks);
    str target = request_line.word(1, blanks);
    str prefix("/static/");
    if (!(method == "GET" || method == "HEAD") || target.length() <= prefix.length() ||
        !(target.left(prefix.length()) == prefix)) {
        answer(c, request, 200, "OK");
        return;
    }
    str name = target.substr(prefix.length());
    int query = name.find(str("?"));
    if (query >= 0) name = name.left(query);
    str content, type;
    if (find_web_object(name, content, type))
        answer(c, request, 200, "OK", content, type);
    else
        answer(c, request, 404, "Not Found");
}

}  // namespace

void on_input(http_connection& c, const str& data, str& csta_session, bool& poll, int socket) {
    (void)csta_session;
    (void)socket;
    poll = false;
    str plain = data;
    if (c.tls_flag) {
        plain = c.tls_state.receive(data);
        str out = c.tls_state.send(str());
        if (!out.empty()) c.connection.send(out);
        if (c.tls_state.closed) {
            c.close = true;
            return;
        }
    }
    c.request += plain;
    if (c.kind == 0 && !c.request.empty()) {
        int first = c.request.at(0);
        if (first >= 'A' && first <= 'Z')
            c.kind = 1;
        else if (first == '<' || c.request.at(8) == '<')
            c.kind = 2;
    }
    if (c.kind != 1) {
        // Nothing in this build serves CSTA XML or LDAP: their input is
        // counted and dropped, and the connection thread bounds both.
        if (c.kind != 0) {
            c.discarded += c.request.length();
            c.request.clear();
        }
        return;
    }
    while (!c.close) {
        bool invalid = false;
        str request = cut_stream_message(c.request, true, invalid, c.request_limit);
        if (invalid) {
            answer(c, c.request, 400, "Bad Request");
            c.request.clear();
            return;
        }
        if (request.empty()) return;
        c.request = c.request.substr(message_start(c.request) + request.length());
        serve(c, request);
    }
}

void answer_request_timeout(http_connection& c) { answer(c, c.request, 408, "Request Timeout"); }
