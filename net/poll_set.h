// The descriptors a socket loop waits on, built on poll so that descriptors
// of any number work (fd_set is never used). One loop owns a set: no lock,
// and no wait longer than the time it is given.
#pragma once

#include <poll.h>

#include <vector>

class poll_set {
public:
    std::vector<pollfd> entries;

    // Empties the set, keeping its storage for the next round.
    void clear();
    // Watches a descriptor for reading and/or writing; adding a descriptor
    // twice merges the interests. A negative descriptor is ignored.
    void add(int fd, bool read, bool write = false);
    void add_read(int fd) { add(fd, true, false); }
    void add_write(int fd) { add(fd, false, true); }
    int size() const { return static_cast<int>(entries.size()); }

    // Waits at most timeout_ms (negative: without limit) and returns the
    // number of ready descriptors; 0 on time-out or interruption, -1 on
    // another failure.
    int wait(int timeout_ms);

    // After wait: whether the descriptor is ready. A hang-up or error counts
    // as readable (the read then reports it) and as writable.
    bool readable(int fd) const;
    bool writable(int fd) const;

private:
    std::vector<int> slot_of_fd_;  // fd -> index + 1 in entries, 0 when absent
    int slot(int fd) const;
};
