// The send and read batch of a thread: many sockets' datagrams out in one
// system call, each from its own socket, in order; nothing leaves before
// the flush, except what a closing socket or a large datagram pushes out;
// reads of many sockets at once, two at most each, with error reports in
// their place; a thread without a batch sends and reads as before.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <thread>
#include <vector>

#include "net/poll_set.h"
#include "net/udp.h"
#include "net/udp_batch.h"
#include "net_test_util.h"

namespace {

const str v4_loopback("\x7f\x00\x00\x01", 4);

bool wait_readable(int fd, int ms = 2000) {
    poll_set set;
    set.add_read(fd);
    return set.wait(ms) > 0 && set.readable(fd);
}

// Every datagram waiting on the socket, with its sender's port.
std::vector<std::pair<std::string, int>> drain(udp& u) {
    std::vector<std::pair<std::string, int>> got;
    str data;
    ip_port from;
    while (u.receive(data, from)) got.push_back({s(data), from.port});
    return got;
}

class udp_batch_test : public logging_test {
protected:
    void SetUp() override {
        logging_test::SetUp();
        // A kernel or container without io_uring leaves the batch closed:
        // sends and reads then go one by one (the last test).
        if (!udp_open_send_batch()) GTEST_SKIP() << "no io_uring here";
    }
    void TearDown() override {
        // The later tests of the program send from this thread and never
        // flush.
        udp_close_send_batch();
        logging_test::TearDown();
    }
};

TEST_F(udp_batch_test, many_sockets_send_in_one_call_each_from_its_own_port) {
    constexpr int count = 300;  // more than one ring's worth
    udp sink;
    ASSERT_TRUE(sink.bind(0, v4_loopback, false));
    sink.set_receive_buffer(4 << 20);  // room for them all at once
    std::vector<udp> senders(count);
    for (udp& u : senders) {
        ASSERT_TRUE(u.bind(0, v4_loopback, false));
        u.set_destination(ip_port(v4_loopback, sink.get_local_port()));
    }
    long long calls = udp_batch_calls(), sent = udp_batch_sent();
    for (int k = 0; k < 100; k++) EXPECT_TRUE(senders[k].send(str("packet ") + str(k, 0)));
    EXPECT_TRUE(udp_sends_pending());
    EXPECT_FALSE(wait_readable(sink.get_socket(), 20)) << "nothing leaves before the flush";
    for (int k = 100; k < count; k++) EXPECT_TRUE(senders[k].send(str("packet ") + str(k, 0)));
    ASSERT_TRUE(senders[7].send(str("second of 7")));
    EXPECT_EQ(udp_flush_sends(), 0);
    EXPECT_FALSE(udp_sends_pending());
    EXPECT_EQ(udp_batch_sent() - sent, count + 1);
    EXPECT_LE(udp_batch_calls() - calls, 2) << "one call per full batch and one for the rest";
    ASSERT_TRUE(wait_readable(sink.get_socket()));
    auto got = drain(sink);
    ASSERT_EQ(got.size(), static_cast<size_t>(count + 1));
    for (int k = 0; k < count; k++) {
        EXPECT_EQ(got[k].first, s(str("packet ") + str(k, 0)));
        EXPECT_EQ(got[k].second, senders[k].get_local_port()) << "from the sending socket's own port";
    }
    EXPECT_EQ(got.back().first, "second of 7");
    EXPECT_EQ(got.back().second, senders[7].get_local_port());
}

TEST_F(udp_batch_test, closing_or_a_large_datagram_sends_what_waits_first) {
    udp sink, a, b;
    ASSERT_TRUE(sink.bind(0, v4_loopback, false));
    ASSERT_TRUE(a.bind(0, v4_loopback, false));
    ASSERT_TRUE(b.bind(0, v4_loopback, false));
    a.set_destination(ip_port(v4_loopback, sink.get_local_port()));
    b.set_destination(ip_port(v4_loopback, sink.get_local_port()));
    ASSERT_TRUE(a.send(str("before close")));
    b.close();
    EXPECT_FALSE(udp_sends_pending()) << "a closing socket flushes the batch";
    ASSERT_TRUE(wait_readable(sink.get_socket()));
    EXPECT_EQ(drain(sink).size(), 1u);

    ASSERT_TRUE(a.send(str("small")));
    std::string large(5000, 'L');
    ASSERT_TRUE(a.send(str(large.data(), static_cast<int>(large.size()))));
    EXPECT_FALSE(udp_sends_pending()) << "too large for a slot: sent at once, after what came before";
    ASSERT_TRUE(wait_readable(sink.get_socket()));
    auto got = drain(sink);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].first, "small");
    EXPECT_EQ(got[1].first, large);
}

