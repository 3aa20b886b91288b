// TCP listeners and connections on loopback: backlog, address families and
// reuse, accept with the access lists, pending output toward a slow reader
// and its bound, send failures, and the lifetime of shared records.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "core/constant_strings.h"
#include "net/access_list.h"
#include "net/epoll_set.h"
#include "net/poll_set.h"
#include "net/tcp.h"
#include "net/udp.h"
#include "net_test_util.h"

namespace {

const str tcp_v4_loopback("\x7f\x00\x00\x01", 4);  // own copies: no order among static initialisers
const str tcp_v6_loopback("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x01", 16);

bool tcp_fd_open(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

bool tcp_have_ipv6_loopback() {
    int fd = socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_addr = in6addr_loopback;
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    close(fd);
    return ok;
}

// The backlog the kernel holds for a listening socket.
int kernel_backlog(int fd) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return -1;
    return static_cast<int>(info.tcpi_sacked);
}

int bound_port(int fd) {
    sockaddr_storage sa{};
    socklen_t size = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &size);
    return sockaddr_to_ip_port(reinterpret_cast<sockaddr*>(&sa), size).port;
}

bool wait_for(int fd, bool read, bool write, int ms = 2000) {
    poll_set set;
    set.add(fd, read, write);
    return set.wait(ms) > 0 && (read ? set.readable(fd) : set.writable(fd));
}

// A listener on a free loopback port.
tcp_tls_socket open_listener(bool sip, const str& address = tcp_v4_loopback) {
    tcp_tls_socket l;
    EXPECT_TRUE(l.open(0, sip, address));
    return l;
}

// A connected pair: an outgoing connection and the one accepted for it.
struct connected_pair {
    tcp_connection client;
    tcp_connection server;
};

connected_pair connect_pair(tcp_tls_socket& listener, const str& address = tcp_v4_loopback) {
    connected_pair p;
    p.client.connect(ip_port(address, bound_port(listener.get_socket())), false, true);
    EXPECT_TRUE(wait_for(listener.get_socket(), true, false));
    p.server = tcp_connection::accept(listener);
    EXPECT_TRUE(wait_for(p.client.get_socket(), false, true));
    return p;
}

// Reads what arrives on a connection within the time limit.
std::string drain(tcp_connection& c, size_t expected, int ms = 5000) {
    std::string got;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got.size() < expected && std::chrono::steady_clock::now() < until) {
        if (!wait_for(c.get_socket(), true, false, 200)) continue;
        str part = c.receive();
        if (part.empty()) break;
        got += s(part);
    }
    return got;
}

class tcp_test : public logging_test {};

}  // namespace

TEST_F(tcp_test, listener_backlog) {
    tcp_tls_socket l = open_listener(false);
    ASSERT_GE(l.get_socket(), 0);
    EXPECT_TRUE(was_logged("7 TCP(IPv4): Opening socket on 127.0.0.1:0")) << log_text();
    EXPECT_EQ(l.record->backlog, 10);
    EXPECT_EQ(kernel_backlog(l.get_socket()), 10);
    l.listen(200);
    EXPECT_EQ(l.record->backlog, 128);
    EXPECT_EQ(kernel_backlog(l.get_socket()), 128);
    l.listen(-5);
    EXPECT_EQ(l.record->backlog, 0);
    EXPECT_EQ(kernel_backlog(l.get_socket()), 0);
    EXPECT_EQ(l.get_port(), 0) << "the port asked for, not the one the system chose";
    EXPECT_EQ(l.get_address(), tcp_v4_loopback);

    tcp_tls_socket never;
    never.listen(5);  // no socket: nothing happens
    EXPECT_EQ(never.record->backlog, 0);
    EXPECT_EQ(never.get_socket(), -1);
}

