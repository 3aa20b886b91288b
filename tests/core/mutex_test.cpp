// The recursive mutex's diagnostics (history, owner, reports in mutex.txt)
// and the semaphore's counted signals and bounded waits.
#include "core/mutex.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs each test in a fresh directory, where reports land in mutex.txt.
class mutex_test : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tarvelo-mutex-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ASSERT_NE(getcwd(old_cwd_, sizeof old_cwd_), nullptr);
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    void TearDown() override {
        ASSERT_EQ(chdir(old_cwd_), 0);
        std::remove((dir_ + "/mutex.txt").c_str());
        rmdir(dir_.c_str());
    }
    static std::vector<std::string> report_lines() {
        std::ifstream in("mutex.txt", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string text = ss.str();
        std::vector<std::string> lines;
        size_t pos = 0;
        while (pos < text.size()) {
            size_t e = text.find("\r\n", pos);
            EXPECT_NE(e, std::string::npos) << "every report line ends in CR LF";
            if (e == std::string::npos) break;
            lines.push_back(text.substr(pos, e - pos));
            pos = e + 2;
        }
        return lines;
    }

    std::string dir_;
    char old_cwd_[4096];
};

TEST_F(mutex_test, recursive_locking_records_nesting_depths) {
    mutex m;
    m.lock("first", 10);
    m.lock("second", 11);  // the same thread again: must not block
    m.unlock("third", 12);
    m.unlock("fourth", 13);
    EXPECT_EQ(m.entry_count, 4u);
    EXPECT_EQ(m.history_depth[0], 1);
    EXPECT_EQ(m.history_depth[1], 2);
    EXPECT_EQ(m.history_depth[2], 1);
    EXPECT_EQ(m.history_depth[3], 0);
    EXPECT_EQ(m.owner, pthread_t(0)) << "owner cleared at depth 0";
    m.must_not_own("check", 14);
    EXPECT_TRUE(report_lines().empty()) << "balanced use writes no report";
}

TEST_F(mutex_test, unlock_without_lock_is_reported_with_depth_zero) {
#ifdef __SANITIZE_THREAD__
    // The thread sanitizer reports the platform unlock of a free lock itself,
    // and cannot be told to let this deliberate one pass; the other builds
    // check the diagnostics.
    GTEST_SKIP() << "a deliberate unlock of a free lock";
#endif
    mutex m;
    m.unlock("stray_unlock", 42);
    auto lines = report_lines();
    // The platform refuses the unlock as well, and says so with the history.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Unlocking without previous locking: stray_unlock");
    EXPECT_EQ(lines[1], "Unlocking the mutex failed: stray_unlock");
    EXPECT_EQ(lines[2], "  [0] stray_unlock:42");
    EXPECT_EQ(m.entry_count, 1u);
}

TEST_F(mutex_test, report_lists_the_newest_sixteen_operations_newest_first) {
    mutex m;
    m.set_name("ctrl_run_mutex");
    for (int i = 0; i < 17; i++) {
        if (i % 2 == 0)
            m.lock("op", i);
        else
            m.unlock("op", i);
    }
    // 9 locks, 8 unlocks: still held, so an ownership check from another
    // thread reports.
    std::thread([&] { m.must_own("other_thread", 99); }).join();
    auto lines = report_lines();
    ASSERT_EQ(lines.size(), 2u + 16u);
    EXPECT_EQ(lines[0], "Must own: other_thread");
    EXPECT_EQ(lines[1], "Name: ctrl_run_mutex");
    EXPECT_EQ(lines[2], "  [1] op:16");
    EXPECT_EQ(lines[3], "  [0] op:15");
    EXPECT_EQ(lines[17], "  [0] op:1") << "operation 0 fell out of the ring";
    m.unlock("op", 17);
}

TEST_F(mutex_test, ownership_assertions) {
    mutex m;
    m.lock("holder", 1);
    m.must_own("holder_check", 2);
    EXPECT_TRUE(report_lines().empty());
    m.must_not_own("wrong_check", 3);
    auto lines = report_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Must not own: wrong_check");
    m.unlock("holder", 4);

    // Without diagnostics nothing is recorded or reported.
    std::remove("mutex.txt");
    mutex quiet;
    quiet.set_debug(false);
    quiet.lock("a", 1);
    std::thread([&] { quiet.must_own("b", 2); }).join();
    quiet.unlock("a", 3);
    EXPECT_EQ(quiet.entry_count, 0u);
    EXPECT_TRUE(report_lines().empty());
}

TEST_F(mutex_test, single_thread_mode_makes_every_operation_a_no_op) {
    single_thread_mode = true;  // no other thread runs inside this test
    mutex m;
    m.unlock("u", 1);
    m.must_own("o", 2);
    m.lock("l", 3);
    std::thread t([&] {
        m.lock("other", 4);  // would block if the lock had been taken
        m.unlock("other", 5);
    });
    t.join();
    single_thread_mode = false;
    EXPECT_EQ(m.entry_count, 0u);
    EXPECT_TRUE(report_lines().empty());
    EXPECT_EQ(pthread_mutex_trylock(&m.m), 0) << "the platform lock was never taken";
    pthread_mutex_unlock(&m.m);
}

TEST_F(mutex_test, lock_waits_past_its_time_limit_after_reporting) {
    int saved = mutex::wait_duration;
    mutex::wait_duration = 50;
    mutex m;
    semaphore held;
    std::thread holder([&] {
        m.lock("holder", 1);
        held.signal();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        m.unlock("holder", 2);
    });
    ASSERT_EQ(held.wait(10000), 2);
    m.lock("waiter", 3);  // times out once, then waits without limit
    EXPECT_TRUE(pthread_equal(m.owner, pthread_self()));
    m.unlock("waiter", 4);
    holder.join();
    mutex::wait_duration = saved;
    auto lines = report_lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Locking the mutex timed out: waiter");
    EXPECT_EQ(lines[1], "  [1] holder:1") << "the history shows who holds it";
}

