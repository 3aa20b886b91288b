// Typed callbacks and timers: call forms, object counts, due order, cancel,
// copy semantics, re-arming from a callback, and the worker loop under
// concurrent arming (no lost wake-up).
#include "core/timer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string timer_text(const str& s) { return std::string(s.data(), static_cast<size_t>(s.length())); }

std::vector<std::string> calls;  // what the callbacks saw, in order

void f1() { calls.push_back("f1"); }
void f2(const str& a) { calls.push_back("f2 " + timer_text(a)); }
void f3(uintptr_t w) { calls.push_back("f3 " + std::to_string(w)); }
void f4(const str& a, const str& b) { calls.push_back("f4 " + timer_text(a) + timer_text(b)); }
void f5(const str& a, uintptr_t w) { calls.push_back("f5 " + timer_text(a) + std::to_string(w)); }
void f6(const str& a, const str& b, const str& c) {
    calls.push_back("f6 " + timer_text(a) + timer_text(b) + timer_text(c));
}

// Runs every entry that is in the queue now, in order.
void drain(timeout_queue& q) {
    while (q.size() > 0) q.next();
}

class timer_test : public testing::Test {
protected:
    void SetUp() override { calls.clear(); }
    timeout_queue q;
};

TEST_F(timer_test, each_call_form_passes_its_arguments) {
    callback_argument(f1).invoke();
    callback_argument(f2, str("a")).invoke();
    callback_argument(f3, 42).invoke();
    callback_argument(f4, str("a"), str("b")).invoke();
    callback_argument(f5, str("a"), 7).invoke();
    callback_argument(f6, str("x"), str("y"), str("z")).invoke();
    callback_argument().invoke();  // no function: no call
    const std::vector<std::string> want = {"f1", "f2 a", "f3 42", "f4 ab", "f5 a7", "f6 xyz"};
    EXPECT_EQ(calls, want);

    str arg("before");
    callback_argument original(f2, arg);
    callback_argument copy(original);
    original = callback_argument(f2, str("after"));
    copy.invoke();
    EXPECT_EQ(calls.back(), "f2 before") << "a copy keeps the arguments it had";
}

TEST_F(timer_test, objects_are_counted) {
    int callbacks = callback_objects, timeouts = timeout_objects;
    {
        callback_argument c(f1);
        callback_argument d = c;
        timeout t;
        EXPECT_EQ(callback_objects, callbacks + 3) << "a timer holding a callback counts one";
        EXPECT_EQ(timeout_objects, timeouts + 1);
    }
    EXPECT_EQ(callback_objects, callbacks);
    EXPECT_EQ(timeout_objects, timeouts);
}

TEST_F(timer_test, due_order_with_equal_times_in_insertion_order) {
    rtimestamp base = rtimestamp::current();
    timeout a, b, c, d;
    c.callback_at(q, rtimestamp(base.value + 2000), callback_argument(f2, str("c")));
    a.callback_at(q, rtimestamp(base.value + 1000), callback_argument(f2, str("a")));
    b.callback_at(q, rtimestamp(base.value + 1000), callback_argument(f2, str("b")));
    d.callback_at(q, rtimestamp(base.value - 5000), callback_argument(f2, str("d")));
    drain(q);
    const std::vector<std::string> want = {"f2 d", "f2 a", "f2 b", "f2 c"};
    EXPECT_EQ(calls, want);
    EXPECT_FALSE(a.is_active());
}

TEST_F(timer_test, rearming_moves_and_clearing_cancels) {
    timeout t, u;
    t.callback(q, rtimestamp::from_seconds(60), callback_argument(f2, str("first")));
    t.callback(q, rtimestamp::from_ms(-5), callback_argument(f2, str("second")));
    u.callback(q, rtimestamp(), callback_argument(f2, str("cleared")));
    EXPECT_EQ(q.size(), 2);
    u.clear();
    u.clear();  // clearing an unscheduled timeout does nothing
    rtimestamp now;
    int id = 0;
    EXPECT_EQ(q.delay(now, id), 0) << "a negative delay is due at once";
    EXPECT_EQ(id, q.wait_id());
    drain(q);
    const std::vector<std::string> want = {"f2 second"};
    EXPECT_EQ(calls, want);
    EXPECT_EQ(q.delay(now, id), -1);
    EXPECT_EQ(q.wait_id(), 0);
}

