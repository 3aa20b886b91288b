// Credentials given with a request: a TLS client certificate or HTTP Basic
// credentials, the pause after a failure, and the Basic challenge.
// Control side, with ctrl_run_mutex held.
#pragma once

#include "core/str.h"
#include "net/credential_guard.h"

class http_connection;

// True when Basic credentials may be taken on this connection at all: over
// TLS or from loopback.
bool basic_credentials_allowed(const http_connection& connection);
// True when the request speaks for the account returned in user (domain:
// that account's domain); on false the outputs hold what was found. With
// phone_files the domain's provisioning password counts as well: it
// fetches the account's phone files, never its pages or settings.
bool authenticate_request(http_connection& connection, const str& headers, const str& authorization, int& user,
                          int& domain, bool phone_files);
// The failure guard of every password check (account: the account's
// address, or the name as given when none was found). Waits, lock
// released, while the source or the account cools down after a failure;
// the caller finds its session and rows again afterwards.
void wait_for_credential_guard(http_connection& connection, const str& account);
// The access lists refuse this account from the connection's source.
bool credentials_refused_here(http_connection& connection, const str& account);
// A failed check: counted per account and source at the access lists, both
// cool down, and the pause (credential_failure_pause_ms) is paid here.
void count_failed_credentials(http_connection& connection, const str& account);
// A successful login clears the source's failures.
void count_good_credentials(http_connection& connection);
// Releases ctrl_run_mutex for that many seconds (nothing for 0 or less).
void slowdown(http_connection& connection, int seconds);
void send_401_basic(http_connection& connection, const str& realm);