TEST_F(tcp_test, listener_families_and_any_address) {
    // 255.255.255.255 and odd lengths listen on the any-address.
    for (const str& odd : {str("\xff\xff\xff\xff", 4), str("abcde", 5)}) {
        tcp_tls_socket l = open_listener(false, odd);
        sockaddr_in sa{};
        socklen_t size = sizeof sa;
        getsockname(l.get_socket(), reinterpret_cast<sockaddr*>(&sa), &size);
        EXPECT_EQ(sa.sin_addr.s_addr, htonl(INADDR_ANY));
        EXPECT_EQ(l.get_address(), odd);
    }
    if (!tcp_have_ipv6_loopback()) GTEST_SKIP() << "no IPv6 on this machine";
    // The system picks the IPv6 port among those free for IPv6 only: another
    // program may hold the same number for IPv4, so a few ports are tried.
    // Were the listener not IPv6-only, the IPv4 open would fail every time.
    tcp_tls_socket v6, v4;
    int port = 0;
    bool v4_opened = false;
    for (int attempt = 0; attempt < 20 && !v4_opened; attempt++) {
        v6 = open_listener(true, c_0000000000000000);
        port = bound_port(v6.get_socket());
        v4 = tcp_tls_socket();
        v4_opened = v4.open(port, true, str());
    }
    EXPECT_TRUE(v4_opened) << "IPv6-only leaves the port to the IPv4 listener";
    // An IPv6 connection through ::1.
    connected_pair p = connect_pair(v6, tcp_v6_loopback);
    ASSERT_GE(p.server.get_socket(), 0);
    EXPECT_EQ(p.server.get_remote_address().address, tcp_v6_loopback);
    EXPECT_EQ(s(p.server.get_local_address().to_text()), "[::1]:" + std::to_string(port));
    EXPECT_TRUE(p.client.send(str("six")));
    EXPECT_EQ(drain(p.server, 3), "six");
}

TEST_F(tcp_test, restart_reopens_the_port_but_a_listening_port_stays_refused) {
    int port;
    {
        tcp_tls_socket l = open_listener(false);
        port = bound_port(l.get_socket());
        connected_pair p = connect_pair(l);
        // The server side closes first, so its end waits in TIME_WAIT.
        p.server = tcp_connection();
        drain(p.client, 1);
    }
    tcp_tls_socket again;
    EXPECT_TRUE(again.open(port, false, tcp_v4_loopback)) << "address reuse lets a restart reopen its port";

    // While a connection accepted on it lives, a dropped listener keeps
    // listening, so the port cannot be opened twice.
    connected_pair p = connect_pair(again);
    int old_fd = again.get_socket();
    again = tcp_tls_socket();
    EXPECT_TRUE(tcp_fd_open(old_fd));
    EXPECT_EQ(p.server.record->listener->reference_count, 1);
    tcp_tls_socket second;
    clear_log();
    EXPECT_FALSE(second.open(port, false, tcp_v4_loopback));
    EXPECT_TRUE(was_logged("0 TCP(IPv4):Could not bind socket to port " + std::to_string(port) + " on IP 127.0.0.1"))
        << log_text();
    EXPECT_EQ(second.get_socket(), -1);
    p.server = tcp_connection();
    EXPECT_FALSE(tcp_fd_open(old_fd)) << "the last connection closed the dropped listener";
}

// A listener's serial is new for every socket it opens and never one a UDP
// socket has: a loop that keeps descriptors between rounds registers a
// listener reopened under the same number again and hears its connections.
TEST_F(tcp_test, reopened_listener_has_a_new_serial) {
    tcp_tls_socket listener;
    ASSERT_TRUE(listener.open(0, false, tcp_v4_loopback));
    int port = bound_port(listener.get_socket());
    uint64_t first = listener.get_serial();
    EXPECT_NE(first, 0u);
    udp datagrams;
    ASSERT_TRUE(datagrams.bind(0, tcp_v4_loopback, false));
    EXPECT_NE(datagrams.get_serial(), first);

    epoll_set set;
    set.begin_round();
    set.watch(listener.get_socket(), listener.get_serial());
    EXPECT_EQ(set.wait(10000000), 0);
    int number = listener.get_socket();
    listener.close();
    ASSERT_TRUE(listener.open(port, false, tcp_v4_loopback));
    ASSERT_EQ(listener.get_socket(), number) << "the lowest free number is reused";
    EXPECT_NE(listener.get_serial(), first);
    EXPECT_NE(listener.get_serial(), datagrams.get_serial());

    set.begin_round();
    set.watch(listener.get_socket(), listener.get_serial());
    tcp_connection client;
    client.connect(ip_port(tcp_v4_loopback, port), false, true);
    EXPECT_EQ(set.wait(2000000000), 1);
    EXPECT_TRUE(set.readable(listener.get_socket(), listener.get_serial()));
}