// next_due runs due entries one at a time, in order, and leaves the ones
// not due yet.
TEST_F(timer_test, next_due_runs_only_what_is_due) {
    EXPECT_FALSE(q.next_due()) << "an empty queue";
    timeout later, first, second;
    later.callback(q, rtimestamp::from_seconds(60), callback_argument(f2, str("later")));
    EXPECT_FALSE(q.next_due()) << "nothing due yet";
    first.callback(q, rtimestamp(), callback_argument(f2, str("first")));
    second.callback(q, rtimestamp::from_ms(-5), callback_argument(f2, str("second")));
    EXPECT_TRUE(q.next_due());
    EXPECT_TRUE(q.next_due());
    EXPECT_FALSE(q.next_due());
    const std::vector<std::string> want = {"f2 first", "f2 second"};
    EXPECT_EQ(calls, want);
    EXPECT_TRUE(later.is_active());
    EXPECT_FALSE(first.is_active());
}

// A drainer asked for again before it ran keeps its one entry and its

// Against a time of the caller's: nothing runs before its due time, the
// entry runs at it, and the time left is counted from the given time.
TEST_F(timer_test, next_due_and_seconds_left_on_a_clock_of_the_caller) {
    const rtimestamp base(1000000000000);  // far from the steady clock's now
    timeout a, b;
    a.callback_at(q, rtimestamp(base.value + 500000000), callback_argument(f2, str("a")));
    b.callback_at(q, rtimestamp(base.value + 90000000000), callback_argument(f2, str("b")));
    EXPECT_EQ(b.seconds_left(base), 90);
    EXPECT_EQ(b.seconds_left(rtimestamp(base.value + 29600000000)), 60) << "rounded to the nearest second";
    EXPECT_FALSE(q.next_due(rtimestamp(base.value + 499000000)));
    EXPECT_TRUE(q.next_due(rtimestamp(base.value + 500000000)));
    EXPECT_FALSE(q.next_due(rtimestamp(base.value + 500000000)));
    EXPECT_EQ(calls, std::vector<std::string>{"f2 a"});
    EXPECT_EQ(a.seconds_left(base), 0) << "no longer scheduled";
}
// place; once it ran, the next ask schedules it anew.
TEST_F(timer_test, callback_now_once_keeps_a_waiting_entry) {
    timeout drainer, other;
    drainer.callback_now_once(q, callback_argument(f2, str("drain")));
    other.callback(q, rtimestamp(), callback_argument(f2, str("other")));
    drainer.callback_now_once(q, callback_argument(f2, str("drain again")));
    EXPECT_EQ(q.size(), 2);
    drain(q);
    std::vector<std::string> want = {"f2 drain", "f2 other"};
    EXPECT_EQ(calls, want);
    drainer.callback_now_once(q, callback_argument(f2, str("later")));
    EXPECT_TRUE(drainer.is_active());
    drain(q);
    want.push_back("f2 later");
    EXPECT_EQ(calls, want);
}

TEST_F(timer_test, copies_schedule_copies) {
    timeout* source = new timeout;
    source->callback(q, rtimestamp::from_seconds(30), callback_argument(f2, str("kept")));
    rtimestamp due = source->due();
    timeout copy(*source);
    delete source;
    ASSERT_TRUE(copy.is_active());
    EXPECT_EQ(copy.due().value, due.value);
    EXPECT_EQ(q.size(), 1);
    EXPECT_GE(copy.seconds_left(), 29);

    timeout idle;
    timeout idle_copy(idle);
    EXPECT_FALSE(idle_copy.is_active());
    EXPECT_EQ(idle_copy.function, nullptr);

    // Assigning an unscheduled timeout cancels the target, keeping its callback.
    timeout target;
    target.callback(q, rtimestamp::from_seconds(5), callback_argument(f2, str("target")));
    timeout unscheduled;
    target = unscheduled;
    EXPECT_FALSE(target.is_active());
    EXPECT_EQ(target.kind, 2);
    EXPECT_EQ(timer_text(target.a), "target");
    target = copy;
    EXPECT_TRUE(target.is_active());
    EXPECT_EQ(target.due().value, due.value);
    EXPECT_EQ(q.size(), 2);
    q.next();
    q.next();
    const std::vector<std::string> want = {"f2 kept", "f2 kept"};
    EXPECT_EQ(calls, want);
}

