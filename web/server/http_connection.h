// One web or directory connection as its connection thread serves it, the
// one way out of every answer, and the web server's input handler (LDAP
// input goes to the directory server; CSTA XML input is dropped). Control
// side: every call here is made holding ctrl_run_mutex, except
// take_input_unlocked.
#pragma once

#include <cstdint>
#include <map>
#include <set>

#include "core/mutex.h"
#include "core/str.h"
#include "net/tcp.h"
#include "presence/account_state.h"
#include "security/tls.h"

class http_connection {
public:
    static constexpr int initial_request_limit = 1048576;

    // The session (its id in sessions) of the request being answered; empty
    // when none. Valid for one request: the dispatcher sets it at intake and
    // clears it once the request is answered. Kept as the id, so that a
    // session removed while the lock was released is simply not found.
    str session_id;
    str request;             // received and not yet handled
    str version;             // of the request being answered; begins every status line
    int suppress_depth = 0;  // template output off while above 0
    str language;            // of a page served without a session; empty: English
    // A session id the next page answer hands to the browser as its cookie
    // (a login form served to a browser that brought none); then cleared.
    str page_cookie;
    int status = 200;    // of the page being built
    bool close = false;  // end once all output has gone
    bool tls_flag = false;
    // The request came through a proxy (it names the original client in
    // Forwarded, X-Forwarded-For or X-Real-IP): the peer's address is the
    // proxy's, so no rule that trusts an address applies to it.
    bool proxied = false;
    stream_kind kind = stream_kind::undecided;
    int request_limit = initial_request_limit;
    tls tls_state;
    tcp_connection connection;
    int download_file = -1;        // descriptor of a running download
    str body;                      // the page being built
    semaphore wakeup;              // a page waiting for account changes sleeps here
    std::set<int> watched_now;     // accounts recorded while this page was built
    std::set<int> watched_before;  // accounts under which wakeup is registered
    int ldap_account = 0;          // the account of an LDAP bind; 0 for none
    int serial;
    // Requests answered (or, for the other stream kinds, frames handled) so
    // far. Each ends the time limit of the input in progress, so a handler
    // that serves a stream kind counts every unit it has handled here.
    int requests_handled = 0;
    // A pushed page (multipart/x-mixed-replace) that this connection
    // streams: the boundary of its parts (empty until the head went out),
    // when it began and how many parts went out.
    str stream_boundary;
    int64_t stream_started_ms = 0;
    int stream_parts = 0;

    // Accepts one pending connection of the listener; a refused peer leaves
    // the record without a socket.
    explicit http_connection(const tcp_tls_socket& listener);
    // A record over an existing socket (tests use one end of a socket pair).
    explicit http_connection(tcp_connection accepted);
    ~http_connection();
    http_connection(const http_connection&) = delete;
    http_connection& operator=(const http_connection&) = delete;
};

// From user number to the ids of the wake-up semaphores of the connections
// whose pushed page shows that account: the notification hub's own map, so
// that a change of the account's state signals them.
inline std::map<int, std::set<int>>& account_watchers = account_page_waiters;

// The peer's address as text, IPv6 in brackets.
str peer_address_text(const http_connection& connection);
// Whether the request's headers name an original client, as a proxy adds.
bool forwarded_by_proxy(const str& headers);

// Headers every answer carries: no content sniffing, no framing by others.
extern const char security_headers[];

// Writes the bytes to the peer (through TLS on a TLS connection, with
// ctrl_run_mutex released while encrypting). Never blocks on a slow peer.
void send(http_connection& connection, const str& bytes);
// An HTML error answer; status_text is code and reason ("404 Not Found"),
// heading and detail plain text (escaped here).
void send_error_page(http_connection& connection, const str& status_text, const str& heading, const str& detail);

// The received bytes of the connection: decides the stream kind and handles
// every complete request. poll is set when new input waits to be handled.
void on_input(http_connection& connection, const str& data, str& csta_session, bool& poll, int socket);
// Without ctrl_run_mutex, for a connection that owes nothing (no output
// queued, no download, no pushed page, not closing), speaks HTTP or has
// not said yet, and whose TLS session (if any) is not closed: adds the
// received bytes (through the TLS session, its handshake's answers sent at
// once, decrypted records kept, as on_input does) to the
// input and answers the complete requests at its front that ask for a
// current public file (answer_public_file_unlocked). True when it took the
// bytes: whatever is left of the input is then handled by on_input with
// empty data under the lock. False, having taken nothing, for any other
// connection.
bool take_input_unlocked(http_connection& connection, const str& data);
// False (and the limit raised to max_tcp_length) for a request of a system
// administrator's session; true otherwise.
bool raise_limit_for_admin_session(http_connection& connection);
// Answers the request in progress with 408 and marks the connection to be
// closed; only for an HTTP stream whose earlier answers have all gone.
void answer_request_timeout(http_connection& connection);
// One part of the pushed page this connection streams: its delimiter, the
// part's head and the page.
str pushed_page_part(const http_connection& connection, const str& page);
// Ends the stream of a pushed page: the closing delimiter goes out, input
// not handled yet is dropped and the connection closes once all has gone.
// For a peer that has closed, nothing more goes out: what waits is dropped.
void end_pushed_page(http_connection& connection, bool peer_closed = false);
// The next piece (at most 30000 bytes) of a running download; empty without one.
str read_download_chunk(http_connection& connection);
void close_download_file(http_connection& connection);
