// TCP listening ports (`tcp_tls_socket`) and connections (`tcp_connection`)
// for SIP, web, CSTA, LDAP, HTTP and SMTP. Shared records without a lock (the
// owner's side lock serialises them); sends never block and pending output is bounded.
#pragma once

#include <cstdint>

#include "core/str.h"
#include "net/ip_port.h"
#include "net/stream_kind.h"

// The listener record shared by every copy of a tcp_tls_socket and by
// every connection accepted on it.
struct tcp_listener_record {
    int socket = -1;
    int reference_count = 0;
    int backlog = 0;
    int port = 0;
    str bound_address;
    bool sip = false;  // accepted connections are checked against the SIP list
    // New for every socket opened (new_socket_serial), so that a loop that
    // keeps descriptors between rounds sees a reused number as a new socket.
    uint64_t serial = 0;
};

// Releases one reference; the last one closes the socket and frees the record.
void release_listener(tcp_listener_record* record);

class tcp_tls_socket {
public:
    tcp_listener_record* record;  // never null
    int tls;                      // 1 when the port speaks TLS
    stream_kind kind;             // given to the web connections accepted on it

    tcp_tls_socket();
    tcp_tls_socket(const tcp_tls_socket& other);
    tcp_tls_socket& operator=(const tcp_tls_socket& other);
    ~tcp_tls_socket();

    // Opens, binds (address reuse on, IPv6-only for IPv6) and listens with a
    // backlog of 10. True also when only the listen failed (then no socket).
    bool open(int port, bool sip, const str& address);
    // Backlog clamped to 0..128; a repeated value does not call the system.
    void listen(int backlog);
    void close();
    int get_socket() const { return record ? record->socket : -1; }
    uint64_t get_serial() const { return record ? record->serial : 0; }
    int get_port() const { return record ? record->port : 0; }
    str get_address() const { return record ? record->bound_address : str(); }
};

struct tcp_connection_record {
    int socket = -1;
    int reference_count = 0;
    str pending_output;
    tcp_listener_record* listener = nullptr;  // holds one reference when set
    ip_port remote;
    ip_port local;  // port 0 = not yet known
    bool sip = false;
    bool overflowed = false;  // closed because the peer stopped reading
};

// The address getters' answer for a null handle.
extern const ip_port empty_ip_port;

class tcp_connection {
public:
    tcp_connection_record* record;  // null for a null handle

    // Pending output beyond which a connection whose peer has not taken the
    // queued bytes is shut down (see send). Shared by all connections.
    static int pending_limit;

    tcp_connection() : record(nullptr) {}
    // Starts a non-blocking connect at once.
    tcp_connection(const ip_port& destination, bool sip);
    tcp_connection(const tcp_connection& other);
    tcp_connection& operator=(const tcp_connection& other);
    ~tcp_connection();

    // Accepts one pending connection; a peer refused by the access list gets
    // its socket closed (descriptor -1) with its remote address kept.
    static tcp_connection accept(const tcp_tls_socket& listener);
    // Takes over a connected descriptor (made non-blocking) with the given
    // peer address; tests wrap one end of a socket pair this way.
    static tcp_connection adopt(int socket, const ip_port& remote);
    void connect(const ip_port& destination, bool sip, bool nonblocking);

    // At most 32768 bytes; empty at end of stream, on error, for a null handle.
    str receive();
    // Queues the data and writes at most 65536 bytes without waiting. When
    // output is still pending and the queue would grow past pending_limit,
    // the peer has stopped reading: the queue is discarded, the connection
    // shut down (the next receive ends it) and the result is false.
    bool send(const str& data);
    // The same for a head and a body, written with one call without joining
    // them first (a file's answer).
    bool send(const str& head, const str& body);
    void append(const str& data);
    str take_pending_output();
    bool has_pending_output() const { return record && !record->pending_output.empty(); }
    int pending_output_size() const { return record ? record->pending_output.length() : 0; }

    int get_socket() const { return record ? record->socket : -1; }
    ip_port get_remote_address() const { return record ? record->remote : empty_ip_port; }
    ip_port get_local_address();
    void set_tos(const str& dscp);
    // Ends the connection both ways but keeps its descriptor: a thread
    // waiting on it wakes and reads the end of stream.
    void shut_down();
    // Closing then drops unsent data and resets the connection.
    void set_linger();
    void set_abortive_close() { set_linger(); }

private:
    void release();
    // True when appending n bytes would pass the bound while bytes wait.
    bool over_limit(int n) const;
    void shut_down_overflowed();
};
