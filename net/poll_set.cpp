// poll-based descriptor sets for the socket loops. No lock: each set
// belongs to the loop that builds and waits on it.
#include "net/poll_set.h"

#include <cerrno>
#include <cstddef>

void poll_set::clear() {
    for (const pollfd& p : entries) slot_of_fd_[static_cast<size_t>(p.fd)] = 0;
    entries.clear();
}

int poll_set::slot(int fd) const {
    if (fd < 0 || static_cast<size_t>(fd) >= slot_of_fd_.size()) return -1;
    return slot_of_fd_[static_cast<size_t>(fd)] - 1;
}

void poll_set::add(int fd, bool read, bool write) {
    if (fd < 0) return;
    short events = static_cast<short>((read ? POLLIN : 0) | (write ? POLLOUT : 0));
    int i = slot(fd);
    if (i >= 0) {
        entries[static_cast<size_t>(i)].events = static_cast<short>(entries[static_cast<size_t>(i)].events | events);
        return;
    }
    if (static_cast<size_t>(fd) >= slot_of_fd_.size()) slot_of_fd_.resize(static_cast<size_t>(fd) + 64, 0);
    entries.push_back(pollfd{fd, events, 0});
    slot_of_fd_[static_cast<size_t>(fd)] = static_cast<int>(entries.size());
}

int poll_set::wait(int timeout_ms) {
    for (pollfd& p : entries) p.revents = 0;
    int r = poll(entries.data(), entries.size(), timeout_ms < 0 ? -1 : timeout_ms);
    if (r < 0) return errno == EINTR ? 0 : -1;
    return r;
}

bool poll_set::readable(int fd) const {
    int i = slot(fd);
    if (i < 0) return false;
    const pollfd& p = entries[static_cast<size_t>(i)];
    return (p.events & POLLIN) && (p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL));
}

bool poll_set::writable(int fd) const {
    int i = slot(fd);
    if (i < 0) return false;
    const pollfd& p = entries[static_cast<size_t>(i)];
    return (p.events & POLLOUT) && (p.revents & (POLLOUT | POLLHUP | POLLERR | POLLNVAL));
}
