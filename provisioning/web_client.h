// The HTTP client: requests to outside servers queued by control-side code,
// carried out one at a time by the web client thread, and their answers
// handed back on the control thread. Queueing and delivery need
// ctrl_run_mutex; the thread never holds it while it waits or talks to a server.
#pragma once

#include <list>
#include <map>

#include "core/mutex.h"
#include "core/str.h"
#include "core/timer.h"

// The completion of a request, called once per queued request on the
// control thread with ctrl_run_mutex held: the caller's context text, the
// server as "host:port", the path, the answer's status (0 when none was
// read), its de-chunked body and Content-Type. trusted is true only for an
// answer that came whole over HTTPS from a server whose chain and name were
// checked; plain HTTP answers could have been changed on the way, and a
// body cut short by a lost connection could be missing its end.
using web_client_callback = void (*)(const str& context, const str& host, const str& path, int status, const str& body,
                                     const str& content_type, bool trusted);

// Request kinds.
constexpr int web_kind_http = 0;
constexpr int web_kind_https = 1;
constexpr int web_kind_plain = 2;

struct web_request {
    str context;  // handed back unchanged
    str host;     // "host:port" as split_url gives it
    str path;     // request target, beginning with "/"
    str method;   // "GET", "POST"
    str body;     // request body; for a plain request the bytes to deliver
    str headers;  // extra header lines, each ending in CR LF
    web_client_callback callback = nullptr;
    int kind = web_kind_http;
};

struct web_response {
    str context;
    str host;
    str path;
    int status = 0;
    str body;
    str content_type;
    bool trusted = false;
    web_client_callback callback = nullptr;
};

// Queued requests, oldest first, and answers waiting for delivery by their
// running number; both under ctrl_run_mutex.
extern std::list<web_request> web_requests;
extern std::map<int, web_response> web_responses;
extern semaphore web_client_semaphore;
extern timeout web_client_timer;

// ---- queueing (ctrl_run_mutex held) ----------------------------------------
// scheme "https" asks for HTTPS, anything else HTTP. An empty host is
// refused ("HTTP address is empty"); a full queue drops the request. No
// callback for a request that was not queued.
void http_client_request(const str& context, const str& scheme, const str& host, const str& path, const str& method,
                         const str& body, const str& headers, web_client_callback callback);
// Delivers data to "host:port" over plain TCP without reading an answer;
// the callback gets status 200. Bounded by max_web_requests like the rest.
void plain_client_request(const str& context, const str& host, const str& data, web_client_callback callback);
// A GET with "Accept: */*".
void http_get(const str& context, const str& scheme, const str& host, const str& path, web_client_callback callback);
// split_url, then http_get; a URL without a host is logged and dropped.
void http_get_url(const str& context, const str& url, web_client_callback callback);

// "http://" or "https://" (lower case) URLs: scheme, host with its port
// (":80" or ":443" added when none is given) and path (at least "/").
// False, with host and path empty and scheme untouched, for any other text.
bool split_url(const str& url, str& scheme, str& host, str& path);

bool too_many_requests();
int web_requests_size();
int web_responses_size();

// ---- the thread --------------------------------------------------------------
// The web client thread's body; never returns.
void run_web_client();
// Takes the first queued request, carries it out with ctrl_run_mutex
// released and files its answer; false when the queue was empty. Caller
// holds ctrl_run_mutex once. The thread's loop step, also used by tests.
bool web_client_serve_next();
// Delivers every filed answer in the order completed (ctrl_run_mutex held).
void process_web();

// ---- pieces of an exchange, pure -----------------------------------------
// The request as written to the server (the body alone for a plain request).
str client_request_text(const web_request& request);

// What parse_web_response found so far.
struct web_answer {
    str header;  // status line and header lines, up to the blank line
    str body;
    bool complete = false;
};
// Parses the input collected so far; closed: the server has closed the
// connection. A complete answer leaves the bytes after it in input.
void parse_web_response(str& input, bool closed, web_answer& answer);
// The status code of a header text (second word), 0 when none.
int web_answer_status(const str& header);
// The Content-Type (or "c") of a header text, trimmed.
str web_answer_content_type(const str& header);

// The largest answer the client collects; a longer one ends the exchange.
extern int web_answer_limit;