TEST_F(udp_batch_test, reads_many_sockets_at_once_two_at_most_each) {
    udp none, one, three, closed, sender;
    for (udp* u : {&none, &one, &three, &closed, &sender}) ASSERT_TRUE(u->bind(0, v4_loopback, false));
    closed.close();
    sender.set_destination(ip_port(v4_loopback, one.get_local_port()));
    sender.send(str("only"));
    sender.set_destination(ip_port(v4_loopback, three.get_local_port()));
    std::string large(60000, 'x');
    sender.send(str("first"));
    udp_flush_sends();
    sender.send(str(large.data(), static_cast<int>(large.size())));
    sender.send(str("third"));
    udp_flush_sends();
    ASSERT_TRUE(wait_readable(one.get_socket()));
    ASSERT_TRUE(wait_readable(three.get_socket()));
    udp* sockets[] = {&none, &one, &three, &closed};
    udp_reads out[4];
    long long calls = udp_batch_calls();
    ASSERT_TRUE(udp_receive_each(sockets, 4, out));
    EXPECT_EQ(udp_batch_calls() - calls, 1);
    EXPECT_EQ(out[0].count, 0);
    EXPECT_FALSE(out[0].failed);
    ASSERT_EQ(out[1].count, 1);
    EXPECT_EQ(s(out[1].got[0].data), "only");
    EXPECT_EQ(out[1].got[0].sender, ip_port(v4_loopback, sender.get_local_port()));
    ASSERT_EQ(out[2].count, 2) << "two: more may wait";
    EXPECT_EQ(s(out[2].got[0].data), "first");
    EXPECT_EQ(s(out[2].got[1].data), large) << "a large datagram is not cut";
    EXPECT_EQ(out[3].count, 0) << "a closed socket reads nothing";
    EXPECT_FALSE(out[3].failed);
    sender.send(str("fourth"));
    udp_flush_sends();
    ASSERT_TRUE(wait_readable(three.get_socket()));
    ASSERT_TRUE(udp_receive_each(&sockets[2], 1, out, 1));
    ASSERT_EQ(out[0].count, 1) << "one read asked for";
    EXPECT_EQ(s(out[0].got[0].data), "third") << "what stays behind keeps its order";
    auto rest = drain(three);
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].first, "fourth");
}

