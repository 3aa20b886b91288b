// The sender: one queue under a short lock that the SIP thread appends to,
// and a second lock the sender holds while its batch is in the system, so
// that closing a socket can wait for it. Lock order: send, then queue.
#include "net/udp_sender.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "core/mutex.h"
#include "core/wakeup_holds.h"

namespace {

// The bytes are copied into the queue's own area rather than shared: the
// caller's buffers then never cross to the sender thread, whose releasing
// them would send the blocks back and forth between the threads' pools.
struct queued_datagram {
    int socket;
    sockaddr_in6 name;  // an IPv4 address in the front part
    socklen_t name_length;
    size_t offset;  // of the bytes in the area
    size_t length;
};

struct datagram_queue {
    std::vector<queued_datagram> datagrams;
    std::vector<char> bytes;

    bool empty() const { return datagrams.empty(); }
    void clear() {
        datagrams.clear();
        bytes.clear();
    }
    void swap(datagram_queue& other) {
        datagrams.swap(other.datagrams);
        bytes.swap(other.bytes);
    }
    // The datagram d (its offset set here) with its bytes.
    void append(queued_datagram d, const char* data) {
        d.offset = bytes.size();
        bytes.insert(bytes.end(), data, data + d.length);
        datagrams.push_back(d);
    }
    void add(int socket, const ip_port& destination, const char* data, size_t length) {
        queued_datagram d{socket, {}, 0, 0, length};
        if (destination.address.length() == 16) {
            d.name = destination.to_sockaddr_in6();
            d.name_length = sizeof(sockaddr_in6);
        } else {
            sockaddr_in v4 = destination.to_sockaddr_in();
            static_assert(sizeof v4 <= sizeof d.name);
            std::memcpy(&d.name, &v4, sizeof v4);
            d.name_length = sizeof(sockaddr_in);
        }
        append(d, data);
    }
};

mutex queue_mutex, send_mutex;
// Immortal: the sender still waits on them while the process exits.
datagram_queue& queued = *new datagram_queue;
semaphore& wake = *new semaphore;
bool sender_idle = false;
std::atomic<bool> running{false};
thread_local wakeup_holds sender_holds;

// Hands the datagrams to the system, each run of one socket in as few calls
// as the system takes; a datagram it refuses is dropped, as a direct send's
// failure would be.
void send_all(datagram_queue& batch) {
    constexpr int most = 64;
    mmsghdr headers[most];
    iovec vectors[most];
    std::vector<queued_datagram>& all = batch.datagrams;
    size_t i = 0;
    while (i < all.size()) {
        int socket = all[i].socket;
        int n = 0;
        while (i + n < all.size() && n < most && all[i + n].socket == socket) {
            queued_datagram& d = all[i + n];
            headers[n] = {};
            vectors[n] = {batch.bytes.data() + d.offset, d.length};
            headers[n].msg_hdr.msg_name = &d.name;
            headers[n].msg_hdr.msg_namelen = d.name_length;
            headers[n].msg_hdr.msg_iov = &vectors[n];
            headers[n].msg_hdr.msg_iovlen = 1;
            n++;
        }
        int done = 0;
        while (done < n) {
            int r = sendmmsg(socket, headers + done, static_cast<unsigned>(n - done), 0);
            if (r < 0 && errno == EINTR) continue;
            // The first datagram failed: it is passed over, the rest go on.
            done += r > 0 ? r : 1;
        }
        i += static_cast<size_t>(n);
    }
    batch.clear();
}

// What this thread's hold gathered leaves from this thread, at once: the
// sending thread would cost a wake-up and a sleep of its own for each round,
// more processor time than the one system call it saves the round. The
// batch is kept from round to round, so that its storage is reused.
void send_queued_here() {
    thread_local datagram_queue batch;
    mutex_hold sending(send_mutex, "send_queued_here", __LINE__);
    {
        mutex_hold hold(queue_mutex, "send_queued_here", __LINE__);
        batch.swap(queued);
    }
    send_all(batch);
}

}  // namespace

void run_udp_sender() {
    running = true;
    datagram_queue batch;
    for (;;) {
        send_mutex.lock("run_udp_sender", __LINE__);
        queue_mutex.lock("run_udp_sender", __LINE__);
        batch.swap(queued);
        bool idle = sender_idle = batch.empty();
        queue_mutex.unlock("run_udp_sender", __LINE__);
        send_all(batch);
        send_mutex.unlock("run_udp_sender", __LINE__);
        if (idle) wake.wait();
    }
}

bool udp_sender_running() { return running.load(std::memory_order_acquire); }

bool udp_send_later(int socket, const ip_port& destination, const str& bytes) {
    if (!udp_sender_running() || socket < 0 || bytes.empty()) return false;
    // The sender found nothing on its last look and waits: this wakes it,
    // now or when the hold ends.
    bool now = sender_holds.wake_now();
    bool signal = false;
    {
        mutex_hold hold(queue_mutex, "udp_send_later", __LINE__);
        queued.add(socket, destination, bytes.data(), static_cast<size_t>(bytes.length()));
        if (now && sender_idle) {
            sender_idle = false;
            signal = true;
        }
    }
    if (signal) wake.signal();
    return true;
}

void udp_sender_wake_owed() {
    if (sender_holds.take_owed()) send_queued_here();
}

udp_sender_wakeups_held::udp_sender_wakeups_held() { sender_holds.hold(); }

udp_sender_wakeups_held::~udp_sender_wakeups_held() {
    if (sender_holds.release()) send_queued_here();
}

void udp_sender_flush(int socket) {
    if (!udp_sender_running() || socket < 0) return;
    mutex_hold sending(send_mutex, "udp_sender_flush", __LINE__);
    datagram_queue mine, others;
    {
        mutex_hold hold(queue_mutex, "udp_sender_flush", __LINE__);
        for (const queued_datagram& d : queued.datagrams)
            (d.socket == socket ? mine : others).append(d, queued.bytes.data() + d.offset);
        queued.swap(others);
    }
    send_all(mine);
}

int udp_sender_backlog() {
    mutex_hold hold(queue_mutex, "udp_sender_backlog", __LINE__);
    return static_cast<int>(queued.datagrams.size());
}
