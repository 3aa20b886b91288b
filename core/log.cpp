// Recording of log messages: thresholds per category, the repetition
// memory, the in-memory list and the writer's queue. Holds log_mutex only
// for the short appends; never touches files or sockets.
#include "core/log.h"

#include "core/str_format.h"

std::atomic<bool> log_up{false};
mutex log_mutex;
std::list<log_entry> log_entries;
std::list<log_entry> log_writer_queue;
semaphore log_writer_semaphore;
bool log_writer_busy = false;

namespace {

// Read by every thread without a lock, so each threshold is atomic.
std::atomic<int> log_levels[log_category_count];
std::atomic<int> entries_limit{100};

// The repetition memory, under log_mutex.
str last_message, last_extra;
int repetitions = 0;
int repetition_level = 0;

// True when the writer is to be woken for the entry, once log_mutex is free.
bool write_log(int level, const str& message, const str& extra) {
    log_mutex.must_own("write_log", __LINE__);
    log_entry entry{level, ms_timestamp(), message, extra};
    log_entries.push_back(entry);
    int limit = entries_limit.load(std::memory_order_relaxed);
    while (limit >= 0 && static_cast<int>(log_entries.size()) > limit) log_entries.pop_front();
    // The writer takes everything queued each time it runs and sleeps only
    // once it finds the queue empty: an entry behind others is taken with
    // them, and one queued while a pass writes is taken by that pass's next
    // look, so only the first one of an empty queue with no pass running
    // needs to wake it.
    bool wake = log_writer_queue.empty() && !log_writer_busy;
    log_writer_queue.push_back(entry);
    return wake;
}

}  // namespace

bool log_enabled(int category, int level) {
    if (!log_up.load(std::memory_order_relaxed)) return false;
    if (category < 0 || category >= log_category_count) return false;
    return log_levels[category].load(std::memory_order_relaxed) >= level;
}

void log_add_message(int category, int level, const str& message, const str& extra) {
    (void)category;  // selects the threshold only, which the caller tested
    bool wake_writer = false;
    {
        mutex_hold hold(log_mutex, "log_add_message", __LINE__);
        if (message == last_message && extra == last_extra) {
            repetitions++;
            repetition_level = level;
            return;
        }
        last_message = message;
        last_extra = extra;
        if (repetitions > 0) {
            wake_writer =
                write_log(repetition_level, str_format("Last message repeated %d times", repetitions + 1), str::null);
            repetitions = 0;
        }
        wake_writer |= write_log(level, message, extra);
    }
    // Woken after log_mutex is let go: the writer's first step is to take
    // it, and woken under it, the writer would only sleep again on it and
    // cost this thread another wake-up call. An entry the writer took
    // meanwhile leaves it a signal too many, one pass over an empty queue.
    if (wake_writer) log_writer_semaphore.signal();
}

void set_log_level(int category, const str& value) {
    if (category < 0 || category >= log_category_count) return;
    int level = 0;
    if (value.is_integer())
        level = value.to_int();
    else if (value.equals_nocase("true"))
        level = 5;
    log_levels[category].store(level, std::memory_order_relaxed);
}

void set_all_log_levels(int level) {
    for (auto& l : log_levels) l.store(level, std::memory_order_relaxed);
}

int get_log_level(int category) {
    if (category < 0 || category >= log_category_count) return 0;
    return log_levels[category].load(std::memory_order_relaxed);
}

void set_log_entries_limit(int n) { entries_limit.store(n, std::memory_order_relaxed); }

int log_entries_size() {
    log_mutex.must_own("log_entries_size", __LINE__);
    return static_cast<int>(log_entries.size());
}
