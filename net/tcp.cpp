// Listening sockets and connections over TCP, with plain reference counts
// serialised by the owners' side locks. Any descriptor number is usable; a
// send never waits, and a peer that stops reading cannot grow memory without end.
#include "net/tcp.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/constant_strings.h"
#include "core/log.h"
#include "core/str_format.h"
#include "net/access_list.h"
#include "net/interfaces.h"
#include "net/udp.h"

const ip_port empty_ip_port;
int tcp_connection::pending_limit = 16 * 1024 * 1024;

namespace {

constexpr int max_write = 65536;
constexpr int max_read = 32768;

void log_general_message(int level, const str& message) {
    if (log_enabled(log_general, level)) log_add_message(log_general, level, message, str());
}

str address_text(const str& address) { return address.empty() ? str() : ip_adr_to_text(address, true); }

}  // namespace

// ---- listening sockets -------------------------------------------------------------

void release_listener(tcp_listener_record* record) {
    if (record == nullptr) return;
    if (--record->reference_count <= 0) {
        if (record->socket >= 0) ::close(record->socket);
        delete record;
    }
}

tcp_tls_socket::tcp_tls_socket() : record(new tcp_listener_record), tls(0), kind(stream_kind::undecided) {
    record->reference_count = 1;
}

tcp_tls_socket::tcp_tls_socket(const tcp_tls_socket& other) : record(other.record), tls(other.tls), kind(other.kind) {
    record->reference_count++;
}

tcp_tls_socket& tcp_tls_socket::operator=(const tcp_tls_socket& other) {
    if (this == &other) return *this;
    other.record->reference_count++;  // first, so sharing one record is safe
    release_listener(record);
    record = other.record;
    tls = other.tls;
    kind = other.kind;
    return *this;
}

tcp_tls_socket::~tcp_tls_socket() { release_listener(record); }

void tcp_tls_socket::close() {
    if (record->socket >= 0) ::close(record->socket);
    record->socket = -1;
}

bool tcp_tls_socket::open(int port, bool sip, const str& address) {
    if (record->socket >= 0) close();
    str text = address_text(address);
    record->sip = sip;
    bool v6 = address.length() == 16;
    int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        log_general_message(0, str(v6 ? "(IPv6)Could not open socket" : "TCP(IPv4):Could not open socket"));
        return false;
    }
    set_nonblocking(fd);
    // A restarted server must be able to reopen its ports while connections
    // of the previous run linger in TIME_WAIT; a port that still listens
    // stays refused.
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int r;
    if (v6) {
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        sockaddr_in6 sa = ip_port(address, port).to_sockaddr_in6();
        r = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    } else {
        static const str broadcast("\xff\xff\xff\xff", 4);
        bool any = address.length() != 4 || address == broadcast;
        sockaddr_in sa = ip_port(any ? c_0_0_0_0 : address, port).to_sockaddr_in();
        r = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    }
    if (r != 0) {
        ::close(fd);
        record->socket = -1;
        if (v6)
            log_general_message(0, str_format("(IPv6)Could not bind socket to port %d on IP %s", port, &text));
        else if (text.empty())
            log_general_message(0, str_format("TCP(IPv4):Could not bind socket to port %d", port));
        else
            log_general_message(0, str_format("TCP(IPv4):Could not bind socket to port %d on IP %s", port, &text));
        return false;
    }
    log_general_message(
        7, str_format(v6 ? "TCP(IPv6): Opening socket on %s:%d" : "TCP(IPv4): Opening socket on %s:%d", &text, port));
    record->socket = fd;
    record->serial = new_socket_serial();
    listen(10);
    record->port = port;
    record->bound_address = address;
    return true;
}

void tcp_tls_socket::listen(int backlog) {
    if (record == nullptr || record->socket < 0) return;
    if (backlog < 0) backlog = 0;
    if (backlog > 128) backlog = 128;
    if (backlog == record->backlog) return;
    record->backlog = backlog;
    if (::listen(record->socket, backlog) != 0) {
        close();
        log_general_message(0, str("Could not listen"));
    }
}

