// The side locks: yield_thread lets another control-side thread in only
// when the caller holds the lock once.
#include "core/side_locks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// With ctrl_run_mutex held `holds` times: whether another thread got the
// lock while `during` ran.
bool other_thread_gets_in_while(int holds, void (*during)()) {
    std::atomic<bool> got{false};
    semaphore started;
    std::thread other([&] {
        started.signal();
        ctrl_run_mutex.lock("other", __LINE__);
        got = true;
        ctrl_run_mutex.unlock("other", __LINE__);
    });
    started.wait(10000);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    during();
    bool in_time = got.load();
    for (int i = 0; i < holds; i++) ctrl_run_mutex.unlock("test", __LINE__);
    other.join();
    return in_time;
}

TEST(side_locks_test, yield_thread_releases_a_single_hold) {
    ctrl_run_mutex.lock("test", __LINE__);
    EXPECT_TRUE(other_thread_gets_in_while(1, [] { yield_thread(200); }));
}

TEST(side_locks_test, yield_thread_keeps_a_nested_hold) {
    ctrl_run_mutex.lock("test", __LINE__);
    ctrl_run_mutex.lock("test", __LINE__);
    EXPECT_FALSE(other_thread_gets_in_while(2, [] { yield_thread(100); }));
}

}  // namespace
