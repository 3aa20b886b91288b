// The time limits and the per-source cap of web connections: when the
// input in progress began and must end, how long the thread waits, which
// addresses count as one source and when a source gets no more connections.
#include "server/web_connections.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/str.h"

namespace {

// One read and its handling, as the connection thread reports it.
struct input_step {
    int64_t now_ms;
    bool handled;
    const char* buffered;
    bool http;
};

int64_t deadline_after(const std::vector<input_step>& steps, int body_limit = 1048576) {
    request_clock clock;
    for (const input_step& s : steps)
        request_clock_input(clock, s.now_ms, s.handled, str(s.buffered), s.http, body_limit);
    return request_deadline_ms(clock);
}

constexpr int64_t head = request_head_ms;
int64_t body_time(int64_t length) { return head + length * 1000 / request_body_min_rate; }

TEST(web_connections, request_deadline_counts_from_the_first_byte_and_the_end_of_the_head) {
    const struct {
        const char* what;
        std::vector<input_step> steps;
        int64_t deadline;
    } cases[] = {
        {"nothing read yet", {}, -1},
        {"a partial request line", {{1000, false, "GET / HT", true}}, 1000 + head},
        {"header lines trickling in do not move it",
         {{1000, false, "GET / HTTP/1.1\r\n", true},
          {5000, false, "GET / HTTP/1.1\r\nHost: a\r\n", true},
          {10900, false, "GET / HTTP/1.1\r\nHost: a\r\nX-A: b\r\n", true}},
         1000 + head},
        {"bytes the handler keeps none of (TLS handshake, dropped stream)",
         {{2000, false, "", true}, {9000, false, "", false}},
         2000 + head},
        {"an answered request with nothing behind it", {{1000, false, "GET", true}, {3000, true, "", true}}, -1},
        {"blank lines behind an answered request", {{3000, true, "\r\n", true}}, -1},
        {"the start of the next request behind an answered one",
         {{1000, false, "GET", true}, {3000, true, "GET /b", true}},
         3000 + head},
        {"a new request after an idle wait", {{1000, true, "", true}, {40000, false, "P", true}}, 40000 + head},
        {"a head with a body to come",
         {{1000, false, "POST / HTTP/1.1\r\n", true},
          {4000, false, "POST / HTTP/1.1\r\nContent-Length: 81920\r\n\r\nab", true}},
         4000 + body_time(81920)},
        {"body bytes do not move it",
         {{4000, false, "POST / HTTP/1.1\r\nContent-Length: 81920\r\n\r\n", true},
          {20000, false, "POST / HTTP/1.1\r\nContent-Length: 81920\r\n\r\nabcdef", true}},
         4000 + body_time(81920)},
        {"a head without Content-Length", {{4000, false, "GET / HTTP/1.1\r\nX: y\r\n\r\n", true}}, 4000 + head},
        {"a negative Content-Length",
         {{4000, false, "POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\n", true}},
         4000 + head},
        {"a Content-Length beyond the body limit",
         {{4000, false, "POST / HTTP/1.1\r\nContent-Length: 900000000\r\n\r\n", true}},
         4000 + body_time(1048576)},
        {"a blank line in a stream that is not HTTP", {{4000, false, "x\r\n\r\nmore", false}}, 4000 + head},
        {"the body's request answered",
         {{4000, false, "POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\n", true}, {5000, true, "", true}},
         -1},
    };
    for (const auto& c : cases) EXPECT_EQ(deadline_after(c.steps), c.deadline) << c.what;
}

TEST(web_connections, body_limit_keeps_large_uploads_over_slow_links_workable) {
    // 16 MB sent at 64 kbit/s (8 KB/s) fits, and the limit still ends.
    request_clock clock;
    request_clock_input(clock, 0, false, str("POST /fw HTTP/1.1\r\nContent-Length: 16777216\r\n\r\n"), true, 16777216);
    EXPECT_GE(request_deadline_ms(clock), 16777216LL * 1000 / 8192);
    EXPECT_LT(request_deadline_ms(clock), 3600 * 1000);
}

TEST(web_connections, wait_is_the_idle_time_or_up_to_the_deadline) {
    const struct {
        int idle_ms;
        int64_t deadline_ms, now_ms;
        int wait;
    } cases[] = {{30000, -1, 5000, 30000},
                 {30000, 15000, 5000, 10000},
                 {30000, 90000, 5000, 30000},
                 {30000, 5000, 5000, 0},
                 {30000, 4000, 5000, 0},
                 {180000, 1000000000, 0, 180000},
                 {30000, int64_t(1) << 40, 0, 30000}};
    for (const auto& c : cases)
        EXPECT_EQ(web_wait_ms(c.idle_ms, c.deadline_ms, c.now_ms), c.wait) << c.deadline_ms << " " << c.now_ms;
}

str bytes(std::initializer_list<int> list) {
    str out;
    for (int b : list) out += static_cast<char>(b);
    return out;
}

TEST(web_connections, source_is_the_ipv4_address_or_the_ipv6_prefix) {
    str v4a = bytes({127, 0, 0, 2}), v4b = bytes({127, 0, 0, 3});
    str v6a = bytes({0x20, 1, 0xd, 0xb8, 0, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1});
    str v6b = bytes({0x20, 1, 0xd, 0xb8, 0, 1, 0, 2, 0xaa, 0xbb, 0, 0, 0, 0, 0, 9});  // same /64
    str v6c = bytes({0x20, 1, 0xd, 0xb8, 0, 1, 0, 3, 0, 0, 0, 0, 0, 0, 0, 1});        // next /64
    str mapped_a = bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 2});
    str mapped_b = bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 3});
    str loopback6 = bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});

    EXPECT_EQ(web_source_key(v4a), v4a);
    EXPECT_NE(web_source_key(v4a), web_source_key(v4b));
    EXPECT_EQ(web_source_key(v6a), web_source_key(v6b));
    EXPECT_NE(web_source_key(v6a), web_source_key(v6c));
    EXPECT_EQ(web_source_key(v6a).length(), 8);
    // IPv4 clients of a dual-stack listener stay apart, and are the same
    // source as over IPv4.
    EXPECT_NE(web_source_key(mapped_a), web_source_key(mapped_b));
    EXPECT_EQ(web_source_key(mapped_a), web_source_key(v4a));
    EXPECT_NE(web_source_key(loopback6), web_source_key(mapped_a));
    EXPECT_EQ(web_source_key(str()), str());
}

TEST(web_connections, source_cap_from_the_setting) {
    const struct {
        const char* setting;
        int open;
        bool admitted;
    } cases[] = {{"10", 0, true},  {"10", 9, true},   {"10", 10, false}, {"10", 50, false},
                 {"1", 0, true},   {"1", 1, false},   {"0", 1000, true}, {"-3", 1000, true},
                 {"", 1000, true}, {"x", 1000, true}, {"2", 1, true},    {"2", 2, false}};
    for (const auto& c : cases)
        EXPECT_EQ(web_source_admits(c.open, str(c.setting)), c.admitted) << c.setting << " " << c.open;
}

}  // namespace