// ---- connections --------------------------------------------------------------------

tcp_connection::tcp_connection(const ip_port& destination, bool sip) : record(nullptr) {
    connect(destination, sip, true);
}

tcp_connection::tcp_connection(const tcp_connection& other) : record(other.record) {
    if (record) record->reference_count++;
}

tcp_connection& tcp_connection::operator=(const tcp_connection& other) {
    if (record == other.record) return *this;
    if (other.record) other.record->reference_count++;
    release();
    record = other.record;
    return *this;
}

tcp_connection::~tcp_connection() { release(); }

void tcp_connection::release() {
    if (record == nullptr) return;
    if (--record->reference_count <= 0) {
        if (record->socket >= 0) ::close(record->socket);
        record->socket = -1;
        release_listener(record->listener);
        delete record;
    }
    record = nullptr;
}

tcp_connection tcp_connection::accept(const tcp_tls_socket& listener) {
    tcp_connection c;
    c.record = new tcp_connection_record;
    c.record->reference_count = 1;
    c.record->listener = listener.record;
    listener.record->reference_count++;
    c.record->sip = listener.record->sip;
    bool v6 = listener.record->bound_address.length() == 16;
    sockaddr_storage peer;
    socklen_t size = v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    int fd = listener.record->socket < 0
                 ? -1
                 : ::accept4(listener.record->socket, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC);
    if (fd < 0) return c;
    c.record->socket = fd;
    c.record->remote = sockaddr_to_ip_port(reinterpret_cast<sockaddr*>(&peer), size);
    if (!bw_valid_source(c.record->remote.address, c.record->sip)) {
        str text = ip_adr_to_text(c.record->remote.address, true);
        log_general_message(8, str_format("Rejecting blacklisted IP address %s", &text));
        ::close(fd);
        c.record->socket = -1;
        return c;
    }
    c.get_local_address();
    set_nonblocking(fd);
    return c;
}

tcp_connection tcp_connection::adopt(int socket, const ip_port& remote) {
    tcp_connection c;
    c.record = new tcp_connection_record;
    c.record->reference_count = 1;
    c.record->socket = socket;
    c.record->remote = remote;
    if (socket >= 0) set_nonblocking(socket);
    return c;
}

void tcp_connection::connect(const ip_port& destination, bool sip, bool nonblocking) {
    release();
    record = new tcp_connection_record;
    record->reference_count = 1;
    record->remote = destination;
    record->sip = sip;
    bool v6 = destination.address.length() == 16;
    int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        str text = destination.to_text();
        log_general_message(0, str_format("Could not open a socket for %s", &text));
        return;
    }
    if (nonblocking) set_nonblocking(fd);
    int r;
    bool started;
    if (v6) {
        sockaddr_in6 sa = destination.to_sockaddr_in6();
        r = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        started = r == 0 || errno == EINPROGRESS;
    } else {
        sockaddr_in sa = destination.to_sockaddr_in();
        r = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        started = r == 0 || errno == EINPROGRESS;
        if (started) record->remote = sockaddr_to_ip_port(reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    }
    if (started) {
        record->socket = fd;
        return;
    }
    str text = destination.to_text();
    log_general_message(3, str_format("Could not connect to %s", &text));
    ::close(fd);
    record->socket = -1;
}

str tcp_connection::receive() {
    if (record == nullptr || record->socket < 0) return str();
    char buffer[max_read];
    ssize_t r = recv(record->socket, buffer, sizeof buffer, 0);
    if (r <= 0) return str();
    return str(buffer, static_cast<int>(r));
}

bool tcp_connection::over_limit(int n) const {
    int pending = record->pending_output.length();
    return pending > 0 && n > 0 && static_cast<int64_t>(pending) + n > pending_limit;
}

void tcp_connection::shut_down_overflowed() {
    if (log_enabled(log_general, level_notice)) {
        str text = record->remote.to_text();
        log_add_message(log_general, level_notice,
                        str_format("Closing TCP connection to %s: %d bytes not taken by the peer", &text,
                                   record->pending_output.length()),
                        str());
    }
    record->pending_output.clear();
    record->overflowed = true;
    // The descriptor stays with the record so the owner's loop sees the
    // end of stream and drops the connection the ordinary way.
    shutdown(record->socket, SHUT_RDWR);
}

