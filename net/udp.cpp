// UDP socket records: bind, send, receive, type of service, multicast. The
// record's count needs no lock (the owner's side lock serialises it); any
// descriptor number is usable and no call waits.
#include "net/udp.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/constant_strings.h"
#include "core/log.h"
#include "core/str_format.h"
#include "net/interfaces.h"
#include "net/udp_batch.h"
#include "net/udp_sender.h"

namespace {

void log_general_message(int level, const str& message) {
    if (log_enabled(log_general, level)) log_add_message(log_general, level, message, str());
}

str address_text(const str& address) { return address.empty() ? str() : ip_adr_to_text(address, true); }

std::atomic<uint64_t> socket_changes{0};

void note_socket_change() { socket_changes.fetch_add(1, std::memory_order_relaxed); }

// The serial of each number's open UDP socket, 0 when none. Zero-filled
// and never written beyond the numbers in use, so only the pages of those
// are ever touched.
constexpr int tracked_numbers = 1 << 16;
std::atomic<uint64_t> open_serials[tracked_numbers];

void note_open(int fd, uint64_t serial) {
    if (fd >= 0 && fd < tracked_numbers) open_serials[fd].store(serial, std::memory_order_release);
}

// Before the number is closed: a loop that finds the mark cleared may count
// on the close to follow.
void note_closing(int fd) {
    if (fd >= 0 && fd < tracked_numbers) open_serials[fd].store(0, std::memory_order_release);
}

}  // namespace

bool udp_socket_is_open(int fd, uint64_t serial) {
    if (fd < 0) return false;
    if (fd >= tracked_numbers) return true;
    return open_serials[fd].load(std::memory_order_acquire) == serial;
}

uint64_t udp_socket_changes() { return socket_changes.load(std::memory_order_relaxed); }

uint64_t new_socket_serial() {
    static std::atomic<uint64_t> next_serial{1};
    return next_serial.fetch_add(1, std::memory_order_relaxed);
}

udp::udp() : record(new udp_record) { record->reference_count = 1; }

udp::udp(const udp& other) : record(other.record) { record->reference_count++; }

udp& udp::operator=(const udp& other) {
    if (record == other.record) return *this;
    release();
    record = other.record;
    record->reference_count++;
    return *this;
}

udp::~udp() { release(); }

void udp::release() {
    if (record == nullptr) return;
    if (--record->reference_count <= 0) {
        close();
        delete record;
    }
    record = nullptr;
}

void udp::close() { udp_close_handed(hand_over()); }

int udp::hand_over() {
    if (record == nullptr) return -1;
    int fd = record->socket;
    if (fd >= 0) {
        // What waits to go out of it leaves first, from this thread.
        if (udp_sends_pending()) udp_flush_sends();
        udp_sender_flush(fd);
    }
    record->socket = -1;
    record->local_port = 0;
    return fd;
}

void udp_close_handed(int fd) {
    if (fd < 0) return;
    note_closing(fd);
    ::close(fd);
    note_socket_change();
}

