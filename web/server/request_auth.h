// Credentials given with a request: a TLS client certificate or HTTP Basic
// credentials, the pause after a failure, and the Basic challenge.
// Control side, with ctrl_run_mutex held.
#pragma once

#include "core/str.h"

class http_connection;

// True when Basic credentials may be taken on this connection at all: over
// TLS or from loopback.
bool basic_credentials_allowed(const http_connection& connection);
// True when the request speaks for the account returned in user (domain:
// that account's domain); on false the outputs hold what was found.
bool authenticate_request(http_connection& connection, const str& headers, const str& authorization, int& user,
                          int& domain);
// How long a failed attempt holds its source address and its account
// (5000; tests shorten it).
extern int credential_failure_pause_ms;
// Releases ctrl_run_mutex for that many seconds (nothing for 0 or less).
void slowdown(http_connection& connection, int seconds);
void send_401_basic(http_connection& connection, const str& realm);
