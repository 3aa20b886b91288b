// The single entry of the web server for one complete HTTP request.
// Control side, with ctrl_run_mutex held (answer_public_file_unlocked
// excepted).
#pragma once

#include <map>

#include "core/str.h"

class http_connection;
struct http_request;

void handle_http_request(http_connection& connection, const str& request);
// Without ctrl_run_mutex, on an HTTP connection (plain, or TLS with its
// handshake done) whose earlier answers have all gone: answers the request
// as handle_http_request would when it asks for a public file of a
// sub-folder that the web file store knows to be current
// (find_current_public_file); false, having answered nothing, for any
// other request.
bool answer_public_file_unlocked(http_connection& connection, const str& request);

// What the intake reads of a request before any route runs: headers, body,
// content type, method, URI, path, first segment, User-Agent, the session
// id of the cookie and If-Modified-Since; version is the third field of the
// request line and close is set (never cleared) for HTTP/1.0 and earlier,
// a missing version and "Connection: close". False for a message whose
// method begins with "http" (a response sent to us), which is dropped.
bool read_http_request(const str& text, http_request& request, str& version, bool& close);