// What waits to be sent goes out in the reads' system call, ahead of the
// reads; with more waiting than the ring holds beside the reads, it goes
// out first in calls of its own. Either way every datagram leaves, in its
// order, and the reads give what waited.
TEST_F(udp_batch_test, waiting_sends_go_out_with_the_reads) {
    udp sink, sender, reader;
    for (udp* u : {&sink, &sender, &reader}) ASSERT_TRUE(u->bind(0, v4_loopback, false));
    sink.set_receive_buffer(4 << 20);
    sender.set_destination(ip_port(v4_loopback, reader.get_local_port()));
    sender.send(str("waiting"));
    udp_flush_sends();
    ASSERT_TRUE(wait_readable(reader.get_socket()));
    struct case_row {
        int sends;
        int most_calls;
    };
    // 256 entries a ring: 10 sends beside one socket's two reads fit, 255 do not.
    for (case_row row : {case_row{10, 1}, case_row{255, 2}}) {
        SCOPED_TRACE(row.sends);
        sender.set_destination(ip_port(v4_loopback, sink.get_local_port()));
        for (int k = 0; k < row.sends; k++) ASSERT_TRUE(sender.send(str("out ") + str(k, 0)));
        ASSERT_TRUE(udp_sends_pending());
        udp* sockets[] = {&reader};
        udp_reads out[1];
        long long calls = udp_batch_calls(), sent = udp_batch_sent();
        ASSERT_TRUE(udp_receive_each(sockets, 1, out));
        EXPECT_LE(udp_batch_calls() - calls, row.most_calls);
        EXPECT_FALSE(udp_sends_pending());
        EXPECT_EQ(udp_batch_sent() - sent, row.sends);
        if (row.sends == 10) {
            ASSERT_EQ(out[0].count, 1);
            EXPECT_EQ(s(out[0].got[0].data), "waiting");
            sender.set_destination(ip_port(v4_loopback, reader.get_local_port()));
            sender.send(str("waiting"));
            udp_flush_sends();
            ASSERT_TRUE(wait_readable(reader.get_socket()));
        }
        ASSERT_TRUE(wait_readable(sink.get_socket()));
        std::vector<std::pair<std::string, int>> got;
        while (static_cast<int>(got.size()) < row.sends && wait_readable(sink.get_socket())) {
            auto more = drain(sink);
            got.insert(got.end(), more.begin(), more.end());
        }
        ASSERT_EQ(static_cast<int>(got.size()), row.sends);
        for (int k = 0; k < row.sends; k++) EXPECT_EQ(got[k].first, s(str("out ") + str(k, 0)));
    }
}

// A datagram refused as invalid among the sends that go out with the reads
// is counted as refused, the rest sent.
TEST_F(udp_batch_test, an_invalid_destination_among_sends_with_the_reads_is_refused) {
    udp sink, a, reader;
    for (udp* u : {&sink, &a, &reader}) ASSERT_TRUE(u->bind(0, v4_loopback, false));
    sockaddr_in to = ip_port(v4_loopback, sink.get_local_port()).to_sockaddr_in();
    ASSERT_TRUE(udp_gather_send(a.get_socket(), "cut", 3, reinterpret_cast<sockaddr*>(&to), 3));
    a.set_destination(ip_port(v4_loopback, sink.get_local_port()));
    a.send(str("whole"));
    udp* sockets[] = {&reader};
    udp_reads out[1];
    long long sent = udp_batch_sent();
    ASSERT_TRUE(udp_receive_each(sockets, 1, out));
    EXPECT_EQ(out[0].count, 0);
    EXPECT_FALSE(out[0].failed);
    EXPECT_EQ(udp_batch_sent() - sent, 1);
    ASSERT_TRUE(wait_readable(sink.get_socket()));
    auto got = drain(sink);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, "whole");
}

// Each socket asked for its own count; IPv6 goes out of the batch as IPv4
// does, with its sender's address.
TEST_F(udp_batch_test, reads_as_many_as_each_socket_is_asked_for) {
    const str v6_loopback("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x01", 16);
    udp once, twice, sender, once6, sender6;
    for (udp* u : {&once, &twice, &sender}) ASSERT_TRUE(u->bind(0, v4_loopback, false));
    bool v6 = once6.bind(0, v6_loopback, false) && sender6.bind(0, v6_loopback, false);
    for (udp* target : {&once, &twice}) {
        sender.set_destination(ip_port(v4_loopback, target->get_local_port()));
        for (const char* text : {"a", "b", "c"}) sender.send(str(text));
    }
    if (v6) {
        sender6.set_destination(ip_port(v6_loopback, once6.get_local_port()));
        sender6.send(str("six"));
    }
    udp_flush_sends();
    ASSERT_TRUE(wait_readable(once.get_socket()));
    ASSERT_TRUE(wait_readable(twice.get_socket()));
    if (v6) {
        ASSERT_TRUE(wait_readable(once6.get_socket()));
    }
    udp* sockets[] = {&once, &twice, &once6};
    const unsigned char counts[] = {1, 2, 2};
    udp_reads out[3];
    ASSERT_TRUE(udp_receive_each(sockets, v6 ? 3 : 2, out, counts));
    ASSERT_EQ(out[0].count, 1);
    EXPECT_EQ(s(out[0].got[0].data), "a");
    ASSERT_EQ(out[1].count, 2);
    EXPECT_EQ(s(out[1].got[1].data), "b");
    EXPECT_EQ(drain(once).size(), 2u);
    EXPECT_EQ(drain(twice).size(), 1u);
    if (!v6) return;
    ASSERT_EQ(out[2].count, 1);
    EXPECT_EQ(s(out[2].got[0].data), "six");
    EXPECT_EQ(out[2].got[0].sender, ip_port(v6_loopback, sender6.get_local_port()));
}