// Random scheduling, re-arming, copying, clearing and running of many
// timeouts, with many equal due times: every entry runs in the order of a
// plain model, by due time and then by when it was scheduled.
TEST_F(timer_test, many_timeouts_run_by_due_time_then_scheduling_order) {
    constexpr int count = 40;
    std::vector<timeout> timers(count);
    // The model: id -> (due, order of scheduling), for the scheduled ones.
    std::map<int, std::pair<int64_t, int>> model;
    // What each timeout's callback prints: a copy prints its source's.
    std::vector<int> label(count);
    int order = 0;
    std::mt19937 rng(7);
    rtimestamp base = rtimestamp::current();
    base += rtimestamp::from_seconds(3600);  // far off: nothing is due by itself
    auto due_of = [&](int step) { return rtimestamp(base.value + step * 1000); };
    for (int step = 0; step < 20000; step++) {
        int i = static_cast<int>(rng() % count);
        int op = static_cast<int>(rng() % 10);
        if (op < 5) {
            int when = static_cast<int>(rng() % 8);
            timers[i].callback_at(q, due_of(when), callback_argument(f2, str(i, 0)));
            model[i] = {due_of(when).value, order++};
            label[i] = i;
        } else if (op < 7) {
            timers[i].clear();
            model.erase(i);
        } else if (op == 7) {
            int j = static_cast<int>(rng() % count);
            if (i == j) continue;
            bool scheduled = timers[j].is_active();
            timers[i] = timers[j];
            if (scheduled) {
                model[i] = {model[j].first, order++};
                label[i] = label[j];
            } else {
                model.erase(i);
            }
        } else {
            ASSERT_EQ(q.size(), static_cast<int>(model.size()));
            if (model.empty()) continue;
            auto first = model.begin();
            for (auto it = model.begin(); it != model.end(); ++it)
                if (it->second < first->second) first = it;
            calls.clear();
            q.next();
            ASSERT_EQ(calls.size(), 1u);
            ASSERT_EQ(calls[0], "f2 " + std::to_string(label[first->first])) << "step " << step;
            ASSERT_FALSE(timers[first->first].is_active());
            model.erase(first);
        }
        for (const auto& [id, when] : model) {
            ASSERT_TRUE(timers[id].is_active());
            ASSERT_EQ(timers[id].due().value, when.first);
        }
    }
    for (timeout& t : timers) t.clear();
    EXPECT_EQ(q.size(), 0);
}

timeout* self_timer;
timeout_queue* self_queue;
int self_runs;
void rearm_self() {
    calls.push_back("self");
    if (++self_runs < 3) self_timer->callback(*self_queue, rtimestamp(), callback_argument(rearm_self));
}
void clear_self() {
    calls.push_back("cleared while running");
    self_timer->clear();
}

TEST_F(timer_test, a_callback_rearms_or_clears_its_own_timeout) {
    timeout t, other;
    self_timer = &t;
    self_queue = &q;
    self_runs = 0;
    t.callback(q, rtimestamp(), callback_argument(rearm_self));
    other.callback(q, rtimestamp(), callback_argument(f1));
    drain(q);
    const std::vector<std::string> want = {"self", "f1", "self", "self"};
    EXPECT_EQ(calls, want) << "a re-armed timeout runs after entries already due";

    calls.clear();
    t.callback(q, rtimestamp(), callback_argument(clear_self));
    drain(q);
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_FALSE(t.is_active());
}

