// Timeouts, the three timer queues and the worker loop that drains them.
// Lock order: a side lock, then timer_mutex, then the semaphore table.
#include "core/timer.h"
#include "core/indexed_heap.h"

#include <unistd.h>

#include <cstdint>
#include <utility>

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

// The poll loop's eventfd that a wake-up owes, written once the thread lets
// the timer mutex go. Written under it, the loop's thread (which shares a
// processor with the threads that schedule on its queue) ran at once, only
// to wait for the mutex its first step takes: two more switches and two
// more futex calls each time.
thread_local int owed_wake_fd = -1;
thread_local int timer_holds = 0;  // this thread's timer_hold scopes open

void write_wake_fd(int fd) {
    uint64_t one = 1;
    // A full counter already wakes the loop, so a short write loses nothing.
    if (write(fd, &one, sizeof one) < 0) return;
}

// Holds the timer mutex for a scope that may wake a poll loop: the write
// its wake-up owes follows the outermost one's release.
class timer_hold {
public:
    timer_hold(const char* caller, int line) : caller_(caller), line_(line) {
        timer_mutex.lock(caller_, line_);
        timer_holds++;
    }
    ~timer_hold() {
        int fd = -1;
        if (--timer_holds == 0) std::swap(fd, owed_wake_fd);
        timer_mutex.unlock(caller_, line_);
        if (fd >= 0) write_wake_fd(fd);
    }
    timer_hold(const timer_hold&) = delete;
    timer_hold& operator=(const timer_hold&) = delete;

private:
    const char* caller_;
    int line_;
};

// Stores where the timeout is scheduled. Written under timer_mutex, read
// by is_active without it.
void set_queue(timeout& t, timeout_queue* q) { __atomic_store_n(&t.queue, q, __ATOMIC_RELEASE); }

}  // namespace

// ---- timeout_queue ------------------------------------------------------

void timeout_queue::place(int index, const slot& s) {
    heap[static_cast<size_t>(index)] = s;
    s.owner->slot = index;
}

void timeout_queue::sift_up(int index) {
    heap_sift_up(heap, index, before, [this](int i, const slot& s) { place(i, s); });
}

void timeout_queue::sift_down(int index) {
    heap_sift_down(heap, index, before, [this](int i, const slot& s) { place(i, s); });
}

void timeout_queue::insert(timeout* owner, const rtimestamp& due, int sequence) {
    timer_mutex.must_own("insert", __LINE__);
    heap.push_back(slot{due, next_order++, owner, sequence});
    sift_up(static_cast<int>(heap.size()) - 1);
    if (owner->slot == 0) trigger_wakeup_nolock();
}

void timeout_queue::erase(int index) {
    timer_mutex.must_own("erase", __LINE__);
    if (index < 0 || index >= static_cast<int>(heap.size())) return;
    heap[static_cast<size_t>(index)].owner->slot = -1;
    heap_erase(heap, index, before, [this](int i, const slot& s) { place(i, s); });
}

void timeout_queue::reschedule(int index, const rtimestamp& due, int sequence) {
    timer_mutex.must_own("reschedule", __LINE__);
    slot& s = heap[static_cast<size_t>(index)];
    s.due = due;
    s.order = next_order++;
    s.sequence = sequence;
    timeout* owner = s.owner;
    // The newest order puts it after its equals: later than before unless
    // its due time moved ahead.
    heap_resift(heap, index, before, [this](int i, const slot& s) { place(i, s); });
    if (owner->slot == 0) trigger_wakeup_nolock();
}

void timeout_queue::trigger_wakeup_nolock() {
    if (wakeups_held > 0) {
        wakeup_owed = true;
        return;
    }
    if (wakeup) wakeup->signal();
    if (wakeup_fd < 0 || wakeup_fd_written) return;
    if (wakeup_fd_deadline.is_set() && !heap.empty() && !(heap.front().due < wakeup_fd_deadline)) return;
    wakeup_fd_written = true;
    // Outside a timer_hold, or owing another loop's already, at once.
    if (timer_holds == 0 || (owed_wake_fd >= 0 && owed_wake_fd != wakeup_fd)) {
        write_wake_fd(wakeup_fd);
        return;
    }
    owed_wake_fd = wakeup_fd;
}

