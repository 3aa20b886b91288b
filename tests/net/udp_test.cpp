// UDP sockets on loopback: binding rules, round trips over 127.0.0.1 and
// ::1, the type-of-service byte as a receiver sees it, shared records,
// receive errors, multicast refusal, and descriptors beyond 1024.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "core/constant_strings.h"
#include "net/epoll_set.h"
#include "net/poll_set.h"
#include "net/udp.h"
#include "net_test_util.h"

namespace {

const str v4_loopback("\x7f\x00\x00\x01", 4);  // own copies: no order among static initialisers
const str udp_v6_loopback("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x01", 16);

bool udp_have_ipv6_loopback() {
    udp probe;
    return probe.bind(0, udp_v6_loopback, false);
}

bool fd_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

// Waits (bounded) until the socket is readable.
bool wait_readable(int fd, int ms = 2000) {
    poll_set set;
    set.add_read(fd);
    return set.wait(ms) > 0 && set.readable(fd);
}

// Receives one datagram with its type-of-service or traffic-class byte.
int received_tos(int fd, bool v6, std::string& data) {
    char buffer[2048];
    char control[256];
    iovec io{buffer, sizeof buffer};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    ssize_t n = recvmsg(fd, &m, MSG_DONTWAIT);
    if (n < 0) return -1;
    data.assign(buffer, static_cast<size_t>(n));
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
        if (!v6 && c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TOS) return *CMSG_DATA(c);
        if (v6 && c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_TCLASS) {
            int v;
            memcpy(&v, CMSG_DATA(c), sizeof v);
            return v;
        }
    }
    return -2;
}

class udp_test : public logging_test {};

// Sends from a to a port just closed, with the errors of the socket
// reported; returns "127.0.0.1:port" once the refusal has come back.
std::string refused_send(udp& a) {
    udp closed_port;
    if (!closed_port.bind(0, v4_loopback, false)) return std::string();
    int port = closed_port.get_local_port();
    closed_port.close();
    int on = 1;
    setsockopt(a.get_socket(), IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    a.set_destination(ip_port(v4_loopback, port));
    if (!a.send(str("anyone?")) || !wait_readable(a.get_socket())) return std::string();
    return "127.0.0.1:" + std::to_string(port);
}

}  // namespace

TEST_F(udp_test, round_trip_over_ipv4_loopback) {
    udp a, b;
    ASSERT_TRUE(a.bind(0, v4_loopback, true));
    ASSERT_TRUE(b.bind(0, v4_loopback, true));
    EXPECT_TRUE(was_logged("7 UDP(IPv4): Opening socket on 127.0.0.1")) << log_text();
    EXPECT_EQ(a.get_local_port() > 0, true);
    a.set_destination(ip_port(v4_loopback, b.get_local_port()));
    ASSERT_TRUE(a.send(str("hello")));
    ASSERT_TRUE(wait_readable(b.get_socket()));
    str data;
    ip_port from;
    b.receive(data, from);
    EXPECT_EQ(s(data), "hello");
    EXPECT_EQ(from, ip_port(v4_loopback, a.get_local_port()));

    // The media thread's form with a shared buffer, and a first-n send.
    b.set_destination(from);
    ASSERT_TRUE(b.send_first(str("reply and more"), 5));
    ASSERT_TRUE(wait_readable(a.get_socket()));
    static char shared[65536];
    a.receive_into(data, from, shared, sizeof shared);
    EXPECT_EQ(s(data), "reply");
    EXPECT_NE(a.receive_timestamp(), 0u) << "arrival time of the last datagram";

    // A zero-length datagram gives empty data and no log line.
    ASSERT_TRUE(b.send_bytes("", 0));
    ASSERT_TRUE(wait_readable(a.get_socket()));
    clear_log();
    data = str("x");
    a.receive(data, from);
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(from.port, b.get_local_port());
    EXPECT_TRUE(logged().empty()) << log_text();
}

