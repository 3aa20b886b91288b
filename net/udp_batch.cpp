// The send batch of a thread: fixed slots for the gathered datagrams and a
// small io_uring of the thread's own (set up with the raw system calls, so
// that no library is needed), whose sends carry MSG_DONTWAIT and so all
// complete within the one io_uring_enter that submits them.
#include "net/udp_batch.h"

#include <linux/io_uring.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr unsigned ring_entries = 256;
constexpr int slot_bytes = 2048;  // an RTP packet of any codec with its SRTP tag

struct send_slot {
    msghdr header{};
    iovec vector{};
    sockaddr_in6 to{};
    int fd = -1;
    char bytes[slot_bytes];
};

// The rings the kernel shares with the process, as io_uring_setup maps them.
struct uring {
    int fd = -1;
    void* sq_map = MAP_FAILED;
    void* cq_map = MAP_FAILED;
    size_t sq_map_size = 0, cq_map_size = 0;
    io_uring_sqe* sqes = static_cast<io_uring_sqe*>(MAP_FAILED);
    size_t sqes_size = 0;
    unsigned* sq_tail = nullptr;
    unsigned* sq_mask = nullptr;
    unsigned* sq_array = nullptr;
    unsigned* cq_head = nullptr;
    unsigned* cq_tail = nullptr;
    unsigned* cq_mask = nullptr;
    io_uring_cqe* cqes = nullptr;

    bool set_up();
    void tear_down();
    // Submits the first count slots and waits for all their completions;
    // the refused ones are counted in refused. False when the ring failed
    // (it is then torn down).
    bool send(std::vector<send_slot>& slots, int count, int& refused, long long& calls);
    // The two halves of send, for a submission that carries other entries
    // behind the sends: the first count slots into the submission ring
    // from tail on (their user_data 0 to count - 1), and, once they have
    // completed with results[k] for slot k, the retry of those a kernel
    // refused for the form and the count of the refused ones.
    void put_sends(std::vector<send_slot>& slots, int count, unsigned& tail);
    bool finish_sends(std::vector<send_slot>& slots, int count, int* results, int& refused, long long& calls);
    // Sends name their destination in the entry itself (IORING_OP_SEND
    // with an address): the kernel then copies no message header and no
    // vector for each. Kernels before that take SENDMSG only; the first
    // refusal of the form turns it off for good.
    bool send_with_address = true;
    // Submits what the submission ring holds (count entries) and waits for
    // all of them; each completion's result goes to results[user_data].
    // False when the ring failed (it is then torn down).
    bool complete(int count, int* results, long long& calls);
    io_uring_sqe& next_entry(unsigned& tail) {
        unsigned index = tail & *sq_mask;
        sq_array[index] = index;
        tail++;
        io_uring_sqe& e = sqes[index];
        std::memset(&e, 0, sizeof e);
        return e;
    }
};

// A read of up to 64 KiB, so that no datagram is ever cut; only the pages
// a datagram fills are ever touched.
constexpr int read_bytes = 65536;
constexpr int reads_per_call = ring_entries / 2;

struct read_slot {
    msghdr header{};
    iovec vector{};
    sockaddr_in6 from{};
};

struct send_batch {
    uring ring;
    bool open = false;
    std::vector<send_slot> slots;
    int pending = 0;
    long long sent = 0, calls = 0;
    std::vector<read_slot> reads;
    char* read_area = nullptr;

    ~send_batch() {
        ring.tear_down();
        std::free(read_area);
    }
};

thread_local send_batch batch;

template <typename T>
T* at(void* base, unsigned offset) {
    return reinterpret_cast<T*>(static_cast<char*>(base) + offset);
}

