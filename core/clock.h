// The two time values of the program: `rtimestamp`, nanoseconds on the
// steady clock (every timer's time base, also used as a duration), and
// `ms_timestamp`, wall-clock milliseconds since 1970 (log entries, tables).
// Plain values; the clock choice is made once at start-up.
#pragma once

#include <cstdint>

#include "core/str.h"

class rtimestamp {
public:
    int64_t value = 0;  // ns of the configured clock; 0 means unset

    static rtimestamp ticks10;  // 10 ms, the media frame clock
    static int cpu_offset_us;   // resolution of the configured clock in us

    rtimestamp() = default;
    explicit rtimestamp(int64_t ns) : value(ns) {}
    // From the 16 hex digits of to_hex; anything else gives 0.
    explicit rtimestamp(const str& text);

    void now();
    void clear() { value = 0; }
    bool is_set() const { return value != 0; }
    static rtimestamp current();
    static rtimestamp from_ms(int ms) { return rtimestamp(static_cast<int64_t>(ms) * 1000000); }
    static rtimestamp from_seconds(int s) { return rtimestamp(static_cast<int64_t>(s) * 1000000000); }

    rtimestamp& operator+=(const rtimestamp& d) {
        value += d.value;
        return *this;
    }
    int64_t operator-(const rtimestamp& other) const { return value - other.value; }
    bool operator<(const rtimestamp& other) const { return value < other.value; }
    bool operator==(const rtimestamp& other) const { return value == other.value; }

    // Differences rounded to the nearest unit, halves upward.
    int ms_since(const rtimestamp& earlier) const;
    int seconds_since(const rtimestamp& earlier) const;
    // The number of 8 kHz sample periods.
    int64_t to_samples() const { return value / 125000; }
    // 16 lower-case hex digits of the 8 bytes, least significant first.
    str to_hex() const;
};

// Chooses the steady clock and measures its resolution; once, at start-up.
void init_rtimestamp_clock();
// The clock the rtimestamps come from (CLOCK_MONOTONIC unless unavailable).
int rtimestamp_clock_id();
void log_scheduler_precision();

class ms_timestamp {
public:
    uint64_t value;  // ms since 1970-01-01 00:00 UTC; 0 means unset

    ms_timestamp();  // now
    explicit ms_timestamp(uint64_t ms) : value(ms) {}
    explicit ms_timestamp(const str& text);

    static ms_timestamp zero() { return ms_timestamp(uint64_t(0)); }
    // Seconds, a point and the milliseconds without leading zeros: "1234.5".
    str to_text() const;
    uint64_t seconds_since(const ms_timestamp& earlier) const { return (value - earlier.value) / 1000; }
    int ms_since(const ms_timestamp& earlier) const {
        return static_cast<int>(static_cast<uint32_t>(value) - static_cast<uint32_t>(earlier.value));
    }
    void add_seconds(int s) { value += static_cast<uint64_t>(static_cast<int64_t>(s) * 1000); }
    uint64_t seconds() const { return value / 1000; }
};
