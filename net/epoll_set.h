// The descriptors of a busy socket loop, kept in the kernel between rounds
// (epoll), so that a wait costs what is ready rather than what is watched.
// The loop names its descriptors for a round, each with the serial of the
// socket it holds; only the differences reach the kernel. A round that names
// none (no begin_round before its wait) keeps the last names as they are.
// A number closed and reused for another socket between rounds has a new
// serial and is registered again. One loop owns a set: no lock.
#pragma once

#include <sys/epoll.h>

#include <cstdint>
#include <vector>

class epoll_set {
public:
    epoll_set();
    ~epoll_set();
    epoll_set(const epoll_set&) = delete;
    epoll_set& operator=(const epoll_set&) = delete;

    // Starts naming this round's descriptors (else the last round's stay).
    void begin_round();
    // Watches a descriptor for reading this round; negative ones are ignored.
    void watch(int fd, uint64_t serial);
    // How the set tells whether a registered socket is still open (a
    // closed one left the kernel's set by itself and is not removed from
    // it); without it every descriptor no longer named is removed.
    void set_open_test(bool (*is_open)(int fd, uint64_t serial)) { is_open_ = is_open; }
    int size() const { return static_cast<int>(wanted_list_.size()); }

    // Brings the kernel's set up to this round's and waits at most
    // timeout_ns (0: only looks). Returns the number of ready descriptors,
    // 0 on time-out or interruption, -1 on another failure (errno kept).
    int wait(int64_t timeout_ns);

    // After wait: the descriptors found ready, and whether the socket of
    // that serial is. A hang-up or error counts as readable (the read then
    // reports it).
    const std::vector<int>& ready() const { return ready_list_; }
    bool readable(int fd, uint64_t serial) const;
    // Whether a watched descriptor has something now, without waiting; what
    // the last wait found (ready, readable) stays as it was.
    bool any_ready();

private:
    int epoll_fd_ = -1;
    uint32_t round_ = 0;
    std::vector<uint64_t> kernel_;       // fd -> serial + 1 as registered, 0 when not
    std::vector<uint64_t> wanted_;       // fd -> serial + 1 named this round
    std::vector<uint32_t> ready_round_;  // fd -> the round it was last found ready in
    std::vector<int> kernel_list_, wanted_list_, ready_list_, scratch_;
    std::vector<epoll_event> events_;
    bool renamed_ = false;  // names changed since the kernel's set was brought up to them
    bool (*is_open_)(int fd, uint64_t serial) = nullptr;

    void synchronise();
};