bool tcp_connection::send(const str& data) {
    if (record == nullptr) {
        log_general_message(1, str_format("Could not send via TCP: %d bytes, no connection", data.length()));
        return false;
    }
    if (record->socket < 0 || record->overflowed) {
        str text = ip_adr_to_text(record->remote.address, true);
        log_general_message(1,
                            str_format("Could not send via TCP: %d bytes to %s, invalid socket", data.length(), &text));
        record->pending_output.clear();
        return false;
    }
    if (over_limit(data.length())) {
        shut_down_overflowed();
        return false;
    }
    record->pending_output += data;
    if (record->pending_output.empty()) return true;
    int n = record->pending_output.length();
    if (n > max_write) n = max_write;
    ssize_t sent =
        ::send(record->socket, record->pending_output.data(), static_cast<size_t>(n), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent >= 0) {
        if (sent >= record->pending_output.length())
            record->pending_output.clear();
        else
            record->pending_output = record->pending_output.substr(static_cast<int>(sent));
        return true;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    int error = errno;
    str text = ip_adr_to_text(record->remote.address, true);
    log_general_message(
        5, str_format("Could not send %d bytes to %s, error code %d", record->pending_output.length(), &text, error));
    record->pending_output.clear();
    return false;
}

bool tcp_connection::send(const str& head, const str& body) {
    int total = head.length() + body.length();
    if (record == nullptr || record->socket < 0 || record->overflowed || !record->pending_output.empty() ||
        total > max_write || head.empty() || body.empty())
        return send(head + body);
    iovec parts[2] = {{const_cast<char*>(head.data()), static_cast<size_t>(head.length())},
                      {const_cast<char*>(body.data()), static_cast<size_t>(body.length())}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    ssize_t sent = sendmsg(record->socket, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    // A failure is met, and logged, the one usual way.
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return send(head + body);
    if (sent < 0) sent = 0;
    if (sent >= total) return true;
    // The rest waits for the socket, as send leaves it.
    int done = static_cast<int>(sent);
    record->pending_output = done < head.length() ? head.substr(done) + body : body.substr(done - head.length());
    return true;
}

void tcp_connection::append(const str& data) {
    if (record == nullptr) {
        log_general_message(0, str("Could not append PDU because no connection reference available"));
        return;
    }
    if (record->overflowed) return;
    if (over_limit(data.length())) {
        shut_down_overflowed();
        return;
    }
    record->pending_output += data;
}

str tcp_connection::take_pending_output() {
    if (record == nullptr) return str();
    str out = record->pending_output;
    record->pending_output.clear();
    return out;
}

ip_port tcp_connection::get_local_address() {
    if (record == nullptr) return empty_ip_port;
    if (record->local.port == 0 && record->socket >= 0) {
        sockaddr_storage local;
        socklen_t size = record->remote.address.length() == 16 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        if (getsockname(record->socket, reinterpret_cast<sockaddr*>(&local), &size) == 0)
            record->local = sockaddr_to_ip_port(reinterpret_cast<sockaddr*>(&local), size);
    }
    return record->local;
}

void tcp_connection::set_tos(const str& dscp) {
    if (record == nullptr || record->socket < 0) return;
    if (!apply_tos(record->socket, record->remote.address.length() == 16, dscp_to_tos(dscp)))
        log_general_message(1, str("TCP: TOS could not be set"));
}

void tcp_connection::shut_down() {
    if (record == nullptr || record->socket < 0) return;
    shutdown(record->socket, SHUT_RDWR);
}

void tcp_connection::set_linger() {
    if (record == nullptr || record->socket < 0) return;
    linger l;
    l.l_onoff = 1;
    l.l_linger = 0;
    if (setsockopt(record->socket, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0) {
        int error = errno;
        log_general_message(1, str_format("TCP: SO_LINGER could not be set, code %d", error));
    }
}
