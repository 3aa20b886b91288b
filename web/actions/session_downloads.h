// The downloads of a logged-in session: voice messages, greetings and
// prompts, call recordings, the configuration backup, a domain's archive,
// certificates and the call graphs.
#pragma once

class http_connection;
struct http_request;

// The downloads of a logged-in session by page name; false when the session
// may not have it or there is nothing to send.
bool serve_session_download(http_connection& connection, http_request& request);
