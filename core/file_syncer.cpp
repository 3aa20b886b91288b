// The file syncer thread and its queue. Writers queue a path after their
// rename, under queue_lock only; the thread takes the whole queue at once
// and flushes it under batch_lock, which flush_file_syncs takes too, so a
// flush waits for a batch in progress. Neither lock is held by a writer
// while it waits for the disk, and neither is ever held with the other
// taken second by a writer.
#include "core/file_syncer.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <unordered_set>
#include <vector>

#include "core/log.h"
#include "core/mutex.h"
#include "core/str_format.h"

namespace {

// Writes that come together are flushed together: the thread waits this
// long after the first queued path before it takes the batch.
constexpr long gather_ms = 50;
// Beyond this many queued paths writers flush on their own: a disk that
// cannot keep up slows the writers instead of growing the queue.
constexpr int queue_limit = 4096;

struct sync_queue {
    std::vector<str> files;                      // in the order queued
    std::unordered_set<str, str_hash> file_set;  // the same, for the look-up
    std::vector<str> directories;
    std::unordered_set<str, str_hash> directory_set;
};

// Never destroyed: a syncer thread may still wait at exit.
immortal_mutex queue_lock_storage;
immortal_mutex batch_lock_storage;
mutex& queue_lock = queue_lock_storage.value;
mutex& batch_lock = batch_lock_storage.value;
sync_queue* queue = new sync_queue;
semaphore* wake = new semaphore;
std::atomic<bool> running{false};
std::atomic<bool> stop_requested{false};
std::atomic<int> queued{0};

void log_failure(const str& path) {
    if (log_enabled(log_general, 1))
        log_add_message(log_general, 1, str_format("Could not flush %s to disk", &path), str::null);
}

bool sync_path(const str& path, bool directory) {
    str p = path;
    int fd = open(p.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW);
    // A file removed or replaced since its write needs no flush of its own:
    // the newer write or the removal queued the directory.
    if (fd < 0) return errno == ENOENT;
    // File systems that cannot sync a directory (EINVAL) have nothing more to do.
    bool ok = fsync(fd) == 0 || (directory && errno == EINVAL);
    close(fd);
    return ok;
}

// Flushes everything queued so far; under batch_lock.
void flush_batch() {
    sync_queue batch;
    {
        mutex_hold hold(queue_lock, "flush_batch", __LINE__);
        batch.files.swap(queue->files);
        batch.directories.swap(queue->directories);
        queue->file_set.clear();
        queue->directory_set.clear();
    }
    // The files' data first, then the entries that name them.
    for (const str& file : batch.files)
        if (!sync_path(file, false)) log_failure(file);
    for (const str& directory : batch.directories)
        if (!sync_path(directory, true)) log_failure(directory);
    queued.fetch_sub(static_cast<int>(batch.files.size() + batch.directories.size()));
}

}  // namespace

void run_file_syncer() {
    stop_requested = false;
    running = true;
    for (;;) {
        // Paths queued during a batch are the next batch's, without a wait.
        if (queued.load() == 0) wake->wait(1000);
        if (queued.load() > 0) {
            timespec pause{0, gather_ms * 1000000L};
            while (nanosleep(&pause, &pause) != 0) {
            }
            mutex_hold hold(batch_lock, "run_file_syncer", __LINE__);
            flush_batch();
        }
        if (stop_requested.load()) break;
    }
    running = false;
    flush_file_syncs();
}

// A write that queued its flush as the thread ended is flushed by the next
// flush_file_syncs.
void stop_file_syncer() {
    stop_requested = true;
    wake->signal();
}

bool file_syncs_accepted() { return running.load() && queued.load() < queue_limit; }

void queue_file_sync(const str& file, const str& directory) {
    bool first = false;
    {
        mutex_hold hold(queue_lock, "queue_file_sync", __LINE__);
        int added = 0;
        if (!file.empty() && queue->file_set.insert(file).second) {
            queue->files.push_back(file);
            added++;
        }
        if (!directory.empty() && queue->directory_set.insert(directory).second) {
            queue->directories.push_back(directory);
            added++;
        }
        first = queued.fetch_add(added) == 0 && added > 0;
    }
    if (first) wake->signal();
}

void flush_file_syncs() {
    mutex_hold hold(batch_lock, "flush_file_syncs", __LINE__);
    flush_batch();
}

int queued_file_syncs() { return queued.load(); }

bool sync_file_and_directory(const str& file, const str& directory) {
    bool ok = file.empty() || sync_path(file, false);
    return sync_path(directory, true) && ok;
}