TEST_F(tcp_test, connection_round_trip_and_addresses) {
    tcp_tls_socket l = open_listener(true);
    connected_pair p = connect_pair(l);
    ASSERT_GE(p.server.get_socket(), 0);
    EXPECT_TRUE(p.server.record->sip) << "copied from the listener";
    EXPECT_EQ(p.server.get_remote_address(), p.client.get_local_address());
    EXPECT_EQ(p.client.get_remote_address(), p.server.get_local_address());
    EXPECT_EQ(p.server.get_local_address().port, bound_port(l.get_socket()));
    EXPECT_TRUE(p.client.send(str("INVITE")));
    EXPECT_EQ(drain(p.server, 6), "INVITE");
    EXPECT_TRUE(p.server.send(str()));  // nothing pending: true without a call
    p.server.append(str("queued "));
    p.server.append(str("bytes"));
    EXPECT_TRUE(p.server.has_pending_output());
    EXPECT_TRUE(p.server.send(str()));
    EXPECT_FALSE(p.server.has_pending_output());
    EXPECT_EQ(drain(p.client, 12), "queued bytes");
    p.server.append(str("taken"));
    EXPECT_EQ(s(p.server.take_pending_output()), "taken");
    EXPECT_FALSE(p.server.has_pending_output());

    p.server.set_tos(str("cs5"));
    int tos = 0;
    socklen_t size = sizeof tos;
    getsockopt(p.server.get_socket(), IPPROTO_IP, IP_TOS, &tos, &size);
    EXPECT_EQ(tos, 160);
    p.server.set_linger();
    linger lg{};
    size = sizeof lg;
    getsockopt(p.server.get_socket(), SOL_SOCKET, SO_LINGER, &lg, &size);
    EXPECT_EQ(lg.l_onoff, 1);
    EXPECT_EQ(lg.l_linger, 0);

    // The peer's end of stream reads as an empty receive.
    int fd = p.client.get_socket();
    p.client = tcp_connection();
    EXPECT_FALSE(tcp_fd_open(fd));
    ASSERT_TRUE(wait_for(p.server.get_socket(), true, false));
    EXPECT_TRUE(p.server.receive().empty());
}

TEST_F(tcp_test, large_sends_write_at_most_65536_bytes_per_call) {
    tcp_tls_socket l = open_listener(false);
    connected_pair p = connect_pair(l);
    std::string big(100000, 'x');
    for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>('a' + i % 26);
    ASSERT_TRUE(p.server.send(z(big)));
    int left = p.server.pending_output_size();
    EXPECT_GE(left, 100000 - 65536);
    EXPECT_LT(left, 100000);
    std::string got;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.size() < big.size() && std::chrono::steady_clock::now() < until) {
        if (p.server.has_pending_output()) {
            poll_set set;
            set.add(p.server.get_socket(), false, true);
            set.add(p.client.get_socket(), true, false);
            set.wait(200);
            if (set.writable(p.server.get_socket())) {
                EXPECT_TRUE(p.server.send(str()));
            }
        }
        if (wait_for(p.client.get_socket(), true, false, 10)) got += s(p.client.receive());
    }
    EXPECT_EQ(got, big);
    EXPECT_FALSE(p.server.has_pending_output());
}

