// Recursive mutex with diagnostics and the counting semaphore.
// Reports go to "mutex.txt" through stdio only: this file must not use
// `str` or operator new, because the string pool itself locks a `mutex`.
#include "core/mutex.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>

#ifdef __SANITIZE_THREAD__
#include <sanitizer/tsan_interface.h>
#endif

std::atomic<bool> single_thread_mode{true};
int mutex::wait_duration = 15000;

namespace {

timespec monotonic_deadline(unsigned long long ms) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    unsigned long long ns = static_cast<unsigned long long>(ts.tv_nsec) + (ms % 1000) * 1000000ULL;
    ts.tv_sec += static_cast<time_t>(ms / 1000 + ns / 1000000000ULL);
    ts.tv_nsec = static_cast<long>(ns % 1000000000ULL);
    return ts;
}

bool in_single_thread_mode() { return single_thread_mode.load(std::memory_order_relaxed); }

// pthread_mutex_clocklock with a monotonic deadline. The thread sanitizer's
// runtime has no interceptor for it, so in that build the attempt is
// announced to it as the interceptor of pthread_mutex_timedlock would: as a
// try-lock that took the lock or failed. Unannounced, every hold of a lock
// with diagnostics would be invisible to it.
int timed_lock(pthread_mutex_t* m, const timespec& deadline) {
#ifdef __SANITIZE_THREAD__
    __tsan_mutex_pre_lock(m, __tsan_mutex_try_lock);
    int rc = pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &deadline);
    __tsan_mutex_post_lock(m, __tsan_mutex_try_lock | (rc != 0 ? __tsan_mutex_try_lock_failed : 0), 0);
    return rc;
#else
    return pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &deadline);
#endif
}

// The diagnostic fields are written by the holder (or by a wrong unlock)
// and read by any thread: the ownership checks and the report of a lock
// that timed out read them while another thread holds the lock. They are
// therefore accessed with relaxed atomic operations; a report is then a
// snapshot that may mix neighbouring operations, but never a torn value.
// The ownership checks stay exact: only a thread itself stores its own id
// as the owner, so it reads its own id there exactly while it holds the lock.
template <typename T>
T load_field(const T& field) {
    return __atomic_load_n(&field, __ATOMIC_RELAXED);
}
template <typename T>
void store_field(T& field, T value) {
    __atomic_store_n(&field, value, __ATOMIC_RELAXED);
}

}  // namespace

mutex::~mutex() {
    if (debug && newest_depth() > 0) report("Destructor called when mutex still locked", nullptr);
    pthread_mutex_destroy(&m);
}

int mutex::newest_depth() const {
    if (load_field(entry_count) == 0) return 0;
    return load_field(history_depth[(load_field(next_index) + history_size - 1) % history_size]);
}

void mutex::record(const char* caller, int line, int depth) {
    unsigned slot = load_field(next_index);
    store_field(history_caller[slot], caller);
    store_field(history_line[slot], line);
    store_field(history_depth[slot], depth);
    unsigned entries = load_field(entry_count);
    if (entries < history_size) store_field(entry_count, entries + 1);
    store_field(next_index, (slot + 1) % history_size);
}

void mutex::lock(const char* caller, int line) {
    if (in_single_thread_mode()) return;
    // A free lock is taken at once; only a held one costs reading the
    // clock. The deadline is measured on the monotonic clock so that a step
    // of the wall clock neither shortens nor stretches the first attempt.
    if (pthread_mutex_trylock(&m) != 0) {
        __atomic_add_fetch(&waiters, 1, __ATOMIC_RELAXED);
        if (!debug) {
            pthread_mutex_lock(&m);
        } else if (timed_lock(&m, monotonic_deadline(static_cast<unsigned>(wait_duration))) != 0) {
            report("Locking the mutex timed out", caller);
            pthread_mutex_lock(&m);
        }
        __atomic_sub_fetch(&waiters, 1, __ATOMIC_RELAXED);
    }
    // Only the holder writes the count, so a plain store serves: no locked
    // addition on every lock taken.
    store_field(takes, load_field(takes) + 1);
    hold_depth++;
    if (!debug) return;
    store_field(owner, pthread_self());
    record(caller, line, load_field(entry_count) ? newest_depth() + 1 : 1);
}

