// The SNTP answer: the time-stamp format, which requests are answered, the
// reply's fields as standard clients check them, and a real exchange over a
// loopback socket.
#include "server/sntp.h"

#include <gtest/gtest.h>

#include "core/clock.h"
#include "net/interfaces.h"
#include "server/process_start.h"
#include "server_test_util.h"

namespace {

str request(unsigned char first) {
    str r(static_cast<unsigned char>(0), 48);
    r.set_char(0, char(first));
    for (int i = 40; i < 48; i++) r.set_char(i, char(0x10 + i));
    return r;
}

std::string hex(const str& b) {
    std::string out;
    char buf[4];
    for (int i = 0; i < b.length(); i++) {
        snprintf(buf, sizeof buf, "%02X", b.udata()[i]);
        out += buf;
    }
    return out;
}

TEST(sntp, time_stamps) {
    EXPECT_EQ(hex(ntp_timestamp(250)), "83AA7E803FFFFFB6");
    EXPECT_EQ(hex(ntp_timestamp(999).substr(4)), "FFBE75A1");  // 4290672033
    EXPECT_EQ(ms_fraction(1234567), 567);
}

TEST(sntp, only_client_requests_of_full_length) {
    EXPECT_TRUE(sntp_reply(request(0xE3).left(47), 250, str()).empty());
    EXPECT_TRUE(sntp_reply(request(0x1C), 250, str()).empty());
    EXPECT_TRUE(sntp_reply(request(0x19), 250, str()).empty());
    EXPECT_EQ(sntp_reply(request(0xE3), 250, str()).length(), 48);
}

TEST(sntp, reply_fields) {
    str own("\x7f\x00\x00\x01", 4);
    str reply = sntp_reply(request(0xE3), 250, own);
    ASSERT_EQ(reply.length(), 48);
    EXPECT_EQ(hex(reply.left(4)), "1C0200EE");
    EXPECT_EQ(reply.substr(12, 4), own);
    EXPECT_EQ(hex(reply.substr(16, 8)), "83AA7E803FFFFFB6");      // reference time set
    EXPECT_EQ(reply.substr(24, 8), request(0xE3).substr(40, 8));  // originate = client's transmit
    EXPECT_EQ(hex(reply.substr(32, 8)), "83AA7E803FFFFFB6");
    EXPECT_EQ(reply.substr(40, 8), reply.substr(32, 8));
    EXPECT_EQ(sntp_reply(request(0x23), 250, str("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\1", 16)).substr(12, 4), "IPv6");
}

TEST(sntp, answers_over_loopback) {
    system_ipv4 = true;
    int port = free_loopback_port();
    ASSERT_TRUE(sntp_socket4.bind(port, str("\x7f\x00\x00\x01", 4), false));
    udp client;
    ASSERT_TRUE(client.bind(0, str("\x7f\x00\x00\x01", 4), false));
    client.set_destination(ip_port(str("\x7f\x00\x00\x01", 4), port));
    ASSERT_TRUE(client.send(request(0xE3)));
    str data, reply;
    ip_port from;
    for (int i = 0; i < 200 && data.empty(); i++) {
        usleep(5000);
        sntp_socket4.receive(data, from);
    }
    ASSERT_EQ(data.length(), 48);
    sntp_answer(sntp_socket4, data, from);
    for (int i = 0; i < 200 && reply.empty(); i++) {
        usleep(5000);
        client.receive(reply, from);
    }
    ASSERT_EQ(reply.length(), 48);
    uint32_t seconds = uint32_t(reply.udata()[40]) << 24 | uint32_t(reply.udata()[41]) << 16 |
                       uint32_t(reply.udata()[42]) << 8 | reply.udata()[43];
    uint64_t now = ms_timestamp().value / 1000 + 2208988800ULL;
    EXPECT_LE(uint32_t(now) - seconds, 2u);
    sntp_socket4.close();
}

}  // namespace