bool udp::bind(int port, const str& address, bool log) {
    if (port < 0 || port > 65535) {
        log_general_message(0, str("UDP: Illegal port number"));
        return false;
    }
    close();
    str text = address_text(address);
    bool v6 = address.length() == 16;
    // Non-blocking from the start: two system calls fewer for each of the
    // media sockets every call opens.
    int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        log_general_message(0, str(v6 ? "UDP(IPv6): Could not open socket" : "UDP(IPv4): Could not open socket"));
        return false;
    }
    int r;
    if (v6) {
        sockaddr_in6 sa = ip_port(address, port).to_sockaddr_in6();
        // IPv6 traffic only, so an IPv4 socket can take the same port.
        int on = 1;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        r = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    } else {
        static const str broadcast("\xff\xff\xff\xff", 4);
        bool any = address.length() != 4 || address == broadcast;
        sockaddr_in sa = ip_port(any ? c_0_0_0_0 : address, port).to_sockaddr_in();
        r = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    }
    if (r == 0) {
        const char* family = v6 ? "UDP(IPv6)" : "UDP(IPv4)";
        int level = log ? 7 : 9;
        if (log_enabled(log_general, level)) {
            str message = port == 0 ? str_format("%S: Opening socket on %s", family, &text)
                                    : str_format("%S: Opening socket on %s:%d", family, &text, port);
            log_add_message(log_general, level, message, str());
        }
        record->socket = fd;
        record->serial = new_socket_serial();
        note_open(fd, record->serial);
        note_socket_change();
        record->bound_address = address;
        if (!v6) record->local_port = port;
        return true;
    }
    int error = errno;
    if (log && log_enabled(log_general, level_always)) {
        str message;
        if (v6)
            message = str_format("UDP(IPv6): bind() to port %s:%d failed (errno=%d)", &text, port, error);
        else if (text.empty())
            message = str_format("UDP(IPv4): bind() to port %d failed", port);
        else
            message = str_format("UDP(IPv4): bind() to port %s:%d failed", &text, port);
        log_add_message(log_general, level_always, message, str());
    }
    ::close(fd);
    record->socket = -1;
    record->bound_address.clear();
    record->local_port = 0;
    return false;
}

bool udp::set_destination(const ip_port& destination) {
    if (record == nullptr) {
        log_general_message(0, str("UDP::set destination: No socket"));
        return false;
    }
    record->destination = destination;
    return true;
}

bool udp::send(const str& data) {
    if (data.empty()) return false;
    return send_bytes(data.data(), data.length());
}

bool udp::send_first(const str& data, int n) {
    if (data.empty()) return false;
    if (n > data.length()) n = data.length();
    return send_bytes(data.data(), n);
}

bool udp::send_bytes(const void* bytes, int n) {
    if (record == nullptr || n < 0) return false;
    const ip_port& d = record->destination;
    if (d.port == 0) return false;
    return udp_send_datagram(record->socket, d, bytes, n);
}