bool uring::set_up() {
    io_uring_params p{};
    // One thread submits and reaps; completions need no interrupt of it.
    p.flags = IORING_SETUP_SUBMIT_ALL | IORING_SETUP_COOP_TASKRUN | IORING_SETUP_SINGLE_ISSUER;
    fd = static_cast<int>(syscall(__NR_io_uring_setup, ring_entries, &p));
    if (fd < 0 && errno == EINVAL) {
        p = io_uring_params{};
        fd = static_cast<int>(syscall(__NR_io_uring_setup, ring_entries, &p));
    }
    if (fd < 0) return false;
    sq_map_size = p.sq_off.array + p.sq_entries * sizeof(unsigned);
    cq_map_size = p.cq_off.cqes + p.cq_entries * sizeof(io_uring_cqe);
    bool single = (p.features & IORING_FEAT_SINGLE_MMAP) != 0;
    if (single) sq_map_size = cq_map_size = sq_map_size > cq_map_size ? sq_map_size : cq_map_size;
    sq_map = mmap(nullptr, sq_map_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, IORING_OFF_SQ_RING);
    if (sq_map == MAP_FAILED) {
        tear_down();
        return false;
    }
    cq_map =
        single ? sq_map
               : mmap(nullptr, cq_map_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, IORING_OFF_CQ_RING);
    sqes_size = p.sq_entries * sizeof(io_uring_sqe);
    void* s = mmap(nullptr, sqes_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, IORING_OFF_SQES);
    sqes = static_cast<io_uring_sqe*>(s);
    if (cq_map == MAP_FAILED || s == MAP_FAILED) {
        tear_down();
        return false;
    }
    sq_tail = at<unsigned>(sq_map, p.sq_off.tail);
    sq_mask = at<unsigned>(sq_map, p.sq_off.ring_mask);
    sq_array = at<unsigned>(sq_map, p.sq_off.array);
    cq_head = at<unsigned>(cq_map, p.cq_off.head);
    cq_tail = at<unsigned>(cq_map, p.cq_off.tail);
    cq_mask = at<unsigned>(cq_map, p.cq_off.ring_mask);
    cqes = at<io_uring_cqe>(cq_map, p.cq_off.cqes);
    return true;
}

void uring::tear_down() {
    if (sqes != MAP_FAILED) munmap(sqes, sqes_size);
    if (cq_map != MAP_FAILED && cq_map != sq_map) munmap(cq_map, cq_map_size);
    if (sq_map != MAP_FAILED) munmap(sq_map, sq_map_size);
    if (fd >= 0) close(fd);
    *this = uring();
}

bool uring::complete(int count, int* results, long long& calls) {
    int submitted = 0, completed = 0;
    while (completed < count) {
        int r = static_cast<int>(syscall(__NR_io_uring_enter, fd, static_cast<unsigned>(count - submitted),
                                         static_cast<unsigned>(count - completed), IORING_ENTER_GETEVENTS, nullptr, 0));
        calls++;
        if (r < 0 && errno != EINTR && errno != EAGAIN && errno != EBUSY) {
            tear_down();
            return false;
        }
        if (r > 0) submitted += r;
        unsigned head = *cq_head;
        unsigned ready = __atomic_load_n(cq_tail, __ATOMIC_ACQUIRE);
        for (; head != ready; head++) {
            const io_uring_cqe& c = cqes[head & *cq_mask];
            if (c.user_data < static_cast<uint64_t>(count)) results[c.user_data] = c.res;
            completed++;
        }
        __atomic_store_n(cq_head, head, __ATOMIC_RELEASE);
    }
    return true;
}

void fill_send(io_uring_sqe& e, send_slot& slot, bool with_address, uint64_t user_data) {
    e.fd = slot.fd;
    if (with_address) {
        e.opcode = IORING_OP_SEND;
        e.addr = reinterpret_cast<uint64_t>(slot.bytes);
        e.len = static_cast<unsigned>(slot.vector.iov_len);
        e.addr2 = reinterpret_cast<uint64_t>(&slot.to);
        e.addr_len = static_cast<uint16_t>(slot.header.msg_namelen);
    } else {
        e.opcode = IORING_OP_SENDMSG;
        e.addr = reinterpret_cast<uint64_t>(&slot.header);
        e.len = 1;
    }
    // Never left waiting in the kernel: a full socket buffer refuses
    // the datagram now, as a non-blocking sendto does.
    e.msg_flags = MSG_DONTWAIT;
    e.user_data = user_data;
}

void uring::put_sends(std::vector<send_slot>& slots, int count, unsigned& tail) {
    for (int k = 0; k < count; k++)
        fill_send(next_entry(tail), slots[static_cast<size_t>(k)], send_with_address, static_cast<uint64_t>(k));
}