TEST_F(timer_test, a_wait_that_ends_early_runs_nothing) {
    timeout later;
    later.callback(q, rtimestamp::from_ms(60000), callback_argument(f1));
    rtimestamp now;
    int id = 0;
    EXPECT_GT(q.delay_and_register(now, id, nullptr), 59000);
    q.unregister_and_run(id);
    EXPECT_TRUE(calls.empty()) << "a timer a minute ahead ran at once";
    EXPECT_TRUE(later.is_active());

    timeout due;
    due.callback(q, rtimestamp(), callback_argument(f2, str("due")));
    EXPECT_EQ(q.delay_and_register(now, id, nullptr), 0);
    q.unregister_and_run(id);
    EXPECT_EQ(calls, std::vector<std::string>{"f2 due"});
    later.clear();
}

// A poll loop's wake-up descriptor and the timers that wake it; the
// descriptor is closed at the test's end, after the timers are cleared.
class poll_loop_test : public timer_test {
protected:
    void TearDown() override {
        a.clear();
        b.clear();
        c.clear();
        if (fd >= 0) close(fd);
    }
    int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    rtimestamp now;
    int id = 0;
    timeout a, b, c;
};

// What a poll loop's eventfd counts: the number of writes it got.
uint64_t eventfd_writes(int fd) {
    uint64_t count = 0;
    return read(fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count) ? count : 0;
}

TEST_F(poll_loop_test, a_waiting_poll_loop_is_woken_once_and_held_wake_ups_once_at_the_end) {
    ASSERT_GE(fd, 0);
    EXPECT_EQ(q.delay_and_register_fd(now, id, fd), -1);
    // Each of these becomes the first entry; only the first writes.
    a.callback(q, rtimestamp::from_ms(30000), callback_argument(f1));
    b.callback(q, rtimestamp::from_ms(20000), callback_argument(f1));
    c.callback(q, rtimestamp::from_ms(10000), callback_argument(f1));
    EXPECT_EQ(eventfd_writes(fd), 1u);
    // A new wait writes again for a new first entry; an entry behind the
    // first wakes nobody.
    EXPECT_GT(q.delay_and_register_fd(now, id, fd), 9000);
    a.callback(q, rtimestamp::from_ms(40000), callback_argument(f1));
    EXPECT_EQ(eventfd_writes(fd), 0u);
    b.callback(q, rtimestamp::from_ms(5000), callback_argument(f1));
    EXPECT_EQ(eventfd_writes(fd), 1u);

    EXPECT_GT(q.delay_and_register_fd(now, id, fd), 4000);
    {
        timer_wakeups_held outer(q);
        {
            timer_wakeups_held inner(q);
            c.callback(q, rtimestamp::from_ms(2000), callback_argument(f1));
        }
        a.callback(q, rtimestamp::from_ms(1000), callback_argument(f1));
        EXPECT_EQ(eventfd_writes(fd), 0u) << "woken while the wake-ups were held";
    }
    EXPECT_EQ(eventfd_writes(fd), 1u) << "the owed wake-up at the outermost hold's end";

    // A hold that made nobody first owes nothing.
    EXPECT_GT(q.delay_and_register_fd(now, id, fd), 500);
    {
        timer_wakeups_held hold(q);
        b.callback(q, rtimestamp::from_ms(50000), callback_argument(f1));
    }
    EXPECT_EQ(eventfd_writes(fd), 0u);
    // Nor does one of a loop that no longer waits.
    q.register_wakeup_fd(-1);
    {
        timer_wakeups_held hold(q);
        b.callback(q, rtimestamp::from_ms(100), callback_argument(f1));
    }
    EXPECT_EQ(eventfd_writes(fd), 0u);
}

