// For the jobs that lend ctrl_run_mutex to waiting threads: runs the job
// while another thread waits for the lock to make a change, and checks
// that the change was made during the job, not after it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "core/side_locks.h"

// The caller holds ctrl_run_mutex once (as the table fixtures do); it holds
// it again when this returns.
inline std::string with_waiting_change(const std::function<void()>& change, const std::function<std::string()>& job) {
    bool changed = false;
    std::thread other([&] {
        ctrl_run_mutex.lock("other", __LINE__);
        change();
        changed = true;
        ctrl_run_mutex.unlock("other", __LINE__);
    });
    for (int i = 0; i < 10000 && __atomic_load_n(&ctrl_run_mutex.waiters, __ATOMIC_RELAXED) == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::string out = job();
    bool in_time = changed;
    // A job that never lent the lock lets the other thread finish now.
    ctrl_run_mutex.unlock("with_waiting_change", __LINE__);
    other.join();
    ctrl_run_mutex.lock("with_waiting_change", __LINE__);
    EXPECT_TRUE(in_time) << "the waiting thread had the lock during the job";
    return out;
}
