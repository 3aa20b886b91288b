// epoll-based descriptor sets for the media loop.
#include "net/epoll_set.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace {

void grow(std::vector<uint64_t>& v, int fd) {
    if (static_cast<size_t>(fd) >= v.size()) v.resize(static_cast<size_t>(fd) + 64, 0);
}

uint64_t event_data(int fd, uint64_t tag) { return tag << 32 | static_cast<uint32_t>(fd); }

}  // namespace

epoll_set::epoll_set() : epoll_fd_(epoll_create1(EPOLL_CLOEXEC)) {}

epoll_set::~epoll_set() {
    if (epoll_fd_ >= 0) ::close(epoll_fd_);
}

void epoll_set::begin_round() {
    for (int fd : wanted_list_) wanted_[static_cast<size_t>(fd)] = 0;
    wanted_list_.clear();
    renamed_ = true;
}

void epoll_set::watch(int fd, uint64_t serial) {
    if (fd < 0) return;
    grow(wanted_, fd);
    uint64_t& w = wanted_[static_cast<size_t>(fd)];
    if (w == 0) wanted_list_.push_back(fd);
    w = serial + 1;
    renamed_ = true;
}

void epoll_set::synchronise() {
    // Registered but not named this round (or named with another socket):
    // out of the kernel's set. A closed descriptor has left it already:
    // removed only when the open test cannot tell it closed (a removal
    // then fails, which does no harm).
    std::vector<int>& kept = scratch_;
    kept.clear();
    for (int fd : kernel_list_) {
        uint64_t& k = kernel_[static_cast<size_t>(fd)];
        uint64_t w = static_cast<size_t>(fd) < wanted_.size() ? wanted_[static_cast<size_t>(fd)] : 0;
        if (k == w) {
            kept.push_back(fd);
            continue;
        }
        if (!is_open_ || is_open_(fd, k - 1)) epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
        k = 0;
    }
    for (int fd : wanted_list_) {
        grow(kernel_, fd);
        uint64_t& k = kernel_[static_cast<size_t>(fd)];
        uint64_t w = wanted_[static_cast<size_t>(fd)];
        if (k == w) continue;
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u64 = event_data(fd, w);
        if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &e) != 0 &&
            (errno != EEXIST || epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, fd, &e) != 0))
            continue;  // not a descriptor (any more): nothing to wait for
        k = w;
        kept.push_back(fd);
    }
    kernel_list_.swap(kept);
}

int epoll_set::wait(int64_t timeout_ns) {
    ready_list_.clear();
    if (++round_ == 0) {
        // After the counter wraps, no old mark may pass for this round's.
        for (uint32_t& r : ready_round_) r = 0;
        round_ = 1;
    }
    if (epoll_fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    if (renamed_) {
        synchronise();
        renamed_ = false;
    }
    size_t room = kernel_list_.size() < 64 ? 64 : kernel_list_.size();
    if (events_.size() < room) events_.resize(room);
    if (timeout_ns < 0) timeout_ns = 0;
    timespec limit{static_cast<time_t>(timeout_ns / 1000000000), static_cast<long>(timeout_ns % 1000000000)};
    int n = epoll_pwait2(epoll_fd_, events_.data(), static_cast<int>(events_.size()), &limit, nullptr);
    if (n < 0 && errno == ENOSYS) {
        // Kernels before 5.11: millisecond waits, rounded up.
        int ms = static_cast<int>((timeout_ns + 999999) / 1000000);
        n = epoll_wait(epoll_fd_, events_.data(), static_cast<int>(events_.size()), ms);
    }
    if (n < 0) return errno == EINTR ? 0 : -1;
    for (int i = 0; i < n; i++) {
        const epoll_event& e = events_[static_cast<size_t>(i)];
        int fd = static_cast<int>(static_cast<uint32_t>(e.data.u64));
        // An event of a socket that has since been replaced under the same
        // number tells nothing about the new one.
        if (fd < 0 || static_cast<size_t>(fd) >= kernel_.size() ||
            event_data(fd, kernel_[static_cast<size_t>(fd)]) != e.data.u64)
            continue;
        if (!(e.events & (EPOLLIN | EPOLLHUP | EPOLLERR))) continue;
        if (static_cast<size_t>(fd) >= ready_round_.size()) ready_round_.resize(static_cast<size_t>(fd) + 64, 0);
        ready_round_[static_cast<size_t>(fd)] = round_;
        ready_list_.push_back(fd);
    }
    return static_cast<int>(ready_list_.size());
}

bool epoll_set::readable(int fd, uint64_t serial) const {
    return fd >= 0 && static_cast<size_t>(fd) < ready_round_.size() && round_ != 0 &&
           ready_round_[static_cast<size_t>(fd)] == round_ && kernel_[static_cast<size_t>(fd)] == serial + 1;
}

bool epoll_set::any_ready() {
    if (epoll_fd_ < 0) return false;
    if (renamed_) {
        synchronise();
        renamed_ = false;
    }
    epoll_event e{};
    return epoll_wait(epoll_fd_, &e, 1, 0) > 0;
}