void mutex::unlock(const char* caller, int line) {
    if (in_single_thread_mode()) return;
    if (debug) {
        bool recorded = load_field(entry_count) != 0;
        if (!recorded) report("Unlocking without previous locking", caller);
        int depth = recorded ? newest_depth() - 1 : 0;
        record(caller, line, depth);
        if (depth == 0) store_field(owner, pthread_t(0));
    }
    if (hold_depth > 0) hold_depth--;
    if (pthread_mutex_unlock(&m) != 0 && debug) report("Unlocking the mutex failed", caller);
}

bool mutex::give_way(const char* caller, int line) {
    if (in_single_thread_mode() || hold_depth != 1 || load_field(waiters) == 0) return false;
    unsigned seen = load_field(takes);
    unlock(caller, line);
    // The woken waiter needs a moment to run; without this wait the caller
    // would take the lock straight back and the waiter sleep on. Once the
    // lock is free, some thread takes it: the wait ends.
    for (int round = 0; load_field(takes) == seen; round++) {
        if (round < 100) {
            sched_yield();
        } else {
            timespec pause{0, 50000};
            nanosleep(&pause, nullptr);
        }
    }
    lock(caller, line);
    return true;
}

void mutex::must_not_own(const char* caller, int) {
    if (!debug || in_single_thread_mode()) return;
    if (pthread_equal(load_field(owner), pthread_self())) report("Must not own", caller);
}

void mutex::report(const char* message, const char* caller) const {
    FILE* f = std::fopen("mutex.txt", "a");
    if (!f) return;
    if (caller)
        std::fprintf(f, "%s: %s\r\n", message, caller);
    else
        std::fprintf(f, "Alert: %s\r\n", message);
    if (name) std::fprintf(f, "Name: %s\r\n", name);
    unsigned entries = load_field(entry_count);
    unsigned newest = load_field(next_index) + history_size - 1;
    for (unsigned i = 0; i < entries; i++) {
        unsigned slot = (newest - i) % history_size;
        const char* who = load_field(history_caller[slot]);
        std::fprintf(f, "  [%d] %s:%d\r\n", load_field(history_depth[slot]), who ? who : "",
                     load_field(history_line[slot]));
    }
    std::fclose(f);
}

// ---- semaphore ----------------------------------------------------------

// One word holds the signals not yet taken (its low half, the futex word)
// and the threads that sleep or are about to (its high half). A signal is
// one atomic addition and costs a system call only when a thread sleeps; a
// waiter woken takes its signal without a lock (a condition variable's
// lock, taken back after every wake-up, cost the waiter a second system
// call to let it go). After its addition a signaller touches the word no
// more: the waiter may take the signal and destroy the semaphore at once,
// and a wake-up call for an address that is gone wakes nobody.
struct semaphore_entry {
    std::atomic<uint64_t> word{0};
};