void timeout_queue::register_wakeup_fd(int fd) {
    mutex_hold hold(timer_mutex, "register_wakeup_fd", __LINE__);
    wakeup_fd = fd;
    wakeup_fd_written = false;
    wakeup_fd_deadline = rtimestamp();
}

int timeout_queue::delay_and_register_fd(rtimestamp& now, int& id, int fd, int longest_ms) {
    mutex_hold hold(timer_mutex, "delay", __LINE__);
    wakeup_fd = fd;
    wakeup_fd_written = false;
    int ms = delay_nolock(now, id);
    wakeup_fd_deadline = rtimestamp();
    if (longest_ms >= 0) {
        wakeup_fd_deadline = now;
        wakeup_fd_deadline += rtimestamp::from_ms(ms >= 0 && ms < longest_ms ? ms : longest_ms);
    }
    return ms;
}

timer_wakeups_held::timer_wakeups_held(timeout_queue& queue) : queue_(queue) {
    mutex_hold hold(timer_mutex, "timer_wakeups_held", __LINE__);
    queue_.wakeups_held++;
}

timer_wakeups_held::~timer_wakeups_held() {
    timer_hold hold("~timer_wakeups_held", __LINE__);
    if (--queue_.wakeups_held > 0 || !queue_.wakeup_owed) return;
    queue_.wakeup_owed = false;
    queue_.trigger_wakeup_nolock();
}

void timeout_queue::register_wakeup(semaphore* s) {
    mutex_hold hold(timer_mutex, "register_wakeup", __LINE__);
    wakeup = s;
}

void timeout_queue::register_wakeup() { register_wakeup(nullptr); }

int timeout_queue::delay(rtimestamp& now, int& id) {
    mutex_hold hold(timer_mutex, "delay", __LINE__);
    return delay_nolock(now, id);
}

int timeout_queue::delay_nolock(rtimestamp& now, int& id) {
    now.now();
    if (heap.empty()) return -1;
    const slot& first = heap.front();
    id = first.sequence;
    int ms = first.due.ms_since(now);
    return ms > 0 ? ms : 0;
}

int timeout_queue::delay_and_register(rtimestamp& now, int& id, semaphore* s) {
    mutex_hold hold(timer_mutex, "delay", __LINE__);
    wakeup = s;
    return delay_nolock(now, id);
}

int timeout_queue::wait_id() {
    mutex_hold hold(timer_mutex, "wait_id", __LINE__);
    return heap.empty() ? 0 : heap.front().sequence;
}

void timeout_queue::next() {
    timer_mutex.lock("next", __LINE__);
    if (heap.empty()) {
        timer_mutex.unlock("next", __LINE__);
        return;
    }
    run_first_and_unlock("next");
}

void timeout_queue::unregister_and_run(int id) {
    timer_mutex.lock("unregister_and_run", __LINE__);
    wakeup = nullptr;
    if (heap.empty() || heap.front().sequence != id) {
        timer_mutex.unlock("unregister_and_run", __LINE__);
        return;
    }
    // A wait can end before its time (a clock set forward, a wait rounded
    // short): the first entry runs only once it is due, else the caller
    // simply waits again.
    rtimestamp now;
    now.now();
    run_first_if_due_and_unlock(now, "unregister_and_run");
}

bool timeout_queue::next_due() {
    timer_mutex.lock("next_due", __LINE__);
    rtimestamp now;
    now.now();
    return run_first_if_due_and_unlock(now, "next_due");
}

bool timeout_queue::next_due(const rtimestamp& now) {
    timer_mutex.lock("next_due", __LINE__);
    return run_first_if_due_and_unlock(now, "next_due");
}