TEST_F(udp_test, round_trip_over_ipv6_loopback) {
    if (!udp_have_ipv6_loopback()) GTEST_SKIP() << "no IPv6 loopback on this machine";
    clear_log();
    udp a, b;
    ASSERT_TRUE(a.bind(0, udp_v6_loopback, true));
    ASSERT_TRUE(b.bind(0, udp_v6_loopback, true));
    EXPECT_TRUE(was_logged("7 UDP(IPv6): Opening socket on [::1]")) << log_text();
    a.set_destination(ip_port(udp_v6_loopback, b.get_local_port()));
    ASSERT_TRUE(a.send(str("over six")));
    ASSERT_TRUE(wait_readable(b.get_socket()));
    str data;
    ip_port from;
    b.receive(data, from);
    EXPECT_EQ(s(data), "over six");
    EXPECT_EQ(s(from.to_text()), "[::1]:" + std::to_string(a.get_local_port()));
}

TEST_F(udp_test, type_of_service_seen_by_the_receiver) {
    udp sender, receiver;
    ASSERT_TRUE(sender.bind(0, v4_loopback, false));
    ASSERT_TRUE(receiver.bind(0, v4_loopback, false));
    int on = 1;
    ASSERT_EQ(setsockopt(receiver.get_socket(), IPPROTO_IP, IP_RECVTOS, &on, sizeof on), 0);
    sender.set_tos(str("ef"));
    sender.set_destination(ip_port(v4_loopback, receiver.get_local_port()));
    ASSERT_TRUE(sender.send(str("rtp")));
    ASSERT_TRUE(wait_readable(receiver.get_socket()));
    std::string data;
    EXPECT_EQ(received_tos(receiver.get_socket(), false, data), 184);
    EXPECT_EQ(data, "rtp");

    if (!udp_have_ipv6_loopback()) GTEST_SKIP() << "no IPv6 loopback for the traffic class";
    udp sender6, receiver6;
    ASSERT_TRUE(sender6.bind(0, udp_v6_loopback, false));
    ASSERT_TRUE(receiver6.bind(0, udp_v6_loopback, false));
    ASSERT_EQ(setsockopt(receiver6.get_socket(), IPPROTO_IPV6, IPV6_RECVTCLASS, &on, sizeof on), 0);
    sender6.set_tos(str("cs5"));
    sender6.set_destination(ip_port(udp_v6_loopback, receiver6.get_local_port()));
    ASSERT_TRUE(sender6.send(str("sip")));
    ASSERT_TRUE(wait_readable(receiver6.get_socket()));
    EXPECT_EQ(received_tos(receiver6.get_socket(), true, data), 160) << "IPv6 packets carry the traffic class";
}

TEST_F(udp_test, binding_rules) {
    udp u;
    ASSERT_TRUE(u.bind(0, str(), false));
    int fd = u.get_socket();
    clear_log();
    EXPECT_FALSE(u.bind(65536, str(), false));
    EXPECT_TRUE(was_logged("0 UDP: Illegal port number")) << "logged even with the log flag clear";
    EXPECT_FALSE(u.bind(-1, str(), false));
    EXPECT_EQ(u.get_socket(), fd) << "an illegal port leaves the open socket open";
    EXPECT_TRUE(fd_open(fd));

    // Port 0: the local port is unknown until asked, then cached.
    EXPECT_EQ(u.record->local_port, 0);
    int port = u.get_local_port();
    EXPECT_GT(port, 0);
    EXPECT_EQ(u.record->local_port, port);

    // A failed bind (port taken) with the log flag clear logs nothing.
    udp taken;
    clear_log();
    EXPECT_FALSE(taken.bind(port, str(), false));
    EXPECT_TRUE(logged().empty()) << log_text();
    EXPECT_EQ(taken.get_socket(), -1);
    EXPECT_TRUE(taken.get_local_address().empty());
    EXPECT_FALSE(taken.bind(port, v4_loopback, true));
    EXPECT_TRUE(was_logged("0 UDP(IPv4): bind() to port 127.0.0.1:" + std::to_string(port) + " failed")) << log_text();
    EXPECT_FALSE(taken.bind(port, str(), true));
    EXPECT_TRUE(was_logged("0 UDP(IPv4): bind() to port " + std::to_string(port) + " failed")) << log_text();

    // 255.255.255.255 and odd lengths bind the any-address, keeping the
    // address given.
    for (const str& odd : {str("\xff\xff\xff\xff", 4), str("abc", 3)}) {
        udp w;
        ASSERT_TRUE(w.bind(0, odd, false));
        sockaddr_in local{};
        socklen_t size = sizeof local;
        getsockname(w.get_socket(), reinterpret_cast<sockaddr*>(&local), &size);
        EXPECT_EQ(local.sin_addr.s_addr, htonl(INADDR_ANY));
        EXPECT_EQ(w.get_local_address(), odd);
    }
}