bool uring::send(std::vector<send_slot>& slots, int count, int& refused, long long& calls) {
    unsigned tail = *sq_tail;
    put_sends(slots, count, tail);
    __atomic_store_n(sq_tail, tail, __ATOMIC_RELEASE);
    int results[ring_entries];
    if (!complete(count, results, calls)) return false;
    return finish_sends(slots, count, results, refused, calls);
}

bool uring::finish_sends(std::vector<send_slot>& slots, int count, int* results, int& refused, long long& calls) {
    if (send_with_address) {
        // A kernel that knows no address in a plain send refuses every such
        // entry as invalid: those go again as messages, and so does every
        // later batch. (A datagram refused as invalid for its own reasons
        // is refused again.)
        int again[ring_entries];
        int retries = 0;
        for (int k = 0; k < count; k++)
            if (results[k] == -EINVAL) again[retries++] = k;
        if (retries > 0) {
            send_with_address = false;
            unsigned tail = *sq_tail;
            for (int r = 0; r < retries; r++)
                fill_send(next_entry(tail), slots[static_cast<size_t>(again[r])], false, static_cast<uint64_t>(r));
            __atomic_store_n(sq_tail, tail, __ATOMIC_RELEASE);
            int retried[ring_entries];
            if (!complete(retries, retried, calls)) return false;
            for (int r = 0; r < retries; r++) results[again[r]] = retried[r];
        }
    }
    for (int k = 0; k < count; k++)
        if (results[k] < 0) refused++;
    return true;
}

}  // namespace

bool udp_open_send_batch() {
    if (batch.open) return true;
    if (!batch.ring.set_up()) return false;
    batch.slots.resize(ring_entries);
    for (send_slot& slot : batch.slots) {
        slot.vector.iov_base = slot.bytes;
        slot.header.msg_name = &slot.to;
        slot.header.msg_iov = &slot.vector;
        slot.header.msg_iovlen = 1;
    }
    batch.open = true;
    return true;
}

void udp_close_send_batch() {
    if (!batch.open) return;
    udp_flush_sends();
    batch.ring.tear_down();
    batch.open = false;
}

bool udp_send_batch_open() { return batch.open; }

bool udp_sends_pending() { return batch.pending > 0; }

int udp_flush_sends() {
    int count = batch.pending;
    if (count == 0) return 0;
    batch.pending = 0;
    int refused = 0;
    if (batch.ring.send(batch.slots, count, refused, batch.calls)) {
        batch.sent += count - refused;
        return refused;
    }
    // The ring broke (it should not): the rest goes out one by one from now on.
    batch.open = false;
    return count;
}

bool udp_gather_send(int fd, const void* bytes, int n, const sockaddr* to, socklen_t to_length) {
    if (!batch.open) return false;
    if (n < 0 || n > slot_bytes || to_length > static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        // Sent by the caller, after what came before it.
        udp_flush_sends();
        return false;
    }
    if (batch.pending == static_cast<int>(batch.slots.size())) udp_flush_sends();
    if (!batch.open) return false;
    send_slot& slot = batch.slots[static_cast<size_t>(batch.pending++)];
    slot.fd = fd;
    std::memcpy(slot.bytes, bytes, static_cast<size_t>(n));
    slot.vector.iov_len = static_cast<size_t>(n);
    std::memcpy(&slot.to, to, to_length);
    slot.header.msg_namelen = to_length;
    return true;
}

long long udp_batch_sent() { return batch.sent; }

long long udp_batch_calls() { return batch.calls; }

