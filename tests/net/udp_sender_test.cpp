// The sending thread for SIP datagrams: before it runs every caller sends
// itself; once it runs, datagrams of a socket arrive whole and in order,
// over IPv4 and IPv6, with and without held wake-ups; closing a socket sends
// what waits for it first. Its own program: the sender runs for good.
#include "net/udp_sender.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/mutex.h"
#include "net/poll_set.h"
#include "net/udp.h"
#include "tests/test_text.h"

namespace {

const str sender_v4_loopback("\x7f\x00\x00\x01", 4);
const str sender_v6_loopback("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x01", 16);

// Everything that arrives within the bound, in arrival order.
std::vector<std::string> receive_all(udp& socket, size_t expected) {
    std::vector<std::string> got;
    while (got.size() < expected) {
        poll_set set;
        set.add_read(socket.get_socket());
        if (set.wait(3000) <= 0) break;
        udp_datagram burst[32];
        int n = socket.receive_burst(burst, 32);
        for (int i = 0; i < n; i++) got.push_back(s(burst[i].data));
    }
    return got;
}

// A receiver with room for every datagram a test sends at once.
bool bind_receiver(udp& socket, const str& address) {
    if (!socket.bind(0, address, false)) return false;
    socket.set_receive_buffer(4 << 20);
    return true;
}

// Equal lists, reported by the first difference rather than in full.
testing::AssertionResult same(const std::vector<std::string>& got, const std::vector<std::string>& want) {
    for (size_t i = 0; i < got.size() && i < want.size(); i++)
        if (got[i] != want[i]) return testing::AssertionFailure() << "datagram " << i << " differs";
    if (got.size() != want.size())
        return testing::AssertionFailure() << got.size() << " datagrams arrived, " << want.size() << " were sent";
    return testing::AssertionSuccess();
}

std::vector<std::string> numbered(const std::string& prefix, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; i++) out.push_back(prefix + std::to_string(i) + std::string(i * 37 % 1400, 'x'));
    return out;
}

void start_sender() {
    static bool started = false;
    if (started) return;
    started = true;
    single_thread_mode = false;
    std::thread(run_udp_sender).detach();
    for (int i = 0; i < 2000 && !udp_sender_running(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(udp_sender, callers_send_themselves_until_it_runs_then_it_keeps_each_sockets_order) {
    udp a, b;
    ASSERT_TRUE(a.bind(0, sender_v4_loopback, false));
    ASSERT_TRUE(bind_receiver(b, sender_v4_loopback));
    ip_port to_b(sender_v4_loopback, b.get_local_port());
    EXPECT_FALSE(udp_send_later(a.get_socket(), to_b, str("early")));

    start_sender();
    ASSERT_TRUE(udp_sender_running());
    EXPECT_FALSE(udp_send_later(a.get_socket(), to_b, str())) << "nothing to send";
    std::vector<std::string> sent = numbered("plain-", 50);
    for (const std::string& d : sent) ASSERT_TRUE(udp_send_later(a.get_socket(), to_b, z(d)));
    EXPECT_TRUE(same(receive_all(b, sent.size()), sent));

    // Held wake-ups: all leave once the hold ends, sent by the holder
    // itself before the hold's end returns.
    std::vector<std::string> held = numbered("held-", 200);
    {
        udp_sender_wakeups_held hold;
        for (const std::string& d : held) ASSERT_TRUE(udp_send_later(a.get_socket(), to_b, z(d)));
    }
    EXPECT_EQ(udp_sender_backlog(), 0);
    EXPECT_TRUE(same(receive_all(b, held.size()), held));

    udp v6a, v6b;
    if (v6a.bind(0, sender_v6_loopback, false) && bind_receiver(v6b, sender_v6_loopback)) {
        std::vector<std::string> six = numbered("six-", 20);
        for (const std::string& d : six)
            ASSERT_TRUE(udp_send_later(v6a.get_socket(), ip_port(sender_v6_loopback, v6b.get_local_port()), z(d)));
        EXPECT_TRUE(same(receive_all(v6b, six.size()), six));
    }
    EXPECT_EQ(udp_sender_backlog(), 0);
}

TEST(udp_sender, closing_a_socket_sends_what_waits_for_it_first) {
    start_sender();
    udp a, b;
    ASSERT_TRUE(a.bind(0, sender_v4_loopback, false));
    ASSERT_TRUE(bind_receiver(b, sender_v4_loopback));
    std::vector<std::string> sent = numbered("last-", 300);
    {
        // Queued without waking the sender, then the socket closes.
        udp_sender_wakeups_held hold;
        for (const std::string& d : sent)
            ASSERT_TRUE(udp_send_later(a.get_socket(), ip_port(sender_v4_loopback, b.get_local_port()), z(d)));
        a.close();
    }
    EXPECT_TRUE(same(receive_all(b, sent.size()), sent));
    EXPECT_EQ(udp_sender_backlog(), 0);
}

}  // namespace
