// The SIP thread's sorting of UDP datagrams: STUN Binding Requests are
// answered from the receiving socket, keep-alive bytes are dropped quietly,
// other text without a complete message is logged as an illegal PDU. The
// pace at which the SIP listeners are looked at.
#include "server/sip_thread.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <poll.h>

#include <string>
#include <thread>

#include "core/side_locks.h"
#include "net/udp.h"
#include "server_test_util.h"
#include "settings/settings_registry.h"

namespace {

const str sip_thread_loopback("\x7f\x00\x00\x01", 4);

class sip_thread_test : public logging_test {
protected:
    void SetUp() override {
        logging_test::SetUp();
        assign_setting_defaults();
        ASSERT_TRUE(server.bind(0, sip_thread_loopback, false));
        ASSERT_TRUE(client.bind(0, sip_thread_loopback, false));
        srv_run_mutex.lock("test", __LINE__);
    }
    void TearDown() override {
        srv_run_mutex.unlock("test", __LINE__);
        logging_test::TearDown();
    }
    ip_port client_address() { return ip_port(sip_thread_loopback, client.get_local_port()); }
    // The next datagram the client receives within a second, or empty.
    str client_receive() {
        pollfd p{client.get_socket(), POLLIN, 0};
        if (poll(&p, 1, 1000) != 1) return str();
        str data;
        ip_port from;
        client.receive(data, from);
        return data;
    }
    udp server, client;
};

str hex_bytes(const char* text) {
    str out;
    for (const char* p = text; p[0] && p[1]; p += 2) {
        if (*p == ' ') {
            p--;
            continue;
        }
        auto v = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
        out.append_char(static_cast<char>(v(p[0]) * 16 + v(p[1])));
    }
    return out;
}

TEST_F(sip_thread_test, binding_request_is_answered_with_the_source_address) {
    str id("0123456789abcdef");
    str request = hex_bytes("0001 0000") + id;
    sip_udp_packet(str("udp:1"), server, request, client_address());
    int port = client.get_local_port();
    str expected = hex_bytes("0101 000c") + id + hex_bytes("0001 0008 0001") +
                   str(static_cast<unsigned char>(port >> 8), 1) + str(static_cast<unsigned char>(port & 0xff), 1) +
                   sip_thread_loopback;
    EXPECT_EQ(s(client_receive()), s(expected));
}

TEST_F(sip_thread_test, other_stun_and_keep_alives_get_no_answer) {
    str id("fedcba9876543210");
    sip_udp_packet(str("udp:1"), server, hex_bytes("0101 0000") + id, client_address());
    sip_udp_packet(str("udp:1"), server, str("\r\n\r\n"), client_address());
    EXPECT_EQ(s(client_receive()), "");
    EXPECT_EQ(count_logged("Illegal pdu"), 0) << log_text();
}

TEST_F(sip_thread_test, text_without_a_complete_message_is_an_illegal_pdu) {
    std::string text(50, 'x');
    sip_udp_packet(str("udp:1"), server, str(text.c_str()), client_address());
    int port = client.get_local_port();
    std::string hex;
    for (int i = 0; i < 50; i++) hex += "78";
    EXPECT_TRUE(was_logged("8 Illegal pdu(127.0.0.1:" + std::to_string(port) + "=50): " + hex)) << log_text();
}

TEST_F(sip_thread_test, rtp_on_the_sip_port_is_a_stray_datagram_of_its_sender) {
    // RTP version 2, payload type 0 and RTCP (200), as a phone sends them.
    str rtp = hex_bytes("8000 0065 0000 00a0 1234 5678") + str(std::string(160, '\xff').c_str());
    str rtcp = hex_bytes("80c8 0006 1234 5678 0000 0000 0000 0000");
    sip_udp_packet(str("udp:1"), server, rtp, client_address());
    sip_udp_packet(str("udp:1"), server, rtcp, client_address());
    int port = client.get_local_port();
    std::string from = "127.0.0.1:" + std::to_string(port);
    EXPECT_TRUE(was_logged("8 Dropped a stray RTP datagram from " + from +
                           " (172 bytes): the sender sends media to this SIP port"))
        << log_text();
    EXPECT_TRUE(was_logged("8 Dropped a stray RTP datagram from " + from +
                           " (16 bytes): the sender sends media to this SIP port"))
        << log_text();
    EXPECT_EQ(count_logged("Illegal pdu"), 0) << log_text();
    EXPECT_EQ(s(client_receive()), "");
    // Text that only looks like it (a short datagram, a first byte of
    // 0x80 in fewer than 12 bytes) stays an illegal pdu.
    sip_udp_packet(str("udp:1"), server, hex_bytes("8000 0065 00"), client_address());
    EXPECT_EQ(count_logged("Illegal pdu"), 1) << log_text();
}

TEST(sip_accept_pace, delay_is_a_second_divided_by_the_rate) {
    struct {
        int rate, delay;
    } cases[] = {{2, 500}, {1, 1000}, {3, 333}, {1000, 1}, {2000, 0}, {0, 0}, {-5, 0}};
    for (const auto& c : cases) EXPECT_EQ(sip_accept_delay_ms(c.rate), c.delay) << c.rate;
}

TEST(sip_accept_pace, listeners_wait_out_the_rest_of_the_pause) {
    rtimestamp now = rtimestamp::from_seconds(100);
    rtimestamp unset;
    struct {
        const char* what;
        bool room;
        int delay;
        rtimestamp last;
        int wait;
    } cases[] = {
        {"first look", true, 500, unset, 0},
        {"just looked", true, 500, now, 500},
        {"200 ms ago", true, 500, rtimestamp(now.value - 200000000), 300},
        {"pause over", true, 500, rtimestamp(now.value - 700000000), -200},
        {"no rate", true, 0, now, 0},
        {"full, with a rate", false, 500, unset, 500},
        {"full, without a rate", false, 0, unset, 200},
    };
    for (const auto& c : cases) {
        int wait = sip_accept_wait_ms(c.room, c.delay, c.last, now);
        EXPECT_EQ(wait, c.wait) << c.what;
    }
}

// The reservation hands back all it took: on a thread of its own (an arena
// of its own), the bytes in use afterwards are about those before.
TEST(sip_thread_heap, reservation_gives_everything_back) {
    size_t before = 0, after = 0;
    std::thread worker([&] {
        void* first = malloc(64);
        before = mallinfo2().uordblks;
        reserve_thread_heap(size_t(16) << 20);
        after = mallinfo2().uordblks;
        free(first);
    });
    worker.join();
    EXPECT_LT(after, before + (size_t(64) << 10)) << before << " before, " << after << " after";
    // Nothing to take: nothing happens.
    reserve_thread_heap(0);
}

}  // namespace
