// The steady clock behind rtimestamp and the wall clock behind ms_timestamp,
// with their text forms for tables and diagnostics.
#include "core/clock.h"

#include <sys/time.h>

#include <ctime>

#include "core/log.h"
#include "core/str_format.h"

namespace {
clockid_t configured_clock = CLOCK_MONOTONIC;

int hex_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
// Leading blanks, an optional "+", then decimal digits, in 64 bits (the
// seconds of a wall-clock time outgrow 32 bits in 2106).
uint64_t to_u64(const str& text) {
    int i = 0, n = text.length();
    while (i < n && (text.at(i) == ' ' || text.at(i) == '\t')) i++;
    if (i < n && text.at(i) == '+') i++;
    uint64_t v = 0;
    for (; i < n && text.at(i) >= '0' && text.at(i) <= '9'; i++) v = v * 10 + static_cast<uint64_t>(text.at(i) - '0');
    return v;
}
}  // namespace

rtimestamp rtimestamp::ticks10;
int rtimestamp::cpu_offset_us = 0;

void init_rtimestamp_clock() {
    timespec res{};
    if (clock_getres(CLOCK_MONOTONIC, &res) != 0) {
        configured_clock = CLOCK_REALTIME;
        clock_getres(CLOCK_REALTIME, &res);
    }
    rtimestamp::ticks10 = rtimestamp::from_ms(10);
    rtimestamp::cpu_offset_us = static_cast<int>(res.tv_nsec / 1000);
}

int rtimestamp_clock_id() { return static_cast<int>(configured_clock); }

void log_scheduler_precision() {
    if (log_enabled(log_general, level_trace))
        log_add_message(log_general, level_trace, str_format("Scheduler precision is %d us", rtimestamp::cpu_offset_us),
                        str::null);
}

rtimestamp::rtimestamp(const str& text) {
    // Exactly 16 hex digits: 8 bytes, least significant first.
    if (text.length() != 16) return;
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) {
        int hi = hex_value(text.at(2 * i)), lo = hex_value(text.at(2 * i + 1));
        if (hi < 0 || lo < 0) return;
        v |= static_cast<uint64_t>(hi * 16 + lo) << (8 * i);
    }
    value = static_cast<int64_t>(v);
}

void rtimestamp::now() {
    timespec ts;
    clock_gettime(configured_clock, &ts);
    value = static_cast<int64_t>(ts.tv_sec) * 1000000000 + static_cast<int64_t>(ts.tv_nsec);
}

rtimestamp rtimestamp::current() {
    rtimestamp t;
    t.now();
    return t;
}

int rtimestamp::ms_since(const rtimestamp& earlier) const {
    return static_cast<int>((value - earlier.value + 500000) / 1000000);
}

int rtimestamp::seconds_since(const rtimestamp& earlier) const {
    return static_cast<int>((value - earlier.value + 500000000) / 1000000000);
}

str rtimestamp::to_hex() const {
    static const char digits[] = "0123456789abcdef";
    char text[16];
    uint64_t v = static_cast<uint64_t>(value);
    for (int i = 0; i < 8; i++) {
        unsigned byte = (v >> (8 * i)) & 0xFF;
        text[2 * i] = digits[byte >> 4];
        text[2 * i + 1] = digits[byte & 15];
    }
    return str(text, 16);
}

ms_timestamp::ms_timestamp() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    value = static_cast<uint64_t>(tv.tv_sec) * 1000 + static_cast<uint64_t>(tv.tv_usec) / 1000;
}

ms_timestamp::ms_timestamp(const str& text) {
    // The form to_text writes, digits, a point and digits, is read in one
    // pass (the sweeps of the legs read one per leg); anything else is
    // read field by field.
    const char* p = text.data();
    int n = text.length(), i = 0;
    uint64_t seconds = 0, ms = 0;
    for (; i < n && p[i] >= '0' && p[i] <= '9'; i++) seconds = seconds * 10 + static_cast<uint64_t>(p[i] - '0');
    if (i > 0 && i + 1 < n && p[i] == '.') {
        int j = i + 1;
        for (; j < n && p[j] >= '0' && p[j] <= '9'; j++) ms = ms * 10 + static_cast<uint64_t>(p[j] - '0');
        if (j == n) {
            value = seconds * 1000 + ms;
            return;
        }
    }
    value = to_u64(text.field(0, '.')) * 1000 + to_u64(text.field(1, '.'));
}

str ms_timestamp::to_text() const {
    // The seconds may exceed 32 bits; print them as two unsigned halves.
    uint64_t s = value / 1000;
    str r;
    if (s > 0xFFFFFFFFu) {
        r = str(static_cast<unsigned>(s / 1000000000u), 0) + str(static_cast<unsigned>(s % 1000000000u), 9);
    } else {
        r = str(static_cast<unsigned>(s), 0);
    }
    r += '.';
    r += str(static_cast<unsigned>(value % 1000), 0);
    return r;
}
