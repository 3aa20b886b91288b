// Tests of the per-address bounds on new SIP stream connections: the
// decision from the counts, and the accept times kept over a second.
#include "sip/stream_admission.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "net/ip_port.h"

namespace {

const str a = parse_ip_adr(str("127.0.0.2"));
const str b = parse_ip_adr(str("127.0.0.3"));
const str v6 = parse_ip_adr(str("2001:db8::2"));

constexpr stream_admission ok = stream_admission::accept;
constexpr stream_admission open_full = stream_admission::too_many_open;
constexpr stream_admission fast = stream_admission::too_fast;

}  // namespace

TEST(StreamAdmission, DecisionFromTheCounts) {
    const struct {
        int open, open_limit, recent, rate_limit;
        stream_admission verdict;
    } cases[] = {
        {0, 10, 0, 50, ok},          {9, 10, 49, 50, ok},    // one below both bounds
        {10, 10, 0, 50, open_full},                          // the cap counts the open ones
        {11, 10, 0, 50, open_full},  {0, 10, 50, 50, fast},  // the rate counts the last second's
        {10, 10, 50, 50, open_full},                         // both: the cap is named
        {1000, 0, 0, 50, ok},                                // 0 and below: no bound
        {1000, -1, 0, 50, ok},       {0, 10, 1000, 0, ok},  {0, 1, 0, 1, ok}, {1, 1, 0, 1, open_full},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stream_admission_for(c.open, c.open_limit, c.recent, c.rate_limit), c.verdict)
            << c.open << "/" << c.open_limit << " " << c.recent << "/" << c.rate_limit;
}

TEST(StreamAdmission, RateOverAnySecondByAddress) {
    // Steps at given times (ms) with a cap of 10 and a rate of 3 a second.
    const struct {
        const str& address;
        int64_t at_ms;
        int open;
        stream_admission verdict;
    } steps[] = {
        {a, 10000, 0, ok},         {a, 10100, 1, ok},   {a, 10200, 2, ok},
        {a, 10300, 3, fast},                             // a fourth within the second
        {b, 10300, 0, ok},                               // another address has its own count
        {v6, 10300, 0, ok},        {a, 10999, 3, fast},  // the first is 999 ms old: still counts
        {a, 11000, 3, ok},                               // a second after the first: it no longer counts
        {a, 11001, 4, fast},       {a, 11100, 4, ok},    // the second one has aged out
        {a, 11150, 10, open_full},                       // the cap is checked whatever the rate
        {a, 13000, 10, open_full},                       // and refusals are not counted...
        {a, 13000, 0, ok},                               // ...so the rate is free again
        {a, 13001, 0, ok},         {a, 13002, 0, ok},   {a, 13003, 0, fast},
    };
    stream_accept_times times;
    for (const auto& s : steps)
        EXPECT_EQ(admit_stream_connection(times, s.address, s.open, 10, 3, s.at_ms), s.verdict) << s.at_ms;
}

TEST(StreamAdmission, TableHoldsOnlyTheLastSecondsAddresses) {
    stream_accept_times times;
    // A thousand addresses once each, ten a millisecond, then one more a
    // little over a second later: the sweep drops every address without an
    // accept in the last second (the first 510), keeps the other 490.
    for (int i = 0; i < 1000; i++) {
        str address = parse_ip_adr(dotted_quad_text(10, 0, i / 256, i % 256));
        EXPECT_EQ(admit_stream_connection(times, address, 0, 10, 50, 5000 + i / 10), ok);
    }
    EXPECT_EQ(times.by_address.size(), 1000u);
    EXPECT_EQ(admit_stream_connection(times, b, 0, 10, 50, 6050), ok);
    EXPECT_EQ(times.by_address.size(), 491u);
    EXPECT_EQ(times.by_address.count(b), 1u);
    EXPECT_EQ(admit_stream_connection(times, a, 0, 10, 50, 9000), ok);
    EXPECT_EQ(times.by_address.size(), 1u);

    // No address keeps more times than the rate, however often it tries.
    for (int i = 0; i < 500; i++) admit_stream_connection(times, a, 0, 10, 50, 9000 + i);
    EXPECT_EQ(times.by_address[a].size(), 50u);

    // Without a rate bound nothing is kept.
    stream_accept_times unbounded;
    for (int i = 0; i < 100; i++) EXPECT_EQ(admit_stream_connection(unbounded, a, 0, 0, 0, 1000), ok);
    EXPECT_TRUE(unbounded.by_address.empty());
}