TEST_F(udp_test, ipv4_and_ipv6_share_a_port) {
    if (!udp_have_ipv6_loopback()) GTEST_SKIP() << "no IPv6 on this machine";
    udp v6;
    ASSERT_TRUE(v6.bind(0, c_0000000000000000, true));
    int only = 0;
    socklen_t size = sizeof only;
    getsockopt(v6.get_socket(), IPPROTO_IPV6, IPV6_V6ONLY, &only, &size);
    EXPECT_EQ(only, 1);
    // The port the kernel picked for IPv6 may already hold another
    // program's IPv4 socket (the tests run side by side), so a few fresh
    // ports are tried; a dual-stack socket would refuse every one of them.
    bool shared = false;
    for (int attempt = 0; attempt < 8 && !shared; ++attempt) {
        udp tried;
        ASSERT_TRUE(tried.bind(0, c_0000000000000000, true));
        udp v4;
        shared = v4.bind(tried.get_local_port(), str(), true);
    }
    EXPECT_TRUE(shared) << "the IPv6 socket must leave IPv4 to its own socket";
    // A specific IPv6 address is IPv6-only as well.
    udp specific;
    ASSERT_TRUE(specific.bind(0, udp_v6_loopback, false));
    getsockopt(specific.get_socket(), IPPROTO_IPV6, IPV6_V6ONLY, &only, &size);
    EXPECT_EQ(only, 1);
}

TEST_F(udp_test, shared_records_and_sends_without_destination) {
    int fd;
    {
        udp a;
        ASSERT_TRUE(a.bind(0, v4_loopback, false));
        fd = a.get_socket();
        {
            udp copy(a);
            EXPECT_EQ(a.record->reference_count, 2);
        }
        EXPECT_TRUE(fd_open(fd)) << "dropping one of two copies leaves the socket open";
        udp b(a);
        ASSERT_TRUE(b.bind(0, v4_loopback, false));
        EXPECT_EQ(a.get_socket(), b.get_socket()) << "rebinding through one copy changes the other";
        fd = a.get_socket();

        udp other;
        ASSERT_TRUE(other.bind(0, v4_loopback, false));
        int other_fd = other.get_socket();
        other = a;
        EXPECT_FALSE(fd_open(other_fd)) << "assignment released the last handle of the old record";
        EXPECT_EQ(other.get_socket(), fd);
        other = other;
        EXPECT_EQ(a.record->reference_count, 3);

        EXPECT_FALSE(a.send(str())) << "empty data is not sent";
        EXPECT_FALSE(a.send(str("x"))) << "no destination port";
        a.set_destination(ip_port(v4_loopback, 0));
        EXPECT_FALSE(a.send(str("x")));
        a.close();
        EXPECT_EQ(b.get_socket(), -1);
        EXPECT_EQ(a.get_local_port(), 0);
        EXPECT_EQ(a.get_destination(), ip_port(v4_loopback, 0)) << "the destination survives a close";
        ASSERT_TRUE(a.bind(0, v4_loopback, false));
        fd = a.get_socket();
    }
    EXPECT_FALSE(fd_open(fd)) << "the last handle closes the socket";
}