bool udp_send_datagram(int fd, const ip_port& d, const void* bytes, int n) {
    if (n < 0) return false;
    ssize_t sent;
    if (d.address.length() == 16) {
        sockaddr_in6 sa = d.to_sockaddr_in6();
        if (udp_send_batch_open() && udp_gather_send(fd, bytes, n, reinterpret_cast<sockaddr*>(&sa), sizeof sa))
            return true;
        sent = sendto(fd, bytes, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    } else {
        sockaddr_in sa = d.to_sockaddr_in();
        if (udp_send_batch_open() && udp_gather_send(fd, bytes, n, reinterpret_cast<sockaddr*>(&sa), sizeof sa))
            return true;
        sent = sendto(fd, bytes, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    }
    return sent == n;
}

bool udp::receive(str& data, ip_port& sender) {
    char buffer[65536];
    return receive_into(data, sender, buffer, sizeof buffer);
}

bool udp::receive_into(str& data, ip_port& sender, void* buffer, int buffer_size) {
    data.clear();
    sender.clear();
    if (record == nullptr) return false;
    bool v6 = record->bound_address.length() == 16;
    socklen_t family_size = v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    sockaddr_storage from;
    socklen_t from_size = family_size;
    ssize_t r = recvfrom(record->socket, buffer, static_cast<size_t>(buffer_size), MSG_DONTWAIT,
                         reinterpret_cast<sockaddr*>(&from), &from_size);
    if (r >= 0) {
        if (from_size == family_size) {
            sender = sockaddr_to_ip_port(reinterpret_cast<sockaddr*>(&from), from_size);
        } else if (log_enabled(log_general, level_always)) {
            log_add_message(log_general, level_always, str_format("UDP: from size = %d", static_cast<int>(from_size)),
                            str());
        }
        if (r > 0) data = str(buffer, static_cast<int>(r));
        return true;
    }
    int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK) return false;
    read_error_report(error, sender, buffer, buffer_size);
    return true;
}

void udp::read_error_report(int error, ip_port& sender, void* buffer, int buffer_size) {
    bool v6 = record->bound_address.length() == 16;
    socklen_t family_size = v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    sockaddr_storage from;
    // A refused earlier send (ICMP) leaves its report on the error queue;
    // reading it names the peer and clears the socket's error.
    socklen_t from_size = family_size;
    ssize_t q = recvfrom(record->socket, buffer, static_cast<size_t>(buffer_size), MSG_ERRQUEUE | MSG_DONTWAIT,
                         reinterpret_cast<sockaddr*>(&from), &from_size);
    if (q >= 0 && from_size == family_size) sender = sockaddr_to_ip_port(reinterpret_cast<sockaddr*>(&from), from_size);
    if (!log_enabled(log_general, level_event)) return;
    str who = sender.to_text();
    str message;
    switch (error) {
    case EBADF: message = str_format("UDP: recvfrom %s returns EBADF", &who); break;
    case ECONNREFUSED: message = str_format("UDP: recvfrom returns ECONNREFUSED %s", &who); break;
    case ENOTCONN: message = str_format("UDP: recvfrom %s returns ENOTCONN", &who); break;
    case ENOTSOCK: message = str_format("UDP: recvfrom %s returns ENOTSOCK", &who); break;
    case EINTR: message = str_format("UDP: recvfrom %s returns EINTR", &who); break;
    case EFAULT: message = str_format("UDP: recvfrom %s returns EFAULT", &who); break;
    case EINVAL: message = str_format("UDP: recvfrom %s returns EINVAL", &who); break;
    case ENOENT: message = str_format("UDP: recvfrom %s returns ENOENT", &who); break;
    default: message = str_format("UDP: recvfrom %s returns error %d", &who, error); break;
    }
    log_add_message(log_general, level_event, message, str());
}

void udp::report_receive_error(int error, ip_port& sender) {
    sender.clear();
    if (record == nullptr) return;
    char buffer[2048];
    read_error_report(error, sender, buffer, sizeof buffer);
}

int udp::receive_burst(udp_datagram* out, int max) {
    if (record == nullptr || max <= 0) return 0;
    constexpr int most = 32, slot = 65536;
    if (max > most) max = most;
    // One full-sized slot per datagram, so that none is ever cut; made once
    // per thread, and only the pages a datagram fills are ever touched.
    struct burst_slots {
        char* bytes = nullptr;
        ~burst_slots() { std::free(bytes); }
    };
    static thread_local burst_slots area;
    if (!area.bytes) area.bytes = static_cast<char*>(std::malloc(static_cast<size_t>(most) * slot));
    if (!area.bytes) {
        bool waiting = receive(out[0].data, out[0].sender);
        return waiting ? 1 : 0;
    }
    char* slots = area.bytes;
    bool v6 = record->bound_address.length() == 16;
    socklen_t family_size = v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    mmsghdr headers[most];
    iovec vectors[most];
    sockaddr_storage from[most];
    for (int i = 0; i < max; i++) {
        vectors[i] = {slots + static_cast<size_t>(i) * slot, slot};
        headers[i] = {};
        headers[i].msg_hdr.msg_name = &from[i];
        headers[i].msg_hdr.msg_namelen = family_size;
        headers[i].msg_hdr.msg_iov = &vectors[i];
        headers[i].msg_hdr.msg_iovlen = 1;
    }
    int n = recvmmsg(record->socket, headers, static_cast<unsigned>(max), MSG_DONTWAIT, nullptr);
    if (n < 0) {
        int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK) return 0;
        out[0].data.clear();
        out[0].sender.clear();
        read_error_report(error, out[0].sender, slots, slot);
        return 1;
    }
    for (int i = 0; i < n; i++) {
        udp_datagram& d = out[i];
        d.data.clear();
        d.sender.clear();
        socklen_t from_size = headers[i].msg_hdr.msg_namelen;
        if (from_size == family_size) {
            d.sender = sockaddr_to_ip_port(reinterpret_cast<sockaddr*>(&from[i]), from_size);
        } else if (log_enabled(log_general, level_always)) {
            log_add_message(log_general, level_always, str_format("UDP: from size = %d", static_cast<int>(from_size)),
                            str());
        }
        if (headers[i].msg_len > 0) d.data = str(vectors[i].iov_base, static_cast<int>(headers[i].msg_len));
    }
    return n;
}

