// rtimestamp and ms_timestamp: rounding of differences, text forms and the
// clock probe.
#include "core/clock.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

std::string text(const str& s) { return std::string(s.data(), static_cast<size_t>(s.length())); }

TEST(clock_test, rtimestamp_differences_round_half_up) {
    struct row {
        int64_t ns;
        int ms;
    };
    const row rows[] = {{1500000, 2}, {1400000, 1}, {-1400000, 0}, {-1600000, -1}, {0, 0}, {499999, 0}};
    rtimestamp base(1000000000000);
    for (const row& r : rows) EXPECT_EQ(rtimestamp(base.value + r.ns).ms_since(base), r.ms) << r.ns;
    EXPECT_EQ(rtimestamp(base.value + 2500000000).seconds_since(base), 3);
    EXPECT_EQ(rtimestamp::from_seconds(3).value, 3000000000LL);
    EXPECT_EQ(rtimestamp::from_ms(-7).value, -7000000LL);
    EXPECT_EQ(rtimestamp(250000).to_samples(), 2);
}

TEST(clock_test, rtimestamp_hex_form) {
    EXPECT_EQ(text(rtimestamp(1).to_hex()), "0100000000000000");
    EXPECT_EQ(rtimestamp(str("0100000000000000")).value, 1);
    rtimestamp odd(0x0123456789ABCDEFLL);
    EXPECT_EQ(text(odd.to_hex()), "efcdab8967452301");
    EXPECT_EQ(rtimestamp(odd.to_hex()).value, odd.value);
    EXPECT_EQ(rtimestamp(rtimestamp(-5).to_hex()).value, -5);
    for (const char* bad : {"01000000000000", "010000000000000000", "01000000000000zz", ""})
        EXPECT_EQ(rtimestamp(str(bad)).value, 0) << bad;
}

TEST(clock_test, steady_clock_moves_forward) {
    init_rtimestamp_clock();
    EXPECT_EQ(rtimestamp::ticks10.value, 10000000);
    EXPECT_GE(rtimestamp::cpu_offset_us, 0);
    EXPECT_EQ(rtimestamp_clock_id(), CLOCK_MONOTONIC);
    rtimestamp a = rtimestamp::current();
    rtimestamp b = rtimestamp::current();
    EXPECT_FALSE(b < a);
}

TEST(clock_test, ms_timestamp_text_form) {
    struct row {
        uint64_t ms;
        const char* text;
    };
    const row rows[] = {{1234567, "1234.567"},
                        {1234005, "1234.5"},
                        {1234000, "1234.0"},
                        {1005, "1.5"},
                        {1000, "1.0"},
                        {0, "0.0"},
                        {5000000000123ULL, "5000000000.123"}};
    for (const row& r : rows) {
        EXPECT_EQ(text(ms_timestamp(r.ms).to_text()), r.text);
        EXPECT_EQ(ms_timestamp(str(r.text)).value, r.ms) << r.text << " reads back";
    }
    EXPECT_EQ(ms_timestamp(str("1.500")).value, 1500u);
    EXPECT_EQ(ms_timestamp(str("7")).value, 7000u);
    // Other texts are read field by field, as the field rules split them.
    const row others[] = {{12005, " 12.5"}, {12005, "12.5.9"},   {5000, ".5"},   {12000, "12."},
                          {12000, "12.x"},  {12005, "12.5\r\n"}, {3002, "+3.2"}, {0, ""}};
    for (const row& r : others) EXPECT_EQ(ms_timestamp(str(r.text)).value, r.ms) << r.text;
}

TEST(clock_test, ms_timestamp_arithmetic) {
    ms_timestamp t(uint64_t(1700000000000));
    ms_timestamp earlier = t;
    t.add_seconds(-60);
    EXPECT_EQ(earlier.value - t.value, 60000u);
    EXPECT_EQ(earlier.seconds_since(t), 60u);
    EXPECT_EQ(t.ms_since(earlier), -60000);
    EXPECT_EQ(earlier.seconds(), 1700000000u);
    ms_timestamp now;
    EXPECT_GT(now.value, 1700000000000u) << "the wall clock in milliseconds";
}

}  // namespace
