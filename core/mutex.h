// The program's locks: the recursive `mutex` with its diagnostics (owner,
// history ring, timed first attempt, reports appended to "mutex.txt") and
// its hand-over to a waiting thread, and the counting `semaphore` whose
// condition variables live in one table.
// Every mutex is a static object that is constant-initialised, so a lock can
// be used from any static initialiser; this file allocates nothing itself.
#pragma once

#include <pthread.h>

#include <atomic>

// True from process start until the worker threads start; while it is set
// every mutex operation returns at once (only one thread runs then).
extern std::atomic<bool> single_thread_mode;

class mutex {
public:
    static constexpr int history_size = 16;

    // How long the first, timed attempt of a lock with diagnostics waits (ms).
    static int wait_duration;

    pthread_mutex_t m = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
    // The diagnostics below are read by other threads too (ownership checks,
    // reports); mutex.cpp accesses them atomically.
    pthread_t owner = 0;         // holder while diagnostics are on, else 0
    const char* name = nullptr;  // only the two side locks are named
    const char* history_caller[history_size] = {};
    int history_line[history_size] = {};
    int history_depth[history_size] = {};  // nesting depth after the operation
    unsigned entry_count = 0;              // valid history entries, 0..16
    unsigned next_index = 0;               // slot the next operation writes
    int debug = 1;                         // diagnostics on by default
    // Threads blocked in lock() now, and a count of every hold taken: what
    // give_way needs to hand the lock to a waiter and see it taken.
    unsigned waiters = 0;
    unsigned takes = 0;  // written by the holder only
    int hold_depth = 0;  // the holder's nesting depth; used under the lock only

    constexpr mutex() = default;
    ~mutex();
    mutex(const mutex&) = delete;
    mutex& operator=(const mutex&) = delete;

    void set_name(const char* n) { name = n; }
    void set_debug(bool on) { debug = on ? 1 : 0; }

    // One level of the lock; callers pass their own function name and line.
    void lock(const char* caller, int line);
    void unlock(const char* caller, int line);

    // For a long job under the lock: when another thread waits for it,
    // releases the lock until some other thread has taken it, and takes it
    // again. True when it was released, so that what the job read before
    // may have changed; false at once when no thread waits or the caller
    // holds the lock more than once.
    bool give_way(const char* caller, int line);

    // Assertions: report "Must own" / "Must not own" when they fail. The
    // first is checked here, without a call: the table store makes it at
    // every cell access (some 800 an answered call).
    void must_own(const char* caller, int) {
        if (!debug || single_thread_mode.load(std::memory_order_relaxed)) return;
        if (!pthread_equal(__atomic_load_n(&owner, __ATOMIC_RELAXED), pthread_self())) report("Must own", caller);
    }
    void must_not_own(const char* caller, int line);

    // Appends a report with the history to "mutex.txt" in the working
    // directory; caller may be null.
    void report(const char* message, const char* caller) const;

private:
    int newest_depth() const;
    void record(const char* caller, int line, int depth);
};

// A mutex that is never destroyed, for locks that objects with static
// storage still take in their destructors at exit (strings, timers).
union immortal_mutex {
    mutex value;
    constexpr immortal_mutex() : value() {}
    ~immortal_mutex() {}
};

// Holds a mutex for a scope: `mutex_hold hold(ctrl_run_mutex, "f", __LINE__);`
class mutex_hold {
public:
    mutex_hold(mutex& mx, const char* caller, int line) : mx_(mx), caller_(caller), line_(line) {
        mx_.lock(caller_, line_);
    }
    ~mutex_hold() { mx_.unlock(caller_, line_); }
    mutex_hold(const mutex_hold&) = delete;
    mutex_hold& operator=(const mutex_hold&) = delete;

private:
    mutex& mx_;
    const char* caller_;
    int line_;
};

// A counting wake-up signal. The id names its table entry (0: none yet), so
// another thread can signal it knowing only the id.
struct semaphore_entry;

class semaphore {
public:
    int id = 0;
    // The entry of the id, found once: waits and signals of one semaphore
    // take its own lock, not the table's.
    semaphore_entry* entry = nullptr;

    semaphore() = default;
    ~semaphore();
    // A copy gets a semaphore of its own: an id belongs to one object.
    semaphore(const semaphore&) : id(0), entry(nullptr) {}
    semaphore& operator=(const semaphore&) { return *this; }

    // Returns 2 when a signal was consumed, 1 on time-out, 0 on failure.
    // ms is taken as an unsigned count, so -1 waits about 49.7 days.
    int wait(int ms);
    // Without a limit: 2 when a signal was consumed, 0 on failure.
    int wait();
    void signal();
    int get_id();

    // Signals the semaphore with that id if it still exists; never creates one.
    static void signal_id(int id);
};
