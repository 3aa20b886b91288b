// Timeouts, the three timer queues and the worker loop that drains them.
// Lock order: a side lock, then timer_mutex, then the semaphore table.
#include "core/timer.h"

#include <unistd.h>

#include <cstdint>

// Immortal: timeouts with static storage clear themselves at exit.
constinit immortal_mutex timer_mutex_storage;
mutex& timer_mutex = timer_mutex_storage.value;
std::atomic<int> timeout_objects{0};
// Never destroyed, for the same reason as the timer mutex.
timeout_queue& sip_thread_queue = *new timeout_queue;
timeout_queue& rtp_thread_queue = *new timeout_queue;
timeout_queue& http_thread_queue = *new timeout_queue;

namespace {
int sequence_counter = 1;  // under timer_mutex
}

// ---- timeout_queue ------------------------------------------------------

timeout_queue::entry_map::iterator timeout_queue::insert(const rtimestamp& due, const timeout_entry& e) {
    timer_mutex.must_own("insert", __LINE__);
    // A multimap inserts after the existing entries with an equal key.
    auto it = entries.insert(entry_map::value_type(due, e));
    if (it == entries.begin()) trigger_wakeup_nolock();
    return it;
}

void timeout_queue::trigger_wakeup_nolock() {
    if (wakeup) wakeup->signal();
    if (wakeup_fd >= 0) {
        uint64_t one = 1;
        // A full counter already wakes the loop, so a short write loses nothing.
        if (write(wakeup_fd, &one, sizeof one) < 0) return;
    }
}

void timeout_queue::register_wakeup_fd(int fd) {
    mutex_hold hold(timer_mutex, "register_wakeup_fd", __LINE__);
    wakeup_fd = fd;
}

int timeout_queue::delay_and_register_fd(rtimestamp& now, int& id, int fd) {
    mutex_hold hold(timer_mutex, "delay", __LINE__);
    wakeup_fd = fd;
    return delay(now, id);
}

void timeout_queue::register_wakeup(semaphore* s) {
    mutex_hold hold(timer_mutex, "register_wakeup", __LINE__);
    wakeup = s;
}

void timeout_queue::register_wakeup() { register_wakeup(nullptr); }

int timeout_queue::delay(rtimestamp& now, int& id) {
    mutex_hold hold(timer_mutex, "delay", __LINE__);
    now.now();
    if (entries.empty()) return -1;
    auto first = entries.begin();
    id = first->second.sequence;
    int ms = first->first.ms_since(now);
    return ms > 0 ? ms : 0;
}

int timeout_queue::delay_and_register(rtimestamp& now, int& id, semaphore* s) {
    mutex_hold hold(timer_mutex, "delay", __LINE__);
    wakeup = s;
    return delay(now, id);
}

int timeout_queue::wait_id() {
    mutex_hold hold(timer_mutex, "wait_id", __LINE__);
    return entries.empty() ? 0 : entries.begin()->second.sequence;
}

void timeout_queue::next() {
    timer_mutex.lock("next", __LINE__);
    if (entries.empty()) {
        timer_mutex.unlock("next", __LINE__);
        return;
    }
    run_first_and_unlock("next");
}

bool timeout_queue::next_due() {
    timer_mutex.lock("next_due", __LINE__);
    rtimestamp now;
    now.now();
    if (entries.empty() || entries.begin()->first.ms_since(now) > 0) {
        timer_mutex.unlock("next_due", __LINE__);
        return false;
    }
    run_first_and_unlock("next_due");
    return true;
}

void timeout_queue::run_first_and_unlock(const char* caller) {
    auto first = entries.begin();
    timeout* owner = first->second.owner;
    callback_argument run(*owner);
    owner->queue = nullptr;
    entries.erase(first);
    timer_mutex.unlock(caller, __LINE__);
    run.invoke();
}

int timeout_queue::size() {
    mutex_hold hold(timer_mutex, "size", __LINE__);
    return static_cast<int>(entries.size());
}

// ---- timeout ------------------------------------------------------------

timeout::timeout() { timeout_objects++; }

timeout::timeout(const timeout& source) : callback_argument() {
    timeout_objects++;
    mutex_hold hold(timer_mutex, "timeout", __LINE__);
    if (source.queue) schedule(*source.queue, source.entry->first, source);
}

timeout& timeout::operator=(const timeout& source) {
    if (this == &source) return *this;
    mutex_hold hold(timer_mutex, "operator=", __LINE__);
    clear_nolock();
    if (source.queue) schedule(*source.queue, source.entry->first, source);
    return *this;
}

timeout::~timeout() {
    clear();
    timeout_objects--;
}

void timeout::schedule(timeout_queue& q, const rtimestamp& due, const callback_argument& cb) {
    timeout_entry e{this, sequence_counter++};
    queue = &q;
    entry = q.insert(due, e);
    callback_argument::operator=(cb);
}

void timeout::callback(timeout_queue& q, const rtimestamp& delay, const callback_argument& cb) {
    mutex_hold hold(timer_mutex, "callback", __LINE__);
    clear_nolock();
    rtimestamp due = rtimestamp::current();
    if (delay.value > 0) due += delay;
    schedule(q, due, cb);
}

void timeout::callback_at(timeout_queue& q, const rtimestamp& due, const callback_argument& cb) {
    mutex_hold hold(timer_mutex, "callback", __LINE__);
    clear_nolock();
    schedule(q, due, cb);
}

void timeout::callback_now_once(timeout_queue& q, const callback_argument& cb) {
    mutex_hold hold(timer_mutex, "callback_now_once", __LINE__);
    if (queue == &q) return;
    clear_nolock();
    schedule(q, rtimestamp::current(), cb);
}

void timeout::clear() {
    mutex_hold hold(timer_mutex, "clear", __LINE__);
    clear_nolock();
}

void timeout::clear_nolock() {
    timer_mutex.must_own("clear_nolock", __LINE__);
    if (!queue) return;
    queue->entries.erase(entry);
    queue = nullptr;
}

int timeout::seconds_left() {
    mutex_hold hold(timer_mutex, "seconds_left", __LINE__);
    if (!queue) return 0;
    return (entry->first.ms_since(rtimestamp::current()) + 500) / 1000;
}

// ---- worker loop --------------------------------------------------------

void run_timer_worker(timeout_queue& queue, mutex& side_lock, const std::atomic<bool>* stop) {
    semaphore wake;
    side_lock.lock("run_timer_worker", __LINE__);
    while (!stop || !stop->load()) {
        rtimestamp now;
        int id = 0;
        int ms = queue.delay_and_register(now, id, &wake);
        int result = 1;
        if (ms != 0) {
            side_lock.unlock("run_timer_worker", __LINE__);
            // Tests stop the loop; bound the wait so they see the flag.
            result = wake.wait(stop && (ms < 0 || ms > 100) ? 100 : ms);
            if (stop && result == 1 && (ms < 0 || ms > 100)) result = 0;
            side_lock.lock("run_timer_worker", __LINE__);
        }
        queue.register_wakeup();
        if (result == 1 && queue.wait_id() == id) queue.next();
    }
    side_lock.unlock("run_timer_worker", __LINE__);
}
