// The media loop of the RTP thread and the media load. Runs on the RTP
// thread under srv_run_mutex, released only for the wait; the only sockets
// it closes are those the call ports hand it, with the lock let go. The
// thread's send and read batch (net/udp_batch.h) takes a round's reads and
// sends of many sockets in one system call each, and is flushed before
// srv_run_mutex is let go.
#include "server/rtp_thread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

#include "callport/call_port.h"
#include "callport/call_port_media.h"
#include "callport/media_handover.h"
#include "callport/media_load.h"
#include "callport/rtp_receive.h"
#include "core/log_helpers.h"
#include "core/mutex.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "core/timer.h"
#include "media/moh_rtp.h"
#include "media/moh_source.h"
#include "net/epoll_set.h"
#include "net/udp_batch.h"
#include "settings/settings_registry.h"

namespace {

constexpr int buffer_size = 65536;
constexpr int rtp_header_length = 12;
constexpr int64_t batch_ns = 1000000;
// A round right after a batching pause that read fewer datagrams than this
// took the rest of its burst (at a few calls, the called phones' echoes of
// what the round before relayed): the thread waits on its sockets at once
// instead of pausing again, which only cost it one more sleep and wake-up
// before that wait. A round that read more goes on batching while
// datagrams wait.
constexpr int rest_of_burst = 8;
// A media socket gives what waits on it in bursts of one system call each,
// up to a bound a round: one datagram a round let a flood fill the socket's
// queue, and the peer's own packets were lost in the kernel behind it.
constexpr int burst_size = 32;
constexpr int most_per_round = 256;
// Due timers a round runs before it reads its sockets again.
constexpr int timers_per_round = 16;

// The longest a round keeps the last round's sockets without naming them
// afresh, should a change have come by a way the change marks below miss.
// Every change of a port's sockets opens or closes one and every change of
// the call map is counted, so this is a safety net only: renaming all 512
// ports every 10 ms was a thirtieth of a busy loop.
constexpr int64_t renaming_ns = 100000000;

// The sockets of one round, and for each descriptor the port it belongs
// to (-1: music on hold and multicast), so that a wake reads only the
// ports that have something. Naming every socket of every port each round
// cost more than the packets of the round: the names are kept while the
// process bound or closed no UDP socket, the call map did not change and
// the music receivers and paging sockets are as many as when they were
// named.
struct media_sockets {
    epoll_set set;
    std::vector<int> port_of_fd;
    std::vector<int> ready_ports;
    std::vector<char> port_marked;
    bool named = false;
    uint64_t socket_changes = 0;
    uint64_t map_changes = 0;
    size_t music = 0, paging4 = 0, paging6 = 0;
    rtimestamp named_at;
    std::vector<udp_datagram> burst = std::vector<udp_datagram>(burst_size);
    // The RTP sockets found ready this round, read together before the
    // ports handle them, and what each gave.
    std::vector<udp*> first_sockets;
    std::vector<unsigned char> first_counts;  // datagrams asked of each (1 or 2)
    std::vector<udp_reads> first_reads;
    std::vector<int> first_read_of_port;  // port -> index into first_reads, -1: not read ahead
    // The rounds counted, and the last one in which each port was ready.
    uint32_t round = 0;
    std::vector<uint32_t> ready_in_round;
    // The ports found in the call map under their Call-ID, with the map's
    // change count then (plus one; 0: not found or not asked): until an
    // entry of the port comes or goes, a port whose Call-ID is still the
    // one it was found under is still there, and a round asks the map only
    // about the others.
    std::vector<uint64_t> mapped_at;
    std::vector<str> mapped_call_id;
    // Written when another thread arms a timer that comes before all the
    // others while the loop waits (timeout_queue::delay_and_register_fd).
    int wake_fd = -1;
    uint64_t wake_serial = 0;
};

// The datagrams of a round: those handed on, and those dropped unheard (from
// another source than the latched one, or of a second stream).
struct round_count {
    int used = 0;
    int dropped = 0;
};

// The thread's processor time. The load counts it rather than the time a
// pass took, which also held the waits for srv_run_mutex, the batching pause
// and any time the thread was kept from running: junk packets a thousand a
// second had made the load look full while the process was nearly idle.
int64_t thread_cpu_ns() {
    timespec t{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return 0;
    return static_cast<int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// The work of the passes. Rounds that only dropped packets are not media
// work: a flood at a call's port costs the thread its reading, and dropping
// a call would not lessen that, so it must not move the load.
struct pass_work {
    int64_t at_end = -1;  // processor time at the last wait end
    int64_t unheard = 0;  // of the time since, spent on rounds that only dropped
    // The work since the last wait end, which now becomes the new one.
    int64_t take() {
        int64_t now = thread_cpu_ns();
        int64_t work = at_end < 0 ? 0 : now - at_end - unheard;
        at_end = now;
        unheard = 0;
        return work > 0 ? work : 0;
    }
};

// The thread's processor time is the one clock that costs a system call
// to read (and the run queue's lock). Read after every wait, it was two
// calls a round, as many as the sends and reads of a round at a few calls;
// read after every round that read sockets, still a sixth of the loop's
// system calls at ten calls a second. A round only adds its wait to the
// pass it belongs to, and the passes go to the load once they span this
// long.
constexpr int64_t load_span_ns = 10000000;

struct load_span {
    rtimestamp from;  // the wait end the work was last taken at
    void at_wait_end(const rtimestamp& end, pass_work& work) {
        if (from.is_set() && end - from >= 0 && end - from < load_span_ns) return;
        performance_statistics(from, end, work.take());
        from = end;
    }
};

bool names_hold(const media_sockets& m, const rtimestamp& now) {
    return m.named && m.socket_changes == udp_socket_changes() && m.map_changes == call_port_map.changes &&
           m.music == moh_rtps.size() && m.paging4 == multicast_ports4.size() && m.paging6 == multicast_ports6.size() &&
           now.is_set() && now - m.named_at >= 0 && now - m.named_at < renaming_ns;
}

void name_sockets(media_sockets& m, const rtimestamp& now);

void add_udp(media_sockets& m, const udp& socket, int port) {
    int fd = socket.get_socket();
    if (fd < 0) return;
    m.set.watch(fd, socket.get_serial());
    if (static_cast<size_t>(fd) >= m.port_of_fd.size()) m.port_of_fd.resize(static_cast<size_t>(fd) + 64, -1);
    m.port_of_fd[static_cast<size_t>(fd)] = port;
}

bool ready(const epoll_set& set, const udp& socket) { return set.readable(socket.get_socket(), socket.get_serial()); }

void add_port_sockets(media_sockets& m, call_port& p, int n) {
    if (p.media4) {
        add_udp(m, p.rtp4, n);
        add_udp(m, p.rtcp4, n);
    }
    if (p.media6) {
        add_udp(m, p.rtp6, n);
        add_udp(m, p.rtcp6, n);
    }
    for (auto& relay : p.relays) add_udp(m, relay.second.socket, n);
    add_udp(m, p.t38_4, n);
    add_udp(m, p.t38_6, n);
}

void forward_relayed(call_port& p, const str& key, const str& data, const rtimestamp& arrival) {
    int sent_bytes = data.length() > rtp_header_length ? data.length() - rtp_header_length : 0;
    for (int n : port_media(p.index).rtp_destinations) {
        if (n < 0 || n >= call_port_count) continue;
        call_port& listener = call_ports[n];
        if (listener.is_free()) continue;
        listener.relay_packets_sent++;
        listener.relay_bytes_sent += static_cast<uint64_t>(sent_bytes);
        listener.last_media = arrival;
        auto relay = listener.relays.find(key);
        if (relay == listener.relays.end() || relay->second.destination.address.empty()) continue;
        relay->second.socket.set_destination(relay->second.destination);
        relay->second.socket.send(data);
    }
}

// What waits on a port's RTP socket, in bursts of one system call each, up
// to most_per_round datagrams; stops early once the socket closes (a packet
// may make the port choose the other address family).
void read_rtp(media_sockets& m, call_port& p, udp& rtp, const rtimestamp& arrival, round_count& count) {
    for (int read = 0; read < most_per_round && rtp.get_socket() >= 0;) {
        int got = rtp.receive_burst(m.burst.data(), burst_size);
        // The kernel's time of the burst's last datagram stands for each.
        uint32_t when = got > 0 && p.wants_receive_times() ? rtp.receive_time() : 0;
        for (int k = 0; k < got; k++) {
            const udp_datagram& d = m.burst[static_cast<size_t>(k)];
            if (receive_rtp(p, d.data, d.sender, arrival, when))
                count.used++;
            else
                count.dropped++;
        }
        read += got;
        if (got < burst_size) break;
    }
}

// The datagram read ahead from a port's RTP socket.
void take_read_ahead(call_port& p, udp& rtp, const udp_reads& r, const rtimestamp& arrival, round_count& count) {
    if (r.failed) {
        // As a burst gives it: one entry without data, the refusing peer.
        ip_port sender;
        rtp.report_receive_error(r.error, sender);
        if (receive_rtp(p, str(), sender, arrival, 0))
            count.used++;
        else
            count.dropped++;
        return;
    }
    uint32_t when = r.count > 0 && p.wants_receive_times() ? rtp.receive_time() : 0;
    for (int k = 0; k < r.count; k++) {
        if (receive_rtp(p, r.got[k].data, r.got[k].sender, arrival, when))
            count.used++;
        else
            count.dropped++;
    }
}

void read_port(media_sockets& m, int n, char* buffer, const rtimestamp& arrival, round_count& count) {
    const epoll_set& set = m.set;
    call_port& p = call_ports[n];
    str data;
    ip_port source;
    int ahead =
        static_cast<size_t>(n) < m.first_read_of_port.size() ? m.first_read_of_port[static_cast<size_t>(n)] : -1;
    auto media = [&](udp& rtp, udp& rtcp) {
        // The read-ahead entries of a port are its IPv4 socket's, then its IPv6 one's.
        int mine = -1;
        if (ahead >= 0 && ahead < static_cast<int>(m.first_sockets.size()) &&
            m.first_sockets[static_cast<size_t>(ahead)] == &rtp)
            mine = ahead++;
        // What was read ahead of a socket since closed (the port's earlier
        // packets may have moved it) goes with it.
        if (mine >= 0) {
            if (ready(set, rtp)) {
                const udp_reads& r = m.first_reads[static_cast<size_t>(mine)];
                take_read_ahead(p, rtp, r, arrival, count);
                // A busy port that gave all that was asked of it may hold
                // more (a flood, or a peer's burst): the rest in bursts.
                if (!r.failed && r.count == 2) read_rtp(m, p, rtp, arrival, count);
            }
        } else if (ready(set, rtp)) {
            read_rtp(m, p, rtp, arrival, count);
        }
        if (ready(set, rtcp)) {
            rtcp.receive_into(data, source, buffer, buffer_size);
            receive_rtcp(p, data, source, arrival);
            count.used++;
        }
    };
    if (p.media4) media(p.rtp4, p.rtcp4);
    if (p.media6) media(p.rtp6, p.rtcp6);
    for (auto& relay : p.relays) {
        if (!ready(set, relay.second.socket)) continue;
        relay.second.socket.receive_into(data, source, buffer, buffer_size);
        if (data.empty()) continue;
        // A stranger's packet neither reaches the other side nor keeps the
        // call alive.
        if (!receive_relay_packet(p, relay.first, source)) {
            count.dropped++;
            continue;
        }
        count.used++;
        p.last_media = arrival;
        p.relay_packets_received++;
        p.relay_bytes_received += static_cast<uint64_t>(data.length());
        forward_relayed(p, relay.first, data, arrival);
    }
    if (ready(set, p.t38_4)) {
        p.t38_4.receive_into(data, source, buffer, buffer_size);
        receive_t38(n, data, source, arrival);
        count.used++;
    }
    if (ready(set, p.t38_6)) {
        p.t38_6.receive_into(data, source, buffer, buffer_size);
        receive_t38(n, data, source, arrival);
        count.used++;
    }
}

// Whether port n is still a port of its call: the wait let other threads
// end calls and reuse ports. Ports may share a Call-ID (told apart by their
// tags), so every entry of the Call-ID counts, not only the first. The map
// is asked again only once an entry of this port has come or gone or the
// port's Call-ID has changed: a lookup by Call-ID for every ready port of
// every round cost as much as a tenth of a busy loop, and asking again for
// every ready port after any call's entries changed (each call start and
// end) was still about 2 % of the thread at ten calls a second.
bool still_in_map(media_sockets& m, int n) {
    if (n < 0 || n >= call_port_count) return false;
    size_t i = static_cast<size_t>(n);
    if (m.mapped_at.size() < static_cast<size_t>(call_port_count)) {
        m.mapped_at.resize(static_cast<size_t>(call_port_count), 0);
        m.mapped_call_id.resize(static_cast<size_t>(call_port_count));
    }
    const str& call_id = call_ports[n].call_id;
    uint64_t now = call_port_map.changes + 1;
    // The kept copy shares the Call-ID's bytes while neither changed (a
    // shared block is copied before it is written): then the views alone
    // tell, and the bytes need not be read.
    const str& kept = m.mapped_call_id[i];
    bool same = kept.block == call_id.block && kept.start == call_id.start && kept.end == call_id.end;
    if (m.mapped_at[i] != 0 && call_port_map.changed_at(n) < m.mapped_at[i] && (same || kept == call_id)) return true;
    m.mapped_at[i] = 0;
    auto range = call_port_map.equal_range(call_id);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second == n) {
            m.mapped_at[i] = now;
            m.mapped_call_id[i] = call_id;
            return true;
        }
    return false;
}

// The ready RTP sockets of the round's ports read all at once (where the
// thread has its batch) before any port handles its packets: one datagram
// of each, as a stream sends a packet every 10 ms or more and a round
// lasts a millisecond. A port ready in two rounds running may have more
// waiting (a peer's burst, a flood, or rounds made longer by a busy
// machine): two of it, and what is left after those in bursts of its own.
void read_ahead(media_sockets& m) {
    if (m.first_read_of_port.size() < static_cast<size_t>(call_port_count))
        m.first_read_of_port.resize(static_cast<size_t>(call_port_count), -1);
    if (m.ready_in_round.size() < static_cast<size_t>(call_port_count))
        m.ready_in_round.resize(static_cast<size_t>(call_port_count), 0);
    if (++m.round == 0) {
        for (uint32_t& r : m.ready_in_round) r = 0;
        m.round = 2;
    }
    m.first_sockets.clear();
    m.first_counts.clear();
    bool batch = udp_send_batch_open();
    for (int n : m.ready_ports) {
        uint32_t& last = m.ready_in_round[static_cast<size_t>(n)];
        unsigned char reads = last + 1 == m.round ? 2 : 1;
        last = m.round;
        if (!batch) continue;
        call_port& p = call_ports[n];
        int first = static_cast<int>(m.first_sockets.size());
        if (p.media4 && ready(m.set, p.rtp4)) m.first_sockets.push_back(&p.rtp4);
        if (p.media6 && ready(m.set, p.rtp6)) m.first_sockets.push_back(&p.rtp6);
        m.first_counts.resize(m.first_sockets.size(), reads);
        if (static_cast<int>(m.first_sockets.size()) > first) m.first_read_of_port[static_cast<size_t>(n)] = first;
    }
    if (m.first_sockets.empty()) return;
    m.first_reads.resize(m.first_sockets.size());
    if (!udp_receive_each(m.first_sockets.data(), static_cast<int>(m.first_sockets.size()), m.first_reads.data(),
                          m.first_counts.data())) {
        // Read one by one after all.
        for (int n : m.ready_ports) m.first_read_of_port[static_cast<size_t>(n)] = -1;
        m.first_sockets.clear();
    }
}

void read_sockets(media_sockets& m, char* buffer, const rtimestamp& arrival, round_count& count) {
    srv_run_mutex.must_own("run_tarvsrv_rtp", __LINE__);
    const epoll_set& set = m.set;
    m.ready_ports.clear();
    if (m.port_marked.size() < static_cast<size_t>(call_port_count)) m.port_marked.resize(call_port_count, 0);
    bool others = false;
    for (int fd : set.ready()) {
        if (fd == m.wake_fd) continue;
        int n = m.port_of_fd[static_cast<size_t>(fd)];
        if (n < 0 || n >= call_port_count) {
            others = true;
        } else if (!m.port_marked[static_cast<size_t>(n)]) {
            m.port_marked[static_cast<size_t>(n)] = 1;
            m.ready_ports.push_back(n);
            // What the checks below read first of each port.
            __builtin_prefetch(&call_ports[n]);
            __builtin_prefetch(&call_ports[n].call_id);
        }
    }
    std::sort(m.ready_ports.begin(), m.ready_ports.end());
    // Whether each port is still its call's is asked once, right after the
    // wait; a port's packets end no call at once (ends go through the SIP
    // thread), but a port freed meanwhile is passed over.
    size_t kept = 0;
    for (int n : m.ready_ports) {
        m.port_marked[static_cast<size_t>(n)] = 0;
        if (!still_in_map(m, n)) continue;
        m.ready_ports[kept++] = n;
        const call_port& p = call_ports[n];
        if (p.rtp4.record) __builtin_prefetch(p.rtp4.record);
    }
    m.ready_ports.resize(kept);
    // The ports' state is asked for a few ports ahead of the one in hand,
    // its links (sockets, destinations) a little later: near enough to be
    // there when its turn comes, few enough to stay in the cache.
    constexpr size_t state_ahead = 8, links_ahead = 4;
    const std::vector<int>& ports = m.ready_ports;
    for (size_t k = 0; k < ports.size() && k < state_ahead; k++) prefetch_port_state(ports[k]);
    read_ahead(m);
    for (size_t k = 0; k < ports.size() && k < links_ahead; k++) prefetch_port_links(ports[k]);
    for (size_t k = 0; k < ports.size(); k++) {
        if (k + state_ahead < ports.size()) prefetch_port_state(ports[k + state_ahead]);
        if (k + links_ahead < ports.size()) prefetch_port_links(ports[k + links_ahead]);
        int n = ports[k];
        if (!call_ports[n].is_free()) read_port(m, n, buffer, arrival, count);
        m.first_read_of_port[static_cast<size_t>(n)] = -1;
    }
    if (!others) return;
    str data;
    ip_port source;
    for (auto& entry : moh_rtps) {
        if (ready(set, entry.second.socket4)) {
            entry.second.socket4.receive_into(data, source, buffer, buffer_size);
            if (moh_stream_accepts(entry.first, source)) on_rtp(entry.second, data, source);
            count.used++;
        }
        if (ready(set, entry.second.socket6)) {
            entry.second.socket6.receive_into(data, source, buffer, buffer_size);
            if (moh_stream_accepts(entry.first, source)) on_rtp(entry.second, data, source);
            count.used++;
        }
    }
    for (std::list<udp>* list : {&multicast_ports4, &multicast_ports6})
        for (udp& socket : *list)
            if (ready(set, socket)) {
                socket.receive_into(data, source, buffer, buffer_size);
                count.used++;
            }
}

void name_sockets(media_sockets& m, const rtimestamp& now) {
    m.set.begin_round();
    // From the map's array of its entries: the walk down the tree's nodes
    // waited on memory at each, after every call's sockets opened or closed.
    for (const auto& entry : call_port_map.in_order())
        if (entry.second >= 0 && entry.second < call_port_count)
            add_port_sockets(m, call_ports[entry.second], entry.second);
    for (auto& entry : moh_rtps) {
        add_udp(m, entry.second.socket4, -1);
        add_udp(m, entry.second.socket6, -1);
    }
    for (udp& socket : multicast_ports4) add_udp(m, socket, -1);
    for (udp& socket : multicast_ports6) add_udp(m, socket, -1);
    if (m.wake_fd >= 0) m.set.watch(m.wake_fd, m.wake_serial);
    m.named = true;
    m.socket_changes = udp_socket_changes();
    m.map_changes = call_port_map.changes;
    m.music = moh_rtps.size();
    m.paging4 = multicast_ports4.size();
    m.paging6 = multicast_ports6.size();
    m.named_at = now;
}

// What the round sent goes out before the thread lets srv_run_mutex go:
// other threads may close the ports' sockets once they hold it. With it go
// the RTCP packets the ports handed over, and then, without the lock, the
// thread closes the sockets they gave up (media_handover.h).
void release_run_mutex(std::vector<int>& closing) {
    take_media_handover(closing);
    udp_flush_sends();
    srv_run_mutex.unlock("run_tarvsrv_rtp", __LINE__);
    for (int fd : closing) udp_close_handed(fd);
    closing.clear();
}

}  // namespace

void run_tarvsrv_rtp() {
    srv_run_mutex.lock("run_tarvsrv_rtp", __LINE__);
    // The packets of a round, one per port from hundreds of ports, leave
    // in one system call where the kernel allows it.
    udp_open_send_batch();
    start_media_handover();
    std::vector<int> closing;
    std::vector<char> receive_buffer(buffer_size);
    media_sockets sockets;
    // A timer another thread arms (the start of a call's media and its
    // ring-back) ends the wait at once: the loop looked at the queue only
    // before it began waiting on its sockets, up to 200 ms before.
    sockets.wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (sockets.wake_fd < 0)
        log_line(log_general, level_always, "RTP thread cannot create its wake-up descriptor, error %d", errno);
    sockets.wake_serial = new_socket_serial();
    epoll_set& set = sockets.set;
    // The ports' sockets are closed by other threads, or handed to this one
    // to close: those leave the set by themselves, without a failing
    // removal each (four a call).
    set.set_open_test(udp_socket_is_open);
    rtimestamp previous_end;
    bool after_pause = false;  // the last round ended with the batching pause
    pass_work work;
    load_span span;
    for (;;) {
        srv_run_mutex.must_own("run_tarvsrv_rtp", __LINE__);
        // The end of the last wait stands for now: the round's work since
        // is well under the renaming interval.
        if (!names_hold(sockets, previous_end)) name_sockets(sockets, previous_end);

        rtimestamp wait_start;
        int id = 0;
        // The wake-up descriptor is registered under the same hold of the
        // timer lock that reads the delay, so a timer inserted after that
        // wakes the wait.
        int delay = rtp_thread_queue.delay_and_register_fd(wait_start, id, sockets.wake_fd);
        bool may_run_timer = true;
        int result = 0;  // ready descriptors; 0 time-out; -1 failure
        int error = 0;
        if (delay == 0) {
            set.wait(0);
        } else {
            if (delay < 0 || delay > 300) {
                delay = 200;
                may_run_timer = false;
            }
            int64_t wait_us = static_cast<int64_t>(delay) * 1000 - rtimestamp::cpu_offset_us;
            if (wait_us <= 0) wait_us = 100;
            release_run_mutex(closing);
            result = set.wait(wait_us * 1000);
            error = errno;
            srv_run_mutex.lock("run_tarvsrv_rtp", __LINE__);
        }
        // The thread's own timers, armed while it runs, need no wake-up.
        rtp_thread_queue.register_wakeup_fd(-1);
        bool woken = false;
        if (sockets.wake_fd >= 0 && set.readable(sockets.wake_fd, sockets.wake_serial)) {
            uint64_t count = 0;
            if (read(sockets.wake_fd, &count, sizeof count) < 0) count = 0;
            woken = true;
            if (result > 0) result--;
        }
        rtimestamp wait_end = rtimestamp::current();
        bool reads = set.ready().size() > (woken ? 1u : 0u);
        span.at_wait_end(wait_end, work);
        previous_end = wait_end;

        if (result < 0) {
            if (error != EINTR && error != EBADF)
                log_line(log_general, level_info, "select returns error %d (rtp)", error);
            continue;
        }
        bool timer_ran = false;
        if (result == 0 && may_run_timer && rtp_thread_queue.wait_id() == id) {
            rtp_thread_queue.next();
            timer_ran = true;
        } else if (woken && result == 0) {
            // Woken for the new first timer, which is due now or soon.
            timer_ran = rtp_thread_queue.next_due();
        }
        // The timers due with it (an RTCP report on the media clock's tick)
        // run in the same round: their packets leave in the round's one
        // flush, and no round that only looks at the sockets follows.
        if (timer_ran)
            for (int k = 1; k < timers_per_round && rtp_thread_queue.next_due(); k++) {
            }
        round_count count;
        // A round that only drops is no work (pass_work): its reading is
        // timed from here, the timer's work left out. The steady clock
        // (no system call) stands for the thread's own here: the reading
        // runs through under srv_run_mutex, at the thread's real-time
        // priority, without a wait. A round with nothing ready reads
        // nothing (but counts as a round of read_ahead's).
        rtimestamp read_start = timer_ran && reads ? rtimestamp::current() : wait_end;
        read_sockets(sockets, receive_buffer.data(), wait_end, count);
        if (reads && count.dropped > 0 && count.used == 0) work.unheard += rtimestamp::current() - read_start;
        // Packets arrive one by one from hundreds of streams; taking them in
        // batches of at most a millisecond keeps the cost of watching every
        // socket from being paid for each packet.
        // A wake for a timer is no packet: the timer runs at the next look.
        bool pause = result > 0 && !woken;
        // A round after a pause that read more pauses again only while its
        // burst goes on: with nothing waiting now, the burst has ended (at a
        // few calls, the called phones' echoes came in with that round), and
        // the next datagram ends the wait at once, no later than a pause
        // would have read it. A pause that found nothing cost the thread a
        // sleep and a wake-up before that wait.
        if (pause && after_pause) pause = count.used + count.dropped >= rest_of_burst && set.any_ready();
        after_pause = false;
        if (pause) {
            int64_t spent = rtimestamp::current() - wait_end;
            after_pause = true;
            if (spent >= 0 && spent < batch_ns) {
                timespec rest{0, static_cast<long>(batch_ns - spent)};
                release_run_mutex(closing);
                nanosleep(&rest, nullptr);
                srv_run_mutex.lock("run_tarvsrv_rtp", __LINE__);
            }
        }
    }
}