TEST_F(udp_test, refused_destination_reports_the_peer) {
    udp a;
    ASSERT_TRUE(a.bind(0, v4_loopback, false));
    std::string peer = refused_send(a);
    ASSERT_FALSE(peer.empty()) << "the ICMP refusal wakes the socket";
    clear_log();
    str data;
    ip_port from;
    EXPECT_TRUE(a.receive(data, from)) << "an error report counts as something read";
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(s(from.to_text()), peer);
    EXPECT_TRUE(was_logged("5 UDP: recvfrom returns ECONNREFUSED " + peer)) << log_text();
    clear_log();
    EXPECT_FALSE(a.receive(data, from)) << "nothing more is waiting";
    EXPECT_TRUE(data.empty());
    EXPECT_TRUE(from.is_empty());
    EXPECT_FALSE(was_logged("EAGAIN")) << "an empty socket is not an error";
}

// A burst: what waits comes in one read, each datagram whole with its
// sender, at most the count asked for; an error report is one entry.
TEST_F(udp_test, bursts_read_what_waits_whole) {
    udp a, b, c;
    ASSERT_TRUE(a.bind(0, v4_loopback, false));
    ASSERT_TRUE(b.bind(0, v4_loopback, false));
    ASSERT_TRUE(c.bind(0, v4_loopback, false));
    udp_datagram got[32];
    EXPECT_EQ(a.receive_burst(got, 32), 0) << "nothing waiting";
    b.set_destination(ip_port(v4_loopback, a.get_local_port()));
    c.set_destination(ip_port(v4_loopback, a.get_local_port()));
    std::string large(60000, 'x');
    large.back() = 'y';
    ASSERT_TRUE(b.send(str("one")));
    ASSERT_TRUE(c.send(str(large.data(), static_cast<int>(large.size()))));
    ASSERT_TRUE(b.send(str("three")));
    ASSERT_TRUE(b.send(str("four")));
    ASSERT_TRUE(wait_readable(a.get_socket()));
    ASSERT_EQ(a.receive_burst(got, 3), 3) << "no more than asked for";
    EXPECT_EQ(s(got[0].data), "one");
    EXPECT_EQ(got[0].sender, ip_port(v4_loopback, b.get_local_port()));
    EXPECT_EQ(s(got[1].data), large) << "a large datagram is not cut";
    EXPECT_EQ(got[1].sender, ip_port(v4_loopback, c.get_local_port()));
    EXPECT_EQ(s(got[2].data), "three");
    ASSERT_EQ(a.receive_burst(got, 32), 1);
    EXPECT_EQ(s(got[0].data), "four");

    std::string peer = refused_send(a);
    ASSERT_FALSE(peer.empty());
    clear_log();
    ASSERT_EQ(a.receive_burst(got, 32), 1) << "the refusal is one entry";
    EXPECT_TRUE(got[0].data.empty());
    EXPECT_EQ(s(got[0].sender.to_text()), peer);
    EXPECT_TRUE(was_logged("5 UDP: recvfrom returns ECONNREFUSED " + peer)) << log_text();
    EXPECT_EQ(a.receive_burst(got, 32), 0);
}

TEST_F(udp_test, multicast_join_failure_is_only_logged) {
    udp u;
    ASSERT_TRUE(u.bind(0, str(), false));
    str group = str("\xe0\x00\x01\x4b", 4);  // 224.0.1.75
    clear_log();
    // No local interface has 192.0.2.1, so the kernel refuses the membership.
    EXPECT_FALSE(u.join_multicast(group, str("\xc0\x00\x02\x01", 4)));
    EXPECT_TRUE(was_logged("0 Could not join multicast group 224.0.1.75")) << log_text();
    EXPECT_GE(u.get_socket(), 0) << "the socket stays usable";
    u.set_destination(ip_port(v4_loopback, u.get_local_port()));
    EXPECT_TRUE(u.send(str("still works")));
}