uint32_t udp::receive_timestamp() {
    timeval tv{0, 0};
    if (record == nullptr || record->socket < 0 || ioctl(record->socket, SIOCGSTAMP, &tv) != 0) tv = timeval{0, 0};
    uint64_t ticks = static_cast<uint64_t>(tv.tv_sec) * 8000u + static_cast<uint64_t>(tv.tv_usec) / 125u;
    return static_cast<uint32_t>(ticks);
}

int dscp_to_tos(const str& text) {
    int value = 0;
    int n = text.length();
    if (text.is_integer()) {
        value = text.to_int();
    } else if (n == 3 && text.left(2).equals_nocase("cs")) {
        value = (text.at(2) - '0') * 32;
    } else if (n == 4 && text.left(2).equals_nocase("af")) {
        value = ((text.at(2) - '0') * 4 + (text.at(3) - '0')) * 8;
    } else if (text.equals_nocase("ef")) {
        value = 184;
    }
    if (value < 0) value = 0;
    if (value > 224) value = 224;
    return value;
}

bool apply_tos(int fd, bool ipv6, int tos) {
    unsigned char byte = static_cast<unsigned char>(tos & 0xff);
    int ip_result = setsockopt(fd, IPPROTO_IP, IP_TOS, &byte, sizeof byte);
    if (!ipv6) return ip_result == 0;
    // IP_TOS marks only IPv4 traffic; native IPv6 packets carry the class.
    int traffic_class = tos & 0xff;
    return setsockopt(fd, IPPROTO_IPV6, IPV6_TCLASS, &traffic_class, sizeof traffic_class) == 0;
}

void udp::set_receive_buffer(int bytes) {
    if (record == nullptr || record->socket < 0) return;
    if (setsockopt(record->socket, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        setsockopt(record->socket, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

void udp::set_tos(const str& dscp) {
    if (record == nullptr || record->socket < 0) return;
    if (!apply_tos(record->socket, record->bound_address.length() == 16, dscp_to_tos(dscp)))
        log_general_message(1, str("UDP: TOS could not be set"));
}

bool udp::join_multicast(const str& group, const str& interface_address) {
    ip_mreq request;
    std::memset(&request, 0, sizeof request);
    sockaddr_in g = ip_port(group, 0).to_sockaddr_in();
    sockaddr_in i = ip_port(interface_address.length() == 4 ? interface_address : c_0_0_0_0, 0).to_sockaddr_in();
    request.imr_multiaddr = g.sin_addr;
    request.imr_interface = i.sin_addr;
    int fd = record ? record->socket : -1;
    bool joined = fd >= 0 && setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0;
    str text = ip_adr_to_text(group.left(4), false);
    if (!joined)
        log_general_message(0, str_format("Could not join multicast group %s", &text));
    else
        log_general_message(8, str_format("Joined multicast group %s", &text));
    return joined;
}

int udp::get_local_port() {
    if (record == nullptr || record->socket < 0) return 0;
    if (record->local_port > 0) return record->local_port;
    sockaddr_storage local;
    socklen_t size = record->bound_address.length() == 16 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (getsockname(record->socket, reinterpret_cast<sockaddr*>(&local), &size) != 0) return 0;
    ip_port p = sockaddr_to_ip_port(reinterpret_cast<sockaddr*>(&local), size);
    record->local_port = p.port;
    return p.port;
}