// A head and a body go out as one stream without being joined first; what
// the socket does not take waits in order, the body behind what is left of
// the head, and a later send goes behind both.
TEST_F(tcp_test, a_head_and_a_body_go_out_in_order) {
    tcp_tls_socket l = open_listener(false);
    connected_pair p = connect_pair(l);
    ASSERT_TRUE(p.server.send(str("HEAD\r\n\r\n"), str("body")));
    EXPECT_FALSE(p.server.has_pending_output());
    int small = 4096;
    setsockopt(p.server.get_socket(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(p.client.get_socket(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::string head(30000, 'h'), body(30000, 'b');
    ASSERT_TRUE(p.server.send(z(head), z(body)));
    EXPECT_TRUE(p.server.has_pending_output()) << "the small buffers take part of it";
    ASSERT_TRUE(p.server.send(str("tail")));
    std::string expected = "HEAD\r\n\r\nbody" + head + body + "tail", got;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.size() < expected.size() && std::chrono::steady_clock::now() < until) {
        if (p.server.has_pending_output()) {
            EXPECT_TRUE(p.server.send(str()));
        }
        if (wait_for(p.client.get_socket(), true, false, 10)) got += s(p.client.receive());
    }
    EXPECT_EQ(got, expected);
}

TEST_F(tcp_test, slow_reader_keeps_output_pending_until_the_bound) {
    tcp_tls_socket l = open_listener(false);
    connected_pair p = connect_pair(l);
    int small = 4096;
    setsockopt(p.server.get_socket(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(p.client.get_socket(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    int saved_limit = tcp_connection::pending_limit;
    tcp_connection::pending_limit = 1 << 20;
    // The peer reads nothing: once the kernel buffers are full, a flush
    // meets EAGAIN, keeps everything pending and still succeeds.
    str chunk(static_cast<unsigned char>('p'), 65536);
    bool saturated = false;
    for (int round = 0; round < 3000 && !saturated; round++) {
        if (!p.server.has_pending_output()) {
            ASSERT_TRUE(p.server.send(chunk));
            continue;
        }
        int before = p.server.pending_output_size();
        usleep(1000);
        ASSERT_TRUE(p.server.send(str()));
        saturated = p.server.pending_output_size() == before;
    }
    ASSERT_TRUE(saturated) << "a peer that does not read leaves output pending";
    EXPECT_TRUE(p.server.has_pending_output());

    // More output while the peer still reads nothing: the bound is passed
    // and the connection is given up instead of growing without end.
    clear_log();
    bool ok = true;
    for (int i = 0; i < 40 && ok; i++) ok = p.server.send(chunk);
    EXPECT_FALSE(ok);
    EXPECT_LE(p.server.pending_output_size(), 0);
    EXPECT_FALSE(p.server.has_pending_output());
    EXPECT_NE(log_text().find("not taken by the peer"), std::string::npos) << log_text();
    EXPECT_FALSE(p.server.send(str("more")));
    p.server.append(str("more"));
    EXPECT_FALSE(p.server.has_pending_output());
    // The owner's loop sees the end of the stream and lets the connection go.
    ASSERT_TRUE(wait_for(p.server.get_socket(), true, false));
    EXPECT_TRUE(p.server.receive().empty());
    // The peer sees the end of the stream behind what was written.
    drain(p.client, SIZE_MAX, 3000);
    ASSERT_TRUE(wait_for(p.client.get_socket(), true, false));
    EXPECT_TRUE(p.client.receive().empty());
    tcp_connection::pending_limit = saved_limit;
}

TEST_F(tcp_test, access_list_refuses_at_accept) {
    tcp_tls_socket sip = open_listener(true);
    tcp_tls_socket web = open_listener(false);
    bw_add_source(tcp_v4_loopback, 32, false, true);  // deny 127.0.0.1 on the SIP list
    clear_log();
    connected_pair refused = connect_pair(sip);
    EXPECT_EQ(refused.server.get_socket(), -1);
    EXPECT_EQ(refused.server.get_remote_address().address, tcp_v4_loopback) << "the remote address is kept";
    EXPECT_TRUE(was_logged("8 Rejecting blacklisted IP address 127.0.0.1")) << log_text();
    ASSERT_TRUE(wait_for(refused.client.get_socket(), true, false));
    EXPECT_TRUE(refused.client.receive().empty()) << "the refused peer is disconnected at once";
    clear_log();
    EXPECT_FALSE(refused.server.send(str("x")));
    EXPECT_TRUE(was_logged("1 Could not send via TCP: 1 bytes to 127.0.0.1, invalid socket")) << log_text();

    connected_pair allowed = connect_pair(web);
    EXPECT_GE(allowed.server.get_socket(), 0) << "the web list has no entry for the peer";
    bw_sub_source(tcp_v4_loopback, 32, true);
    connected_pair again = connect_pair(sip);
    EXPECT_GE(again.server.get_socket(), 0);
}

TEST_F(tcp_test, failures_and_null_handles) {
    tcp_connection null;
    clear_log();
    EXPECT_FALSE(null.send(str("abc")));
    EXPECT_TRUE(was_logged("1 Could not send via TCP: 3 bytes, no connection"));
    null.append(str("x"));
    EXPECT_TRUE(was_logged("0 Could not append PDU because no connection reference available"));
    EXPECT_TRUE(null.receive().empty());
    EXPECT_TRUE(null.take_pending_output().empty());
    EXPECT_FALSE(null.has_pending_output());
    EXPECT_EQ(null.get_socket(), -1);
    EXPECT_TRUE(null.get_remote_address().is_empty());
    EXPECT_TRUE(null.get_local_address().is_empty());
    null.set_tos(str("ef"));
    null.set_linger();

    // A blocking connect to a closed port fails at once.
    int closed;
    {
        tcp_tls_socket l = open_listener(false);
        closed = bound_port(l.get_socket());
    }
    tcp_connection refused;
    clear_log();
    refused.connect(ip_port(tcp_v4_loopback, closed), false, false);
    EXPECT_EQ(refused.get_socket(), -1);
    EXPECT_TRUE(was_logged("3 Could not connect to 127.0.0.1:" + std::to_string(closed))) << log_text();

    // An IPv4 connect without an address goes to 0.0.0.0 (this host).
    tcp_tls_socket l = open_listener(false, str());
    tcp_connection unspecified(ip_port(str(), bound_port(l.get_socket())), false);
    EXPECT_GE(unspecified.get_socket(), 0);
    EXPECT_EQ(unspecified.get_remote_address().address, c_0_0_0_0);
    ASSERT_TRUE(wait_for(l.get_socket(), true, false));
    tcp_connection::accept(l);

    // A reset peer: the send fails with the full pending length.
    connected_pair p = connect_pair(l);
    p.client.set_linger();
    p.client = tcp_connection();  // abortive close: RST
    ASSERT_TRUE(wait_for(p.server.get_socket(), true, false));
    p.server.append(str("12345"));
    clear_log();
    EXPECT_FALSE(p.server.send(str("678")));
    EXPECT_FALSE(p.server.has_pending_output());
    EXPECT_NE(log_text().find("5 Could not send 8 bytes to 127.0.0.1, error code "), std::string::npos) << log_text();

    // Accept without a pending connection gives a handle without a socket.
    tcp_connection none = tcp_connection::accept(l);
    EXPECT_EQ(none.get_socket(), -1);
    EXPECT_NE(none.record, nullptr);
}

TEST_F(tcp_test, handle_copies_share_one_record) {
    tcp_tls_socket l = open_listener(false);
    EXPECT_EQ(l.record->reference_count, 1);
    connected_pair p = connect_pair(l);
    EXPECT_EQ(l.record->reference_count, 2) << "the accepted connection holds the listener";
    int fd = p.server.get_socket();
    {
        tcp_connection copy(p.server);
        tcp_connection assigned;
        assigned = copy;
        EXPECT_EQ(p.server.record->reference_count, 3);
        copy.append(str("shared"));
        EXPECT_TRUE(p.server.has_pending_output());
        assigned = assigned;
    }
    EXPECT_EQ(p.server.record->reference_count, 1);
    EXPECT_TRUE(tcp_fd_open(fd));
    p.server.take_pending_output();
    p.server = tcp_connection();
    EXPECT_FALSE(tcp_fd_open(fd));
    EXPECT_EQ(l.record->reference_count, 1);
    tcp_tls_socket copy = l;
    copy.tls = 1;
    tcp_tls_socket other;
    other = copy;
    EXPECT_EQ(other.tls, 1);
    EXPECT_EQ(l.record->reference_count, 3);
    other = other;
    EXPECT_EQ(l.record->reference_count, 3);
}