TEST_F(udp_test, descriptors_beyond_1024_work) {
    rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    const rlim_t wanted = 1200;
    if (limit.rlim_cur < wanted) {
        if (limit.rlim_max < wanted) GTEST_SKIP() << "the descriptor limit cannot be raised to 1200";
        rlimit raised = limit;
        raised.rlim_cur = wanted;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    }
    std::vector<std::unique_ptr<udp>> sockets;
    while (true) {
        auto u = std::make_unique<udp>();
        ASSERT_TRUE(u->bind(0, v4_loopback, false)) << "opening socket " << sockets.size();
        int fd = u->get_socket();
        sockets.push_back(std::move(u));
        if (fd >= 1030) break;
    }
    udp& high = *sockets.back();
    udp& low = *sockets.front();
    ASSERT_GE(high.get_socket(), 1024);
    low.set_destination(ip_port(v4_loopback, high.get_local_port()));
    ASSERT_TRUE(low.send(str("to a high descriptor")));
    poll_set set;
    for (auto& u : sockets) set.add_read(u->get_socket());
    ASSERT_GE(set.wait(2000), 1);
    EXPECT_TRUE(set.readable(high.get_socket()));
    str data;
    ip_port from;
    high.receive(data, from);
    EXPECT_EQ(s(data), "to a high descriptor");
    EXPECT_EQ(from.port, low.get_local_port());
    // Other programs on the machine (the other tests among them) send to
    // loopback ports as well, and a thousand sockets on free ports may have
    // been given one of theirs: a socket the set reports beside the high
    // one must hold something, and never our datagram.
    for (auto& u : sockets) {
        if (u.get() == &high || !set.readable(u->get_socket())) continue;
        str stray;
        ip_port stray_from;
        EXPECT_TRUE(u->receive(stray, stray_from)) << "descriptor " << u->get_socket() << " reported with nothing";
        EXPECT_FALSE(stray_from.port == low.get_local_port() && s(stray) == "to a high descriptor")
            << "the datagram was reported at descriptor " << u->get_socket();
    }
    sockets.clear();
    setrlimit(RLIMIT_NOFILE, &limit);
}

TEST(poll_set, merging_clearing_and_time_out) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    poll_set set;
    set.add_read(pair[0]);
    set.add_write(pair[0]);
    set.add(-1, true);
    EXPECT_EQ(set.size(), 1);
    ASSERT_EQ(set.wait(1000), 1);
    EXPECT_TRUE(set.writable(pair[0]));
    EXPECT_FALSE(set.readable(pair[0]));
    EXPECT_FALSE(set.readable(pair[1])) << "not in the set";
    set.clear();
    set.add_read(pair[0]);
    EXPECT_EQ(set.wait(20), 0) << "nothing to read: time-out";
    ASSERT_EQ(write(pair[1], "x", 1), 1);
    ASSERT_EQ(set.wait(1000), 1);
    EXPECT_TRUE(set.readable(pair[0]));
    EXPECT_FALSE(set.writable(pair[0])) << "writing was not asked for";
    close(pair[1]);
    set.clear();
    set.add_read(pair[0]);
    char c;
    ASSERT_EQ(read(pair[0], &c, 1), 1);
    ASSERT_EQ(set.wait(1000), 1);
    EXPECT_TRUE(set.readable(pair[0])) << "a hang-up reads as readable";
    close(pair[0]);
}

// The media loop's set keeps its descriptors in the kernel between rounds:
// only what is named in a round is reported, and a number that was closed
// and reused for another socket is watched again under the new socket.
TEST(epoll_set, rounds_and_reused_descriptors) {
    udp sender, a, b;
    ASSERT_TRUE(sender.bind(0, v4_loopback, false));
    ASSERT_TRUE(a.bind(0, v4_loopback, false));
    ASSERT_TRUE(b.bind(0, v4_loopback, false));
    auto send_to = [&](udp& to) {
        sender.set_destination(ip_port(v4_loopback, to.get_local_port()));
        ASSERT_TRUE(sender.send(str("x")));
    };
    epoll_set set;
    set.begin_round();
    set.watch(a.get_socket(), a.get_serial());
    set.watch(b.get_socket(), b.get_serial());
    set.watch(-1, 0);
    EXPECT_EQ(set.size(), 2);
    EXPECT_EQ(set.wait(20000000), 0) << "nothing to read: time-out";
    send_to(b);
    ASSERT_EQ(set.wait(2000000000), 1);
    EXPECT_TRUE(set.readable(b.get_socket(), b.get_serial()));
    EXPECT_FALSE(set.readable(a.get_socket(), a.get_serial()));
    EXPECT_EQ(set.ready(), std::vector<int>{b.get_socket()});

    // b still holds its datagram, but is not named in the next round.
    set.begin_round();
    set.watch(a.get_socket(), a.get_serial());
    EXPECT_EQ(set.wait(20000000), 0);
    EXPECT_FALSE(set.readable(b.get_socket(), b.get_serial()));

    // a is closed and its number taken by a new socket: the kernel dropped
    // the old registration with the close, so the new socket must be
    // registered again to be heard.
    int number = a.get_socket();
    uint64_t old_serial = a.get_serial();
    a.close();
    udp c;
    ASSERT_TRUE(c.bind(0, v4_loopback, false));
    ASSERT_EQ(c.get_socket(), number) << "the lowest free number is reused";
    EXPECT_NE(c.get_serial(), old_serial);
    set.begin_round();
    set.watch(c.get_socket(), c.get_serial());
    send_to(c);
    ASSERT_EQ(set.wait(2000000000), 1);
    EXPECT_TRUE(set.readable(c.get_socket(), c.get_serial()));
    EXPECT_FALSE(set.readable(number, old_serial)) << "the old socket's readiness is not the new one's";
}