bool timeout_queue::run_first_if_due_and_unlock(const rtimestamp& now, const char* caller) {
    if (heap.empty() || heap.front().due.ms_since(now) > 0) {
        timer_mutex.unlock(caller, __LINE__);
        return false;
    }
    run_first_and_unlock(caller);
    return true;
}

void timeout_queue::run_first_and_unlock(const char* caller) {
    timeout* owner = heap.front().owner;
    callback_argument run(*owner);
    set_queue(*owner, nullptr);
    erase(0);
    timer_mutex.unlock(caller, __LINE__);
    run.invoke();
}

int timeout_queue::size() {
    mutex_hold hold(timer_mutex, "size", __LINE__);
    return static_cast<int>(heap.size());
}

// ---- timeout ------------------------------------------------------------

timeout::timeout() { timeout_objects++; }

timeout::timeout(const timeout& source) : callback_argument() {
    timeout_objects++;
    // An unscheduled source is only ever scheduled by its owner, the
    // caller: copying it needs no lock.
    if (!source.is_active()) return;
    timer_hold hold("timeout", __LINE__);
    if (source.queue) schedule(*source.queue, source.due(), source);
}

timeout& timeout::operator=(const timeout& source) {
    if (this == &source) return *this;
    if (!is_active() && !source.is_active()) return *this;
    timer_hold hold("operator=", __LINE__);
    clear_nolock();
    if (source.queue) schedule(*source.queue, source.due(), source);
    return *this;
}

timeout::~timeout() {
    clear();
    timeout_objects--;
}

void timeout::schedule(timeout_queue& q, const rtimestamp& when, const callback_argument& cb) {
    set_queue(*this, &q);
    q.insert(this, when, sequence_counter++);
    callback_argument::operator=(cb);
}

void timeout::schedule_again(timeout_queue& q, const rtimestamp& when, const callback_argument& cb) {
    // Scheduled in that queue already (a registration's expiry, restarted
    // by each answer): moved in place.
    if (queue == &q && slot >= 0) {
        q.reschedule(slot, when, sequence_counter++);
        callback_argument::operator=(cb);
        return;
    }
    clear_nolock();
    schedule(q, when, cb);
}

void timeout::callback(timeout_queue& q, const rtimestamp& delay, const callback_argument& cb) {
    timer_hold hold("callback", __LINE__);
    rtimestamp due = rtimestamp::current();
    if (delay.value > 0) due += delay;
    schedule_again(q, due, cb);
}

void timeout::callback_at(timeout_queue& q, const rtimestamp& due, const callback_argument& cb) {
    timer_hold hold("callback", __LINE__);
    schedule_again(q, due, cb);
}

void timeout::callback_now_once(timeout_queue& q, const callback_argument& cb) {
    timer_hold hold("callback_now_once", __LINE__);
    if (queue == &q) return;
    clear_nolock();
    schedule(q, rtimestamp::current(), cb);
}

void timeout::clear() {
    // Most timeouts are cleared or dropped unscheduled (those of every sent
    // packet): that takes no lock. One being scheduled meanwhile by another
    // thread is then simply cleared before it was scheduled.
    if (!is_active()) return;
    mutex_hold hold(timer_mutex, "clear", __LINE__);
    clear_nolock();
}

void timeout::clear_nolock() {
    timer_mutex.must_own("clear_nolock", __LINE__);
    if (!queue) return;
    queue->erase(slot);
    set_queue(*this, nullptr);
}

int timeout::seconds_left() {
    mutex_hold hold(timer_mutex, "seconds_left", __LINE__);
    if (!queue) return 0;
    return (due().ms_since(rtimestamp::current()) + 500) / 1000;
}

int timeout::seconds_left(const rtimestamp& now) {
    mutex_hold hold(timer_mutex, "seconds_left", __LINE__);
    if (!queue) return 0;
    return (due().ms_since(now) + 500) / 1000;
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
        if (result == 1)
            queue.unregister_and_run(id);
        else
            queue.register_wakeup();
    }
    side_lock.unlock("run_timer_worker", __LINE__);
}