TEST_F(poll_loop_test, a_poll_loop_that_waits_a_bounded_time_is_woken_only_for_timers_due_before_its_wait_ends) {
    ASSERT_GE(fd, 0);
    // An empty queue: the loop waits its longest, 1 s.
    EXPECT_EQ(q.delay_and_register_fd(now, id, fd, 1000), -1);
    a.callback(q, rtimestamp::from_ms(5000), callback_argument(f1));
    {
        timer_wakeups_held hold(q);
        b.callback(q, rtimestamp::from_ms(3000), callback_argument(f1));
    }
    EXPECT_EQ(eventfd_writes(fd), 0u) << "due after the wait ends";
    c.callback(q, rtimestamp::from_ms(500), callback_argument(f1));
    EXPECT_EQ(eventfd_writes(fd), 1u) << "due before it";
    // With a first entry in 500 ms the wait ends then, below its longest.
    EXPECT_GT(q.delay_and_register_fd(now, id, fd, 1000), 400);
    a.callback(q, rtimestamp::from_ms(700), callback_argument(f1));
    EXPECT_EQ(eventfd_writes(fd), 0u);
    b.callback(q, rtimestamp::from_ms(300), callback_argument(f1));
    EXPECT_EQ(eventfd_writes(fd), 1u);
    // Without a limit every new first entry wakes it, as before.
    EXPECT_GT(q.delay_and_register_fd(now, id, fd), 200);
    c.callback(q, rtimestamp::from_ms(100), callback_argument(f1));
    EXPECT_EQ(eventfd_writes(fd), 1u);
    q.register_wakeup_fd(-1);
}

TEST_F(poll_loop_test, a_poll_loop_waiting_on_another_thread_is_woken_by_each_new_first_timer) {
    ASSERT_GE(fd, 0);
    std::atomic<int> waits{0};
    std::atomic<bool> stop{false};
    // As the SIP thread's loop does: register, wait on the descriptor,
    // clear the registration and the count, then register again.
    std::thread loop([&] {
        while (!stop) {
            rtimestamp wait_start;
            int first = 0;
            q.delay_and_register_fd(wait_start, first, fd);
            waits++;
            // Far longer than the bound below: a lost wake-up shows.
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, 20000);
            q.register_wakeup_fd(-1);
            eventfd_writes(fd);
        }
    });
    std::vector<timeout> timers(20);
    for (int i = 0; i < 20; i++) {
        int before = waits;
        // Each one due before all the others, from this thread and from a
        // hold of the held wake-ups: the loop wakes for every one.
        if (i % 2) {
            timers[static_cast<size_t>(i)].callback(q, rtimestamp::from_ms(60000 - i * 1000), callback_argument(f1));
        } else {
            timer_wakeups_held hold(q);
            timers[static_cast<size_t>(i)].callback(q, rtimestamp::from_ms(60000 - i * 1000), callback_argument(f1));
        }
        rtimestamp start = rtimestamp::current();
        while (waits == before && rtimestamp::current().ms_since(start) < 3000)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        EXPECT_GT(waits, before) << "timer " << i;
    }
    stop = true;
    a.callback(q, rtimestamp::from_ms(1000), callback_argument(f1));
    loop.join();
    for (timeout& t : timers) t.clear();
}

std::atomic<int> worker_runs{0};
semaphore worker_done;
void count_run() {
    if (++worker_runs % 50 == 0) worker_done.signal();
}

TEST_F(timer_test, worker_runs_every_timer_armed_from_other_threads) {
    mutex side;
    std::atomic<bool> stop{false};
    worker_runs = 0;
    std::thread worker([&] { run_timer_worker(q, side, &stop); });

    // Arming on an empty queue while the worker waits must wake it.
    timeout first;
    first.callback(q, rtimestamp::from_ms(5), callback_argument(f1));
    auto active = [&] {
        mutex_hold hold(side, "active", __LINE__);
        return first.is_active();
    };
    for (int i = 0; i < 200 && active(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(active());

    std::vector<timeout> timers(200);
    std::vector<std::thread> armers;
    for (int t = 0; t < 4; t++)
        armers.emplace_back([&, t] {
            for (int i = 0; i < 50; i++) {
                mutex_hold hold(side, "armer", __LINE__);
                timers[t * 50 + i].callback(q, rtimestamp::from_ms(i % 7), callback_argument(count_run));
            }
        });
    for (auto& a : armers) a.join();
    for (int i = 0; i < 4; i++) EXPECT_EQ(worker_done.wait(10000), 2) << "batch " << i;
    EXPECT_EQ(worker_runs, 200) << "every timer ran once";
    stop = true;
    worker.join();
    EXPECT_EQ(calls.size(), 1u);
}

}  // namespace
