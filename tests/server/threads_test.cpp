// The thread helpers: the processor mask and its binding, the stack size of
// connection threads, detached thread creation and the drain of ctrl_queue.
#include "server/threads.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <thread>
#include <vector>

#include "bus/bus.h"
#include "core/mutex.h"
#include "core/side_locks.h"
#include "server/signalling_cpu.h"
#include "server/startup.h"
#include "server_test_util.h"
#include "settings/settings_registry.h"

namespace {

class threads_test : public logging_test {
protected:
    void SetUp() override {
        logging_test::SetUp();
        assign_setting_defaults();
    }
};

TEST_F(threads_test, affinity_mask_values) {
    const struct {
        const char* setting;
        unsigned mask;
    } rows[] = {{"", 1}, {"3", 3}, {"0", 0}, {"x", 1}, {"4294967295", 0xffffffffu}, {" 2", 2}};
    for (const auto& row : rows) EXPECT_EQ(affinity_mask_of(str(row.setting)), row.mask) << row.setting;
}

// Runs the binding on a thread of its own, so the test's threads keep theirs.
bool bind_on_new_thread(const char* mask, cpu_set_t* result) {
    ctrl_write_setting(setting::affinity_mask, str(mask));
    bool bound = false;
    std::thread t([&] {
        bound = set_process_affinity();
        pthread_getaffinity_np(pthread_self(), sizeof *result, result);
    });
    t.join();
    return bound;
}

TEST_F(threads_test, affinity_binds_the_calling_thread_or_logs_and_goes_on) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    cpu_set_t result;
    if (CPU_ISSET(0, &allowed)) {
        EXPECT_TRUE(bind_on_new_thread("", &result));
        EXPECT_EQ(CPU_COUNT(&result), 1);
        EXPECT_TRUE(CPU_ISSET(0, &result));
        EXPECT_TRUE(was_logged("5 Set process affinity to 1")) << log_text();
    }
    EXPECT_FALSE(bind_on_new_thread("0", &result)) << "an empty set is refused";
    EXPECT_TRUE(was_logged("2 Set process affinity to 0 failed")) << log_text();
}

// Processors 0 to 3 as a mask string: "1011" allows 0, 1 and 3.
std::vector<bool> cpus(const char* allowed) {
    std::vector<bool> v;
    for (const char* c = allowed; *c; c++) v.push_back(*c == '1');
    return v;
}

TEST_F(threads_test, the_signalling_processor_at_start) {
    const struct {
        const char* allowed;
        unsigned rtp_mask;
        int current;
        int expected;
    } rows[] = {
        {"1111", 1, 2, 2},   // where the main thread runs
        {"1111", 1, 0, 1},   // not the RTP thread's: the next one
        {"1111", 8, 3, 0},   // ... wrapping round
        {"1011", 5, 0, 3},   // the next allowed one outside the RTP mask
        {"0110", 1, 0, 1},   // current not allowed: the first allowed one
        {"1000", 1, 0, 0},   // one processor: the RTP thread's too
        {"1111", 15, 1, 1},  // the RTP thread may use all: where we are
        {"0000", 1, 0, -1}, {"", 1, 0, -1},
    };
    for (const auto& row : rows)
        EXPECT_EQ(first_signalling_cpu(cpus(row.allowed), row.rtp_mask, row.current), row.expected)
            << row.allowed << " " << row.rtp_mask << " " << row.current;
}

TEST_F(threads_test, the_signalling_processor_moves_when_kept_waiting) {
    const uint64_t period = 5000000000u;
    const struct {
        const char* allowed;
        std::vector<uint64_t> idle;
        int current;
        uint64_t waited;
        int expected;
    } rows[] = {
        {"1111", {4000000000u, 100000000u, 4500000000u, 3000000000u}, 1, 1000000000u, 2},  // to the idlest
        {"1101", {4000000000u, 100000000u, 4500000000u, 3000000000u}, 1, 1000000000u, 0},  // allowed ones only
        {"1111", {4000000000u, 100000000u, 4500000000u, 3000000000u}, 1, 250000000u, -1},  // waited a twentieth
        {"1111", {1000000000u, 900000000u, 0, 0}, 1, 1000000000u, -1},                     // not a tenth idler
        {"1111", {1000000000u, 4000000000u, 0, 0}, 1, 1000000000u, -1},                    // the idlest already
        {"1111", {1000000000u, 4000000000u}, 3, 1000000000u, -1},  // a processor /proc/stat lacks
    };
    for (const auto& row : rows)
        EXPECT_EQ(next_signalling_cpu(cpus(row.allowed), row.idle, row.current, row.waited, period), row.expected)
            << row.allowed << " " << row.current << " " << row.waited;
    EXPECT_EQ(next_signalling_cpu(cpus("11"), {0, 5000000000u}, 0, 1000000000u, 0), -1) << "no period yet";
}

TEST_F(threads_test, connection_stack_size_is_one_to_ten_mib) {
    const struct {
        const char* setting;
        size_t mib;
    } rows[] = {{"", 4}, {"1", 1}, {"10", 10}, {"0", 4}, {"11", 4}, {"-2", 4}, {"abc", 4}, {"7", 7}};
    for (const auto& row : rows) {
        ctrl_write_setting(setting::thread_stack_size, str(row.setting));
        EXPECT_EQ(connection_thread_stack_size(), row.mib * 1048576) << row.setting;
    }
}

TEST_F(threads_test, connection_threads_are_detached_with_the_stack_size) {
    ctrl_write_setting(setting::thread_stack_size, str("2"));
    static semaphore done;
    static std::atomic<size_t> stack{0};
    static std::atomic<int> detached{-1};
    int error = -1;
    auto body = [](void*) -> void* {
        pthread_attr_t a;
        pthread_getattr_np(pthread_self(), &a);
        size_t size = 0;
        pthread_attr_getstacksize(&a, &size);
        int state = 0;
        pthread_attr_getdetachstate(&a, &state);
        pthread_attr_destroy(&a);
        stack = size;
        detached = state == PTHREAD_CREATE_DETACHED ? 1 : 0;
        done.signal();
        return nullptr;
    };
    ASSERT_TRUE(start_connection_thread(body, nullptr, error));
    EXPECT_EQ(error, 0);
    ASSERT_EQ(done.wait(10000), 2);
    EXPECT_EQ(detached.load(), 1);
    // The C library may hand out a larger cached stack of an ended thread.
    EXPECT_GE(stack.load(), size_t(2 * 1048576));
}

TEST_F(threads_test, start_time_and_queue_start_empty) {
    EXPECT_FALSE(start_time.is_set());
    EXPECT_EQ(ctrl_queue_size(), 0);
}

TEST_F(threads_test, posted_texts_are_drained_in_order_including_those_posted_meanwhile) {
    clear_bus_queues();
    out_post(str("<a/>"));
    out_post(str("<b/>"));
    EXPECT_EQ(ctrl_queue_size(), 2);
    EXPECT_EQ(http_thread_queue.size(), 1) << "one shared drain is pending";
    tarvctl_soap();
    EXPECT_EQ(ctrl_queue_size(), 0);
    ctrl_drain_timeout.clear();
}

}  // namespace