namespace {

pthread_mutex_t semaphore_table_lock = PTHREAD_MUTEX_INITIALIZER;
int semaphore_next_id = 1;

// Built on first use and never destroyed: semaphores of static objects may
// be destroyed after this file's statics at process exit.
std::map<int, semaphore_entry>& semaphore_table() {
    static auto* table = new std::map<int, semaphore_entry>();
    return *table;
}

// With the table lock held: the entry of the semaphore, created when needed.
// Entries of a map stay where they are until erased.
semaphore_entry& entry_of(int& id) {
    if (id == 0) id = semaphore_next_id++;
    return semaphore_table()[id];
}

constexpr uint64_t one_sleeper = uint64_t{1} << 32;

uint32_t signals_of(uint64_t word) { return static_cast<uint32_t>(word); }

// The word's low half, where the kernel compares and sleeps.
int* futex_of(semaphore_entry& e) {
    static_assert(sizeof(std::atomic<uint64_t>) == 8 && std::atomic<uint64_t>::is_always_lock_free);
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the signal count is the word's first half");
    return reinterpret_cast<int*>(&e.word);
}

// Takes one signal if there is any.
bool take_signal(semaphore_entry& e) {
    uint64_t w = e.word.load(std::memory_order_acquire);
    while (signals_of(w) > 0)
        if (e.word.compare_exchange_weak(w, w - 1, std::memory_order_acq_rel)) return true;
    return false;
}

// Waits for a signal until the deadline on the monotonic clock (null: for
// good): 2 when one was taken, 1 on time-out, 0 on failure. A waiter counts
// itself a sleeper and a signaller counts its signal in the same word, so
// that one of them sees the other: the waiter the signal, or the signaller
// the sleeper it must wake. A signal that comes between that look and the
// sleep changes the futex word, and the kernel then refuses the sleep.
int wait_for_signal(semaphore_entry& e, const timespec* deadline) {
    for (;;) {
        if (take_signal(e)) return 2;
        uint64_t w = e.word.fetch_add(one_sleeper, std::memory_order_seq_cst);
        long rc = 0;
        int error = 0;
        if (signals_of(w) == 0) {
            rc = syscall(SYS_futex, futex_of(e), FUTEX_WAIT_BITSET_PRIVATE, 0, deadline, nullptr,
                         FUTEX_BITSET_MATCH_ANY);
            error = errno;
        }
        e.word.fetch_sub(one_sleeper, std::memory_order_relaxed);
        if (rc == 0 || error == EAGAIN || error == EINTR) continue;
        // A signal may have arrived together with the time-out.
        if (error == ETIMEDOUT) return take_signal(e) ? 2 : 1;
        return 0;
    }
}

void give_signal(semaphore_entry& e) {
    uint64_t w = e.word.fetch_add(1, std::memory_order_seq_cst);
    if (w >= one_sleeper) syscall(SYS_futex, futex_of(e), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

semaphore_entry& entry_for(semaphore& s) {
    semaphore_entry* e = __atomic_load_n(&s.entry, __ATOMIC_ACQUIRE);
    if (e) return *e;
    pthread_mutex_lock(&semaphore_table_lock);
    e = s.entry;
    if (!e) {
        e = &entry_of(s.id);
        __atomic_store_n(&s.entry, e, __ATOMIC_RELEASE);
    }
    pthread_mutex_unlock(&semaphore_table_lock);
    return *e;
}

}  // namespace

semaphore::~semaphore() {
    pthread_mutex_lock(&semaphore_table_lock);
    if (id != 0) {
        auto& table = semaphore_table();
        auto it = table.find(id);
        if (it != table.end()) table.erase(it);
    }
    pthread_mutex_unlock(&semaphore_table_lock);
}

int semaphore::wait(int ms) {
    // Timed waits count on the monotonic clock: a clock set back or forward
    // changes none.
    timespec deadline = monotonic_deadline(static_cast<unsigned>(ms));
    return wait_for_signal(entry_for(*this), &deadline);
}

int semaphore::wait() { return wait_for_signal(entry_for(*this), nullptr); }

void semaphore::signal() { give_signal(entry_for(*this)); }

int semaphore::get_id() {
    // The id is set before the entry is published, so finding the entry
    // makes it visible.
    entry_for(*this);
    return id;
}

void semaphore::signal_id(int id) {
    if (id == 0) return;
    pthread_mutex_lock(&semaphore_table_lock);
    auto& table = semaphore_table();
    auto it = table.find(id);
    if (it != table.end()) {
        // Under the table's lock, so that the entry cannot go meanwhile.
        give_signal(it->second);
    }
    pthread_mutex_unlock(&semaphore_table_lock);
}
