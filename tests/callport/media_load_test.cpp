// The media load of the RTP thread: which passes count, the load in
// percent, and the preemption of a call when the load stays above the limit.
#include "callport/media_load.h"

#include <gtest/gtest.h>

#include "callport/call_port.h"
#include "callport/call_port_dialog.h"
#include "core/side_locks.h"
#include "settings/settings_registry.h"
#include "tests/log_capture.h"

namespace {

constexpr int64_t ms = 1000000;

class media_load_test : public logging_test {
protected:
    void SetUp() override {
        logging_test::SetUp();
        assign_setting_defaults();
        allocate_call_ports();
        reset_media_load();
        srv_run_mutex.lock("test", __LINE__);
    }
    void TearDown() override {
        call_port_map.clear();
        for (int i = 0; i < call_port_count; i++) {
            call_ports[i].media_started = false;
            call_ports[i].start_time = rtimestamp();
            clear_call_port_dialog(i);
        }
        srv_run_mutex.unlock("test", __LINE__);
        logging_test::TearDown();
    }
    // One pass: busy_ms of work, then idle_ms of waiting.
    rtimestamp pass(rtimestamp previous_end, int64_t busy_ms, int64_t idle_ms) {
        rtimestamp end(previous_end.value + (busy_ms + idle_ms) * ms);
        performance_statistics(previous_end, end, busy_ms * ms);
        return end;
    }
};

TEST_F(media_load_test, load_is_the_busy_share_of_the_counted_passes) {
    rtimestamp t(1000 * ms);
    t = pass(t, 10, 30);
    EXPECT_EQ(media_load().load, 25);
    t = pass(t, 60, 0);
    EXPECT_EQ(media_load().load, 25) << "a pass with more than 50 ms of work is not counted";
    performance_statistics(rtimestamp(), rtimestamp(t.value + ms), 0);
    EXPECT_EQ(media_load().load, 25) << "an unset time is not counted";
    t = pass(t, 30, 10);
    EXPECT_EQ(media_load().load, 50);
    EXPECT_EQ(take_media_load(), 50);
    EXPECT_EQ(take_media_load(), 0) << "nothing accumulated since";
}

TEST_F(media_load_test, load_is_the_work_not_the_time_a_pass_took) {
    call_port_map.insert({str("call-a"), 5});
    call_ports[5].media_started = true;
    rtimestamp t(1000 * ms);
    // Two seconds of one-millisecond passes that each did 20 us of work,
    // the rest being waits for the lock and the batching pause, which the
    // time between two waits holds: two percent, nothing dropped.
    for (int i = 0; i < 2000; i++) {
        rtimestamp end(t.value + ms);
        performance_statistics(t, end, 20000);
        t = end;
    }
    EXPECT_EQ(media_load().load, 2);
    EXPECT_EQ(count_logged("Dropping call"), 0);
    EXPECT_EQ(take_media_load(), 2);
    // Work beyond the pass (the clocks' granularity) counts as the whole pass;
    // negative work is not counted.
    performance_statistics(t, rtimestamp(t.value + 2 * ms), 3 * ms);
    EXPECT_EQ(media_load().load, 100);
    performance_statistics(rtimestamp(t.value + 2 * ms), rtimestamp(t.value + 4 * ms), -1);
    EXPECT_EQ(take_media_load(), 100);
}

TEST_F(media_load_test, a_call_with_media_is_dropped_at_most_every_two_seconds) {
    call_port_map.insert({str("call-a"), 7});
    call_port_map.insert({str("call-b"), 9});
    call_ports[9].media_started = true;
    rtimestamp t(1000 * ms);
    // 80 percent, first over less than a second: not yet.
    for (int i = 0; i < 18; i++) t = pass(t, 40, 10);
    EXPECT_EQ(count_logged("Dropping call"), 0) << "measured over 900 ms only";
    for (int i = 0; i < 4; i++) t = pass(t, 40, 10);
    EXPECT_TRUE(was_logged("1 Media CPU usage 80, threshold 75: Dropping call 9, last_numcalls 2")) << log_text();
    EXPECT_EQ(media_load().calls, 2);
    EXPECT_FALSE(call_ports[9].media_started) << "the call was ended";

    // The call's media start again; the next drop (the same message, so only
    // counted by the log) shows in the port.
    call_ports[9].media_started = true;
    for (int i = 0; i < 39; i++) t = pass(t, 40, 10);
    EXPECT_TRUE(call_ports[9].media_started) << "within 2 seconds of the last drop";
    for (int i = 0; i < 3; i++) t = pass(t, 40, 10);
    EXPECT_FALSE(call_ports[9].media_started);
}

TEST_F(media_load_test, the_newest_call_goes_but_never_an_emergency_call) {
    // Ports by Call-ID order: the oldest first, so the first entry of the map
    // is not the one to drop.
    struct entry {
        const char* call_id;
        int port;
        int64_t started_ms;
        const char* to_user;
    };
    const entry calls[] = {
        {"a-oldest", 4, 1000, "200"},
        {"b-newest-emergency", 6, 3000, "911"},
        {"c-middle", 8, 2000, "201"},
        {"d-no-media", 10, 4000, "202"},
    };
    for (const entry& e : calls) {
        call_port_map.insert({str(e.call_id), e.port});
        call_ports[e.port].start_time = rtimestamp(e.started_ms * ms);
        call_ports[e.port].media_started = e.port != 10;
        port_dialog(e.port).local_identity = name_addr(str("<sip:") + str(e.to_user) + str("@example.test>"));
    }
    EXPECT_TRUE(is_emergency_port(6));
    EXPECT_FALSE(is_emergency_port(8));
    EXPECT_EQ(preemption_candidate(), 8) << "newest with media, not the emergency call";
    call_ports[8].media_started = false;
    EXPECT_EQ(preemption_candidate(), 4);
    call_ports[4].media_started = false;
    EXPECT_EQ(preemption_candidate(), -1) << "only the emergency call is left";
    // An emergency number the caller dialled, seen in the request URI.
    call_ports[4].media_started = true;
    port_dialog(4).local_identity = name_addr();
    call_ports[4].held_invite.request_uri = sip_uri(str("sip:911@example.test"));
    EXPECT_TRUE(is_emergency_port(4));
    EXPECT_EQ(preemption_candidate(), -1);
    call_ports[4].held_invite = sip_message();
}

TEST_F(media_load_test, no_drop_below_the_limit_or_without_started_media) {
    ctrl_write_setting(setting::performance_limit, str("90"));
    call_port_map.insert({str("call-a"), 3});
    call_ports[3].media_started = true;
    rtimestamp t(1000 * ms);
    for (int i = 0; i < 40; i++) t = pass(t, 45, 5);
    EXPECT_EQ(media_load().load, 90);
    EXPECT_EQ(count_logged("Dropping call"), 0) << "threshold (90 + 100) / 2 = 95";
    ctrl_write_setting(setting::performance_limit, str("50"));
    call_ports[3].media_started = false;
    for (int i = 0; i < 10; i++) t = pass(t, 45, 5);
    EXPECT_EQ(count_logged("Dropping call"), 0) << "no call whose media started";
}

}  // namespace