namespace {

// The size of a sender's address on the socket. Read in place: a copy of
// the bound address would take and drop a reference to its bytes, for
// every socket of every round.
socklen_t family_size_of(const udp& socket) {
    return socket.record && socket.record->bound_address.length() == 16 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

int clamped_reads(int reads) { return reads < 1 ? 1 : reads > 2 ? 2 : reads; }

bool receive_each(udp* const* sockets, int count, udp_reads* out, int all_reads, const unsigned char* reads_each) {
    if (!batch.open) return false;
    if (count <= 0) {
        udp_flush_sends();
        return true;
    }
    if (!batch.read_area) {
        batch.read_area = static_cast<char*>(std::malloc(static_cast<size_t>(ring_entries) * read_bytes));
        if (!batch.read_area) {
            udp_flush_sends();
            return false;
        }
        batch.reads.resize(ring_entries);
    }
    for (int first = 0; first < count; first += reads_per_call) {
        int n = count - first < reads_per_call ? count - first : reads_per_call;
        // What the thread gathered goes out first, in the same system call
        // as the reads where the ring has room for both (a timer's packets
        // sent in the round that reads): the sends ahead of the reads in
        // the ring, which the kernel takes in order.
        int sends = 0;
        if (batch.pending > 0) {
            if (batch.pending + 2 * n <= static_cast<int>(ring_entries)) {
                sends = batch.pending;
                batch.pending = 0;
            } else {
                udp_flush_sends();
                if (!batch.open) return false;
            }
        }
        unsigned tail = *batch.ring.sq_tail;
        if (sends > 0) batch.ring.put_sends(batch.slots, sends, tail);
        int entries = 0;
        int slot_of[reads_per_call];
        for (int k = 0; k < n; k++) {
            udp& socket = *sockets[first + k];
            out[first + k] = udp_reads();
            slot_of[k] = -1;
            if (socket.get_socket() < 0) continue;
            slot_of[k] = entries;
            int reads = clamped_reads(reads_each ? reads_each[first + k] : all_reads);
            socklen_t family_size = family_size_of(socket);
            // A second read is linked to the first: it runs only once the
            // first got a datagram, so that neither a datagram nor an error
            // report is taken out of order.
            for (int r = 0; r < reads; r++) {
                read_slot& slot = batch.reads[static_cast<size_t>(entries)];
                slot.vector = {batch.read_area + static_cast<size_t>(entries) * read_bytes, read_bytes};
                slot.header = msghdr{};
                slot.header.msg_name = &slot.from;
                slot.header.msg_namelen = family_size;
                slot.header.msg_iov = &slot.vector;
                slot.header.msg_iovlen = 1;
                io_uring_sqe& e = batch.ring.next_entry(tail);
                e.opcode = IORING_OP_RECVMSG;
                e.fd = socket.get_socket();
                e.addr = reinterpret_cast<uint64_t>(&slot.header);
                e.len = 1;
                e.msg_flags = MSG_DONTWAIT;
                if (r + 1 < reads) e.flags = IOSQE_IO_LINK;
                e.user_data = static_cast<uint64_t>(sends + entries);
                entries++;
            }
        }
        if (entries == 0 && sends == 0) continue;
        __atomic_store_n(batch.ring.sq_tail, tail, __ATOMIC_RELEASE);
        int all_results[ring_entries];
        for (int& r : all_results) r = -ECANCELED;
        if (!batch.ring.complete(sends + entries, all_results, batch.calls)) {
            batch.open = false;
            return false;
        }
        if (sends > 0) {
            int refused = 0;
            if (!batch.ring.finish_sends(batch.slots, sends, all_results, refused, batch.calls)) {
                batch.open = false;
                return false;
            }
            batch.sent += sends - refused;
        }
        const int* results = all_results + sends;
        for (int k = 0; k < n; k++) {
            if (slot_of[k] < 0) continue;
            udp_reads& o = out[first + k];
            socklen_t family_size = family_size_of(*sockets[first + k]);
            int reads = clamped_reads(reads_each ? reads_each[first + k] : all_reads);
            for (int r = 0; r < reads; r++) {
                int at = slot_of[k] + r;
                int result = results[at];
                if (result < 0) {
                    if (r == 0 && result != -EAGAIN && result != -EWOULDBLOCK && result != -ECANCELED) {
                        o.failed = true;
                        o.error = -result;
                    }
                    break;
                }
                const read_slot& slot = batch.reads[static_cast<size_t>(at)];
                udp_datagram& d = o.got[o.count++];
                d.data.clear();
                d.sender.clear();
                if (slot.header.msg_namelen == family_size)
                    d.sender = sockaddr_to_ip_port(reinterpret_cast<const sockaddr*>(&slot.from), family_size);
                if (result > 0) d.data = str(static_cast<const char*>(slot.vector.iov_base), result);
            }
        }
    }
    return true;
}

}  // namespace

bool udp_receive_each(udp* const* sockets, int count, udp_reads* out, int reads) {
    return receive_each(sockets, count, out, clamped_reads(reads), nullptr);
}

bool udp_receive_each(udp* const* sockets, int count, udp_reads* out, const unsigned char* reads) {
    return receive_each(sockets, count, out, 1, reads);
}