// A long job's hand-over, with the diagnostics on and off: with no thread
// waiting, or with the lock held twice, the job keeps it; a waiting thread
// gets it before give_way returns.
TEST_F(mutex_test, give_way_hands_the_lock_to_a_waiting_thread_only) {
    for (bool debug : {true, false}) {
        SCOPED_TRACE(debug ? "diagnostics on" : "diagnostics off");
        mutex m;
        m.set_debug(debug);
        m.lock("job", 1);
        EXPECT_FALSE(m.give_way("job", 2)) << "no thread waits";
        std::atomic<int> turns{0};
        int waiter_turn = -1;
        std::thread waiter([&] {
            m.lock("waiter", 3);
            waiter_turn = turns.fetch_add(1);
            m.unlock("waiter", 4);
        });
        for (int i = 0; i < 10000 && __atomic_load_n(&m.waiters, __ATOMIC_RELAXED) == 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(__atomic_load_n(&m.waiters, __ATOMIC_RELAXED), 1u);
        m.lock("job", 5);
        EXPECT_FALSE(m.give_way("job", 6)) << "held twice: releasing once would not free it";
        m.unlock("job", 7);
        EXPECT_TRUE(m.give_way("job", 8));
        int job_turn = turns.fetch_add(1);
        m.unlock("job", 9);
        waiter.join();
        EXPECT_EQ(waiter_turn, 0) << "the waiter had the lock before the job went on";
        EXPECT_EQ(job_turn, 1);
        EXPECT_TRUE(report_lines().empty());
    }
}

TEST_F(mutex_test, destroying_a_held_mutex_raises_an_alert) {
    {
        mutex m;
        m.set_name("srv_run_mutex");
        m.lock("forgot", 7);
        // Make the platform lock destroyable: the history still says held.
        pthread_mutex_unlock(&m.m);
    }
    auto lines = report_lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Alert: Destructor called when mutex still locked");
    EXPECT_EQ(lines[1], "Name: srv_run_mutex");
    EXPECT_EQ(lines[2], "  [1] forgot:7");
}

TEST(semaphore_test, signals_given_before_a_wait_are_kept) {
    semaphore s;
    s.signal();
    s.signal();
    EXPECT_EQ(s.wait(10000), 2);
    EXPECT_EQ(s.wait(10000), 2);
    EXPECT_EQ(s.wait(20), 1) << "a third wait finds no signal";
    EXPECT_EQ(s.wait(0), 1) << "a zero wait returns at once";
}

TEST(semaphore_test, bounded_wait_lasts_at_least_its_bound) {
    semaphore s;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(s.wait(60), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(60));
}

TEST(semaphore_test, wakes_a_waiter_in_another_thread_by_object_and_by_id) {
    semaphore s;
    int id = s.get_id();
    EXPECT_NE(id, 0);
    std::thread waiter([&] {
        EXPECT_EQ(s.wait(), 2);
        EXPECT_EQ(s.wait(10000), 2);
    });
    s.signal();
    semaphore::signal_id(id);
    waiter.join();
}

TEST(semaphore_test, each_signal_releases_one_of_several_waiters) {
    semaphore s;
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; i++)
        waiters.emplace_back([&] {
            if (s.wait(10000) == 2) woken++;
        });
    for (int i = 0; i < 4; i++) s.signal();
    for (auto& w : waiters) w.join();
    EXPECT_EQ(woken, 4);
    EXPECT_EQ(s.wait(0), 1) << "no signal is left over";
}

TEST(semaphore_test, no_signal_is_lost_between_a_waiter_going_to_sleep_and_a_signaller) {
    // Signals racing with a waiter that is just about to sleep (or just
    // woke): every one is taken, none twice, and no wait runs into its bound.
    semaphore s;
    constexpr int signals = 20000;
    std::atomic<int> taken{0}, timed_out{0};
    std::thread waiter([&] {
        for (int i = 0; i < signals; i++) {
            if (s.wait(10000) == 2)
                taken++;
            else
                timed_out++;
        }
    });
    for (int i = 0; i < signals; i++) {
        s.signal();
        if (i % 64 == 0) std::this_thread::yield();
    }
    waiter.join();
    EXPECT_EQ(taken, signals);
    EXPECT_EQ(timed_out, 0);
    EXPECT_EQ(s.wait(0), 1) << "no signal is left over";
}

TEST(semaphore_test, a_waiter_may_destroy_the_semaphore_as_soon_as_it_took_the_signal) {
    // A thread signals a semaphore that the waiter destroys once woken; the
    // signaller must not touch it after the waiter could take the signal
    // (a use after free that the sanitizers of the test builds report).
    for (int i = 0; i < 500; i++) {
        auto* s = new semaphore;
        s->get_id();
        std::thread signaller([s] { s->signal(); });
        EXPECT_EQ(s->wait(10000), 2);
        delete s;
        signaller.join();
    }
}

TEST(semaphore_test, signal_id_of_a_destroyed_semaphore_does_nothing) {
    int id;
    {
        semaphore s;
        id = s.get_id();
    }
    semaphore::signal_id(id);
    semaphore fresh;
    EXPECT_NE(fresh.get_id(), id) << "ids are never reused";
    EXPECT_EQ(fresh.wait(0), 1);

    semaphore a;
    a.get_id();
    semaphore b(a);
    EXPECT_EQ(b.id, 0) << "a copy gets a semaphore of its own";
}

}  // namespace