// A round that names nothing keeps the last round's descriptors in the
// kernel: what is still unread is reported again, a socket closed since is
// not, and naming again brings the set to the new names.
TEST(epoll_set, rounds_without_names_keep_the_last) {
    udp sender, a, b;
    ASSERT_TRUE(sender.bind(0, v4_loopback, false));
    ASSERT_TRUE(a.bind(0, v4_loopback, false));
    ASSERT_TRUE(b.bind(0, v4_loopback, false));
    auto send_to = [&](udp& to) {
        sender.set_destination(ip_port(v4_loopback, to.get_local_port()));
        ASSERT_TRUE(sender.send(str("x")));
    };
    epoll_set set;
    set.begin_round();
    set.watch(a.get_socket(), a.get_serial());
    set.watch(b.get_socket(), b.get_serial());
    send_to(a);
    ASSERT_EQ(set.wait(2000000000), 1);
    EXPECT_TRUE(set.readable(a.get_socket(), a.get_serial()));
    // Not read, not named again: still reported, b heard as well.
    send_to(b);
    for (int k = 0; k < 100 && set.wait(20000000) < 2; k++) {
    }
    EXPECT_TRUE(set.readable(a.get_socket(), a.get_serial()));
    EXPECT_TRUE(set.readable(b.get_socket(), b.get_serial()));
    EXPECT_EQ(set.size(), 2);
    // b goes; a's datagram is still there.
    int b_number = b.get_socket();
    uint64_t b_serial = b.get_serial();
    b.close();
    ASSERT_EQ(set.wait(2000000000), 1);
    EXPECT_TRUE(set.readable(a.get_socket(), a.get_serial()));
    EXPECT_FALSE(set.readable(b_number, b_serial));
    // Named again without a: nothing is reported any more.
    set.begin_round();
    EXPECT_EQ(set.wait(20000000), 0);
    EXPECT_EQ(set.size(), 0);
    EXPECT_FALSE(set.readable(a.get_socket(), a.get_serial()));
}

