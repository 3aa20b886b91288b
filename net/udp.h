// `udp`, the handle of every UDP socket: a pointer to a shared socket record
// whose last handle closes the socket. No lock (the socket's owner works on
// it under its side's lock); nothing here ever blocks.
#pragma once

#include <cstdint>

#include "core/str.h"
#include "net/ip_port.h"

struct udp_record {
    int socket = -1;
    ip_port destination;  // kept across close and bind
    int reference_count = 0;
    int local_port = 0;  // cached; 0 = not yet known
    str bound_address;   // as given to the last successful bind
    // Tells the sockets of one descriptor number apart: a new one for
    // every successful bind, so a loop that keeps descriptors between
    // rounds sees a closed and reused number as a new socket.
    uint64_t serial = 0;
};

// A new serial for a socket just opened, UDP or a TCP listener: one counter
// for both, so that no two sockets a loop watches ever share one.
uint64_t new_socket_serial();

// Whether the UDP socket of that serial is still open under that number
// (the number's socket is marked closed just before it closes). Numbers
// beyond what is tracked count as open. For a loop whose epoll set holds
// sockets that other threads close: a closed socket has left the set by
// itself, and asking the kernel to remove it only fails.
bool udp_socket_is_open(int fd, uint64_t serial);

// One datagram of a burst: its bytes and where it came from.
struct udp_datagram {
    str data;
    ip_port sender;
};

class udp {
public:
    udp_record* record;

    udp();
    udp(const udp& other);
    udp& operator=(const udp& other);
    ~udp();

    // Closes any socket of the record and binds a new non-blocking one
    // (IPv6 when the address has 16 bytes, IPv6-only; else IPv4, the
    // any-address unless four specific bytes are given).
    bool bind(int port, const str& address, bool log);
    void close();
    // Gives the socket up without closing it: the record is left closed, as
    // close() leaves it, and the descriptor, still open and counted as open
    // (udp_socket_is_open), is the caller's to close with udp_close_handed,
    // which counts the change (udp_socket_changes). -1 when there was none.
    // For a socket whose closing another thread takes off the caller's path.
    int hand_over();
    int get_socket() const { return record ? record->socket : -1; }
    uint64_t get_serial() const { return record ? record->serial : 0; }
    bool set_destination(const ip_port& destination);
    const ip_port& get_destination() const { return record->destination; }

    bool send(const str& data);
    bool send_first(const str& data, int n);
    bool send_bytes(const void* bytes, int n);

    // One datagram without waiting; empty data when nothing could be read.
    // False only when nothing was waiting; a datagram or an error report
    // (data empty, sender the refusing peer when known) gives true.
    bool receive(str& data, ip_port& sender);
    bool receive_into(str& data, ip_port& sender, void* buffer, int buffer_size);
    // Up to max waiting datagrams in one system call, each read as receive
    // reads one: the count read (0 when nothing was waiting). An error report
    // comes as one entry with empty data, as receive gives it.
    int receive_burst(udp_datagram* out, int max);
    // A read that failed with error, as receive reports it: the refusing
    // peer from the error queue when known (else sender stays empty), logged.
    void report_receive_error(int error, ip_port& sender);
    // Arrival of the last datagram in 1/8000 s ticks (wrapping).
    uint32_t receive_timestamp();
    uint32_t receive_time() { return receive_timestamp(); }

    // Room for bytes waiting to be read: the privileged setting when the
    // process may use it, else the ordinary one the system caps.
    void set_receive_buffer(int bytes);
    // Type of service from a DSCP text: IP_TOS, and IPV6_TCLASS on IPv6 sockets.
    void set_tos(const str& dscp);
    // Joins an IPv4 multicast group; a refusal (no multicast route) is only logged.
    bool join_multicast(const str& group, const str& interface_address);
    int get_local_port();
    str get_local_address() const { return record ? record->bound_address : str(); }

private:
    void release();
    // After a failed read: the refusing peer from the error queue, logged.
    void read_error_report(int error, ip_port& sender, void* buffer, int buffer_size);
};

// Closes a descriptor that udp::hand_over gave up.
void udp_close_handed(int fd);
// Sends one datagram on the descriptor, gathered into the calling thread's
// send batch when it has one open: true when it went out or was gathered.
bool udp_send_datagram(int fd, const ip_port& to, const void* bytes, int n);

// How many times a UDP socket of the process was bound or closed so far: a
// loop that keeps its descriptors between rounds names them again once
// this changed.
uint64_t udp_socket_changes();

// Type-of-service byte 0..224 of a DSCP text: a number is the byte itself,
// "csN" is N*32, "afXY" is (X*4+Y)*8, "ef" is 184, anything else 0.
int dscp_to_tos(const str& text);
// Applies a type-of-service byte to a socket of the family (16: IPv6, which
// also gets IPV6_TCLASS); false when the family's own option was refused.
bool apply_tos(int fd, bool ipv6, int tos);
