// The scheduler of the program: a `timeout` is a callback that can be put on
// a `timeout_queue` at a due time; each of the three queues is drained by one
// worker thread that runs due callbacks under its side's lock. Callbacks run
// without the timer mutex, after their timeout became unscheduled, so they
// may re-arm, clear or destroy it.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/callback.h"
#include "core/clock.h"
#include "core/mutex.h"

class timeout;

class timeout_queue {
public:
    // One scheduling of a timeout: due first, and among equal due times the
    // one scheduled first. sequence identifies the scheduling (wait_id).
    struct slot {
        rtimestamp due;
        uint64_t order;
        timeout* owner;
        int sequence;
    };

    // A binary heap by (due, order): the first entry is at the front, and
    // scheduling or clearing a timeout touches a few slots of one array
    // instead of walking a tree of every scheduled timeout.
    std::vector<slot> heap;
    semaphore* wakeup = nullptr;  // the waiting worker's semaphore
    int wakeup_fd = -1;           // or the eventfd of a waiting poll loop
    // The eventfd was written since the loop registered it: the loop wakes
    // already, and a second write would only cost a system call.
    bool wakeup_fd_written = false;
    // When the waiting poll loop looks at the queue again by itself (unset:
    // not before it is woken). A first entry due no earlier needs no write.
    rtimestamp wakeup_fd_deadline;
    // Wake-ups held (timer_wakeups_held) and one owed for when they end.
    int wakeups_held = 0;
    bool wakeup_owed = false;

    timeout_queue() = default;
    timeout_queue(const timeout_queue&) = delete;
    timeout_queue& operator=(const timeout_queue&) = delete;

    // Timer mutex held: puts the timeout after the entries with the same
    // due time and wakes the worker when it became the first.
    void insert(timeout* owner, const rtimestamp& due, int sequence);
    // Timer mutex held: takes the entry at that place of the heap off.
    void erase(int index);
    // Timer mutex held: gives the entry at that place the new due time and
    // sequence, after the entries with the same due time, as an erase and
    // an insert would, with one walk of the heap instead of two.
    void reschedule(int index, const rtimestamp& due, int sequence);
    void trigger_wakeup_nolock();
    void register_wakeup(semaphore* s);
    void register_wakeup();
    // Sets now; -1 when empty, else the first entry's number in id and the
    // milliseconds until it is due (0 when due or overdue).
    int delay(rtimestamp& now, int& id);
    // The same, registering the worker's semaphore under the same hold of the
    // timer mutex, so no insertion after the delay was read can go unnoticed.
    int delay_and_register(rtimestamp& now, int& id, semaphore* s);
    // The same for a poll loop: an insertion that becomes the first entry
    // writes to the eventfd until the loop clears it with -1. The write may
    // come just after the timer mutex is let go, so the descriptor stays
    // open as long as the queue may be scheduled on. A loop that waits at
    // most longest_ms (negative: no limit) is not woken for an entry due
    // after that wait ends.
    int delay_and_register_fd(rtimestamp& now, int& id, int fd, int longest_ms = -1);
    void register_wakeup_fd(int fd);
    int wait_id();
    // Runs the first entry, if any.
    void next();
    // A worker's turn after its wait: takes its semaphore off and, when the
    // first entry is still the scheduling it waited for (id) and is due,
    // runs it. One
    // hold of the timer mutex instead of the three of register_wakeup,
    // wait_id and next.
    void unregister_and_run(int id);
    // Runs the first entry if it is due (delay would give 0); false when
    // there is none or it is not due yet. One hold of the timer mutex
    // instead of the two of delay and next.
    bool next_due();
    // The same against a time the caller gives: for tests that run a queue
    // on a clock of their own instead of a worker.
    bool next_due(const rtimestamp& now);
    int size();

private:
    uint64_t next_order = 0;

    int delay_nolock(rtimestamp& now, int& id);

    static bool before(const slot& a, const slot& b) { return a.due < b.due || (a.due == b.due && a.order < b.order); }
    // Stores the slot at the index and tells its timeout where it is.
    void place(int index, const slot& s);
    void sift_up(int index);
    void sift_down(int index);
    // Timer mutex held once, entries not empty: takes the first entry off,
    // lets go of the mutex and runs the entry's callback.
    void run_first_and_unlock(const char* caller);
    // Timer mutex held once: runs the first entry if it is due at now, and
    // lets go of the mutex either way.
    bool run_first_if_due_and_unlock(const rtimestamp& now, const char* caller);
};

// While held, the queue's worker is not woken for the timeouts that become
// its first: it is woken once, if at all, when the outermost hold ends. For
// a thread that schedules on the SIP thread's queue while it holds the lock
// that queue's worker runs under: woken at once, the worker would only wait
// for that lock.
class timer_wakeups_held {
public:
    explicit timer_wakeups_held(timeout_queue& queue);
    ~timer_wakeups_held();
    timer_wakeups_held(const timer_wakeups_held&) = delete;
    timer_wakeups_held& operator=(const timer_wakeups_held&) = delete;

private:
    timeout_queue& queue_;
};

class timeout : public callback_argument {
public:
    timeout_queue* queue = nullptr;  // null when not scheduled
    int slot = -1;                   // place in queue->heap while scheduled

    timeout();
    // Copying a scheduled timeout schedules the copy at the same due time
    // with the same callback; a copy of an unscheduled one is unscheduled and
    // has an empty callback.
    timeout(const timeout& source);
    timeout& operator=(const timeout& source);
    ~timeout();

    // Schedules at now + delay (at once for a delay of 0 or less), replacing
    // any earlier schedule.
    void callback(timeout_queue& q, const rtimestamp& delay, const callback_argument& cb);
    // Schedules at an absolute time of the steady clock.
    void callback_at(timeout_queue& q, const rtimestamp& due, const callback_argument& cb);
    // Due now, unless it is already waiting on q: a drainer posted to many
    // times before it runs keeps its place instead of being moved back.
    void callback_now_once(timeout_queue& q, const callback_argument& cb);
    void clear();
    void clear_nolock();
    // Read without the timer mutex: a snapshot, exact for the thread that
    // schedules the timeout.
    bool is_active() const { return __atomic_load_n(&queue, __ATOMIC_ACQUIRE) != nullptr; }
    int seconds_left();
    // The same from a time the caller gives (a clock other than the steady one).
    int seconds_left(const rtimestamp& now);
    // Timer mutex held: when it runs, while scheduled; unset otherwise.
    rtimestamp due() const { return queue ? queue->heap[static_cast<size_t>(slot)].due : rtimestamp(); }

private:
    void schedule(timeout_queue& q, const rtimestamp& due, const callback_argument& cb);
    // Timer mutex held: schedules it for that time, in place when it is in
    // that queue already, else cleared first.
    void schedule_again(timeout_queue& q, const rtimestamp& due, const callback_argument& cb);
};

extern mutex& timer_mutex;
extern std::atomic<int> timeout_objects;
extern timeout_queue& sip_thread_queue;
extern timeout_queue& rtp_thread_queue;
extern timeout_queue& http_thread_queue;

// The worker loop of the control thread (and of tests): holds side_lock
// except while it waits for the first entry's due time, and runs due
// entries one at a time. Returns only when *stop becomes true (tests); the
// server passes null and the loop runs for the life of the process.
void run_timer_worker(timeout_queue& queue, mutex& side_lock, const std::atomic<bool>* stop);