// A look without waiting tells whether a watched socket has something,
// and leaves what the last wait found as it was.
TEST(epoll_set, any_ready_looks_without_waiting) {
    udp sender, a, b;
    ASSERT_TRUE(sender.bind(0, v4_loopback, false));
    ASSERT_TRUE(a.bind(0, v4_loopback, false));
    ASSERT_TRUE(b.bind(0, v4_loopback, false));
    epoll_set set;
    EXPECT_FALSE(set.any_ready()) << "nothing watched";
    set.begin_round();
    set.watch(a.get_socket(), a.get_serial());
    set.watch(b.get_socket(), b.get_serial());
    EXPECT_FALSE(set.any_ready()) << "nothing sent";
    sender.set_destination(ip_port(v4_loopback, a.get_local_port()));
    ASSERT_TRUE(sender.send(str("x")));
    ASSERT_EQ(set.wait(2000000000), 1);
    sender.set_destination(ip_port(v4_loopback, b.get_local_port()));
    ASSERT_TRUE(sender.send(str("y")));
    bool seen = false;
    for (int k = 0; k < 200 && !seen; k++) {
        seen = set.any_ready();
        if (!seen) usleep(1000);
    }
    EXPECT_TRUE(seen);
    EXPECT_TRUE(set.readable(a.get_socket(), a.get_serial())) << "the last wait's findings stay";
    EXPECT_FALSE(set.readable(b.get_socket(), b.get_serial()));
    EXPECT_EQ(set.ready(), std::vector<int>{a.get_socket()});
    // Both read: nothing left.
    str data;
    ip_port source;
    char buffer[64];
    a.receive_into(data, source, buffer, sizeof buffer);
    EXPECT_EQ(data, str("x"));
    b.receive_into(data, source, buffer, sizeof buffer);
    EXPECT_EQ(data, str("y"));
    EXPECT_FALSE(set.any_ready());
    // A socket named in a new round is looked at before any wait.
    udp c;
    ASSERT_TRUE(c.bind(0, v4_loopback, false));
    sender.set_destination(ip_port(v4_loopback, c.get_local_port()));
    ASSERT_TRUE(sender.send(str("z")));
    set.begin_round();
    set.watch(c.get_socket(), c.get_serial());
    seen = false;
    for (int k = 0; k < 200 && !seen; k++) {
        seen = set.any_ready();
        if (!seen) usleep(1000);
    }
    EXPECT_TRUE(seen);
}

// Every bind and every close of a socket counts as a change of the
// process's sockets; copying a handle, a second close and a failed bind
// without a socket before do not.
TEST_F(udp_test, socket_changes_count_binds_and_closes) {
    uint64_t before = udp_socket_changes();
    udp a;
    ASSERT_TRUE(a.bind(0, v4_loopback, false));
    EXPECT_EQ(udp_socket_changes(), before + 1);
    { udp copy = a; }
    EXPECT_EQ(udp_socket_changes(), before + 1) << "the socket stays open while a handle holds it";
    ASSERT_TRUE(a.bind(0, v4_loopback, false));
    EXPECT_EQ(udp_socket_changes(), before + 3) << "a new bind closes the old socket first";
    a.close();
    a.close();
    EXPECT_EQ(udp_socket_changes(), before + 4);
    EXPECT_FALSE(a.bind(-1, v4_loopback, false));
    EXPECT_EQ(udp_socket_changes(), before + 4);
    {
        udp last;
        ASSERT_TRUE(last.bind(0, v4_loopback, false));
    }
    EXPECT_EQ(udp_socket_changes(), before + 6) << "the last handle closes its socket";
}

// A socket handed over leaves its record closed but stays open, and
// usable through its descriptor, until the one it was handed to closes it.
TEST_F(udp_test, a_handed_socket_stays_open_until_closed_by_its_taker) {
    udp receiver, a;
    ASSERT_TRUE(receiver.bind(0, v4_loopback, false));
    ASSERT_TRUE(a.bind(0, v4_loopback, false));
    uint64_t serial = a.get_serial(), before = udp_socket_changes();
    int fd = a.hand_over();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(a.get_socket(), -1);
    EXPECT_EQ(a.hand_over(), -1) << "nothing is left to hand over";
    EXPECT_TRUE(udp_socket_is_open(fd, serial));
    EXPECT_EQ(udp_socket_changes(), before) << "the socket has not closed yet";
    ASSERT_TRUE(udp_send_datagram(fd, ip_port(v4_loopback, receiver.get_local_port()), "bye", 3));
    str data;
    ip_port from;
    for (int k = 0; k < 200 && data.empty(); k++) {
        receiver.receive(data, from);
        if (data.empty()) usleep(1000);
    }
    EXPECT_EQ(data, "bye");
    udp_close_handed(fd);
    EXPECT_FALSE(udp_socket_is_open(fd, serial));
    EXPECT_EQ(udp_socket_changes(), before + 1);
    udp_close_handed(-1);
    EXPECT_EQ(udp_socket_changes(), before + 1);
}