// A datagram the kernel refuses as invalid is counted as refused, also
// after the batch tried it once more in the older form; what is sent
// afterwards still goes out (in that form from then on).
TEST_F(udp_batch_test, an_invalid_destination_is_refused_and_later_sends_go_out) {
    udp sink, a;
    ASSERT_TRUE(sink.bind(0, v4_loopback, false));
    ASSERT_TRUE(a.bind(0, v4_loopback, false));
    sockaddr_in to = ip_port(v4_loopback, sink.get_local_port()).to_sockaddr_in();
    ASSERT_TRUE(udp_gather_send(a.get_socket(), "cut", 3, reinterpret_cast<sockaddr*>(&to), 3));
    a.set_destination(ip_port(v4_loopback, sink.get_local_port()));
    a.send(str("whole"));
    EXPECT_EQ(udp_flush_sends(), 1);
    a.send(str("later"));
    EXPECT_EQ(udp_flush_sends(), 0);
    ASSERT_TRUE(wait_readable(sink.get_socket()));
    auto got = drain(sink);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].first, "whole");
    EXPECT_EQ(got[1].first, "later");
}

TEST_F(udp_batch_test, a_refusal_is_read_in_its_place) {
    udp a, closed_port;
    ASSERT_TRUE(a.bind(0, v4_loopback, false));
    ASSERT_TRUE(closed_port.bind(0, v4_loopback, false));
    int port = closed_port.get_local_port();
    closed_port.close();
    int on = 1;
    setsockopt(a.get_socket(), IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    a.set_destination(ip_port(v4_loopback, port));
    a.send(str("anyone?"));
    udp_flush_sends();
    ASSERT_TRUE(wait_readable(a.get_socket()));
    udp* sockets[] = {&a};
    udp_reads out[1];
    ASSERT_TRUE(udp_receive_each(sockets, 1, out));
    EXPECT_EQ(out[0].count, 0);
    ASSERT_TRUE(out[0].failed);
    EXPECT_EQ(out[0].error, ECONNREFUSED);
    clear_log();
    ip_port peer;
    a.report_receive_error(out[0].error, peer);
    std::string text = "127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(s(peer.to_text()), text);
    EXPECT_TRUE(was_logged("5 UDP: recvfrom returns ECONNREFUSED " + text)) << log_text();
}

TEST(udp_batch, a_thread_without_a_batch_sends_and_reads_at_once) {
    udp sink, a;
    ASSERT_TRUE(sink.bind(0, v4_loopback, false));
    ASSERT_TRUE(a.bind(0, v4_loopback, false));
    a.set_destination(ip_port(v4_loopback, sink.get_local_port()));
    bool open = true, pending = true, read_each = true;
    std::thread other([&] {
        open = udp_send_batch_open();
        a.send(str("at once"));
        pending = udp_sends_pending();
        udp* sockets[] = {&sink};
        udp_reads out[1];
        read_each = udp_receive_each(sockets, 1, out);
    });
    other.join();
    EXPECT_FALSE(open);
    EXPECT_FALSE(pending);
    EXPECT_FALSE(read_each) << "the caller reads each socket itself";
    ASSERT_TRUE(wait_readable(sink.get_socket()));
    EXPECT_EQ(drain(sink).size(), 1u);
}

}  // namespace
