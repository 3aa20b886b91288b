// The SIP thread's loop and its sorting of UDP datagrams; the loop also
// runs the server side's timers and bus messages (sip_thread_queue). Runs
// on the SIP thread under srv_run_mutex, released only for the wait and
// while a connection thread is created; nothing here blocks on the network.
#include "server/sip_thread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "bus/bus.h"
#include "core/constant_strings.h"
#include "core/log_helpers.h"
#include "core/mutex.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "core/timer.h"
#include "net/access_list.h"
#include "net/bytes.h"
#include "net/dns.h"
#include "net/epoll_set.h"
#include "net/interfaces.h"
#include "net/text_framing.h"
#include "net/udp_sender.h"
#include "registrar/trunks.h"
#include "server/process_start.h"
#include "server/sip_connection_threads.h"
#include "settings/settings_registry.h"
#include "sip/sip_ports.h"
#include "sip/sip_receive.h"
#include "sip/sip_stream.h"
#include "sip/stun_message.h"

namespace {

void answer_binding_request(udp& socket, const stun_message& request, const ip_port& source) {
    // The answer tells the sender its address: a refused source gets nothing.
    if (!bw_valid_source(source.address, true)) return;
    socket.set_destination(source);
    socket.send(stun_binding_answer(request, source));
}

void give_response_to_trunks(const str& datagram) {
    str id = datagram.substr(4, 16);
    for (auto& entry : srvtrunks) {
        const str& request = entry.second.stun_request;
        if (request.length() >= 20 && request.substr(4, 16) == id)
            entry.second.on_stun_response(stun_message(datagram));
    }
}

}  // namespace

void sip_udp_packet(const str& socket_key, udp& socket, const str& datagram, const ip_port& source) {
    if (datagram.length() >= 8 && (datagram.at(0) == 0 || datagram.at(0) == 1)) {
        srv_run_mutex.must_own("sip_udp_packet", __LINE__);
        stun_message message(datagram);
        if (message.message_type == stun_binding_response)
            give_response_to_trunks(datagram);
        else if (message.message_type == stun_binding_request)
            answer_binding_request(socket, message, source);
        return;
    }
    bool invalid = false;
    str message = cut_stream_message(datagram, false, invalid);
    if (!message.empty()) {
        sip_receive_message(socket_key, message, source, c_udp);
        return;
    }
    // A datagram is all there will ever be: a complete header block whose
    // Content-Length promises more goes to the receive entry, which answers
    // such a request with 400 instead of dropping it silently.
    if (datagram.find("\r\n\r\n") > 0) {
        sip_receive_message(socket_key, datagram, source, c_udp);
        return;
    }
    // RTP and RTCP (version 2 in the first byte's top bits) are no SIP:
    // such a datagram is a media stream sent to the wrong port, most often
    // by a phone that still sends to a port this host used for a call
    // before. It is the sender's mistake and says so.
    if (datagram.length() >= 12 && (datagram.at(0) & 0xc0) == 0x80) {
        if (log_enabled(log_sip, level_trace)) {
            str from = source.to_text();
            log_add_message(log_sip, level_trace,
                            str_format("Dropped a stray RTP datagram from %s (%d bytes): the sender sends media to "
                                       "this SIP port",
                                       &from, datagram.length()),
                            str());
        }
        return;
    }
    if (datagram.length() > 4 && log_enabled(log_sip, level_trace)) {
        str from = source.to_text();
        str hex = bytes_to_hex(datagram.left(100), false);
        log_add_message(log_sip, level_trace, str_format("Illegal pdu(%s=%d): %s", &from, datagram.length(), &hex),
                        str());
    }
}

namespace {

// Datagrams read from one socket per round of the loop.
constexpr int udp_burst = 32;

// Runs the server side's due timers and bus messages, a bounded number per
// round so that a flood of them cannot starve the sockets.
bool run_due_timers() {
    bool ran = false;
    for (int i = 0; i < 256 && sip_thread_queue.next_due(); i++) ran = true;
    return ran;
}

// Without a rate, how often a full thread table is looked at again.
constexpr int full_look_ms = 200;

// The longest wait of a round: below the first retransmission's 500 ms.
constexpr int longest_wait_ms = 250;

}  // namespace

bool sip_thread_has_own_arena = true;

void reserve_thread_heap(size_t bytes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitizer's allocator has no glibc arena to prepare, and would only
    // hold the pieces in its quarantine.
    static_cast<void>(bytes);
#else
    // Below glibc's mmap threshold, so that each piece comes from the
    // thread's arena; a piece's header is the only page each one touches.
    constexpr size_t piece = 64 * 1024 - 64;
    constexpr int most = 1024;
    void* pieces[most];
    int n = 0;
    for (size_t taken = 0; taken < bytes && n < most; taken += piece) {
        pieces[n] = std::malloc(piece);
        if (!pieces[n]) break;
        n++;
    }
    // The last first: each joins the arena's top, which is then trimmed.
    while (n > 0) std::free(pieces[--n]);
#endif
}

int sip_accept_delay_ms(int rate) { return rate > 0 ? 1000 / rate : 0; }

int sip_accept_wait_ms(bool room, int accept_delay_ms, const rtimestamp& last_accept, const rtimestamp& now) {
    if (!room) return accept_delay_ms > 0 ? accept_delay_ms : full_look_ms;
    if (!last_accept.is_set()) return 0;
    return accept_delay_ms - now.ms_since(last_accept);
}

void run_tarvsrv_sip() {
    if (sip_thread_has_own_arena) reserve_thread_heap(sip_thread_heap_reserve);
    srv_run_mutex.lock("run_tarvsrv_sip", __LINE__);
    sip_set_port();
    max_sip_threads = ctrl_read_registry(setting::sip_threads).to_int();
    int accept_delay = sip_accept_delay_ms(ctrl_read_registry(setting::sip_rate).to_int());
    rtimestamp last_accept;
    // The server side's timers and bus messages run on this thread too: one
    // thread under srv_run_mutex instead of two handing it back and forth
    // for every message.
    int wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_fd < 0)
        log_line(log_general, level_always, "SIP thread cannot create its wake-up descriptor, error %d", errno);
    // The descriptors stay in the kernel's set between rounds (epoll): a
    // round's wait then costs what is ready, not a look at every socket.
    uint64_t wake_serial = new_socket_serial();
    int waits = 0;
    rtimestamp last_event = rtimestamp::current();
    epoll_set set;
    udp_datagram datagrams[udp_burst];
    // Kept from round to round, so that their storage is reused.
    std::vector<std::pair<str, udp>> readable_udp;
    std::vector<tcp_tls_socket> readable_tcp;
    for (;;) {
        set.begin_round();
        for (auto& entry : sip_udp_ports)
            if (fd_in_range(entry.second.get_socket())) set.watch(entry.second.get_socket(), entry.second.get_serial());
        srv_run_mutex.must_own("run_tarvsrv_sip", __LINE__);

        // The listeners are looked at no more often than the rate allows,
        // and only while a new connection can get a thread; fork_sip_tcp
        // holds each address to its bounds.
        int accept_wait = sip_accept_wait_ms(sip_accept_room(), accept_delay, last_accept, rtimestamp::current());
        bool accepting = accept_wait <= 0;
        if (accepting)
            for (auto& entry : sip_tcp_ports) set.watch(entry.second.get_socket(), entry.second.get_serial());
        set.watch(dns_port4.get_socket(), dns_port4.get_serial());
        set.watch(dns_port6.get_socket(), dns_port6.get_serial());
        set.watch(wake_fd, wake_serial);

        int timeout_ms = !accepting ? accept_wait : (sip_ports_init && set.size() > 1 ? -1 : 10000);
        // A wait without limit ends after a while all the same: a timer
        // that another thread schedules for later than that then wakes
        // nobody. Most of them are the retransmissions, half a second on, of
        // what the control thread sends; each was a wake-up of its own.
        bool capped = timeout_ms < 0;
        if (capped) timeout_ms = longest_wait_ms;
        rtimestamp now;
        int id = 0;
        int due_ms = sip_thread_queue.delay_and_register_fd(now, id, wake_fd, timeout_ms);
        if (due_ms >= 0 && due_ms < timeout_ms) {
            timeout_ms = due_ms;
            capped = false;
        }
        int ready = 0;
        int error = 0;
        if (timeout_ms != 0) {
            srv_run_mutex.unlock("run_tarvsrv_sip", __LINE__);
            ready = set.wait(int64_t(timeout_ms) * 1000000);
            error = errno;
            srv_run_mutex.lock("run_tarvsrv_sip", __LINE__);
        } else {
            ready = set.wait(0);
            error = errno;
        }
        sip_thread_queue.register_wakeup_fd(-1);
        srv_run_mutex.must_own("run_tarvsrv_sip", __LINE__);
        // What this round sends leaves together once the round is done.
        udp_sender_wakeups_held round;
        if (ready > 0 && set.readable(wake_fd, wake_serial)) {
            uint64_t count = 0;
            if (read(wake_fd, &count, sizeof count) < 0) count = 0;
            ready--;
        }
        bool timers_ran = false;
        {
            // The timers' and bus messages' posts to the control side wake
            // the control thread once, when they are done, not once each;
            // those this thread may take (bus/control_handover.h) it takes,
            // as it does after its datagrams.
            control_wakeups_held timer_posts(true);
            timers_ran = run_due_timers();
        }

        if (ready < 0) {
            if (error != EINTR && error != EBADF)
                log_line(log_general, level_info, "select returns error %d (sip)", error);
            continue;
        }
        if (ready == 0) {
            if (timers_ran || due_ms >= 0 || capped) continue;
            int before = waits++;
            if (before > 0 && before % 60 == 0)
                log_line(log_general, level_info, "SIP client waited for %d sec!",
                         rtimestamp::current().seconds_since(last_event));
            continue;
        }
        waits = 0;
        last_event.now();

        // Copies of the handles of the ports with something to read: the SIP
        // stack may reopen its ports while a datagram is handled.
        readable_udp.clear();
        for (const auto& entry : sip_udp_ports)
            if (set.readable(entry.second.get_socket(), entry.second.get_serial())) readable_udp.push_back(entry);
        // The registration decisions this round asks for are taken here
        // when the control lock is free (bus/control_handover.h), a backlog
        // too: handed to the control thread, each decision cost two threads'
        // wake-ups and both side locks changing hands, about a tenth more
        // processor time a registration for the same rate.
        control_wakeups_held burst(true);
        for (auto& entry : readable_udp) {
            // What waited is taken in one go, a bounded number so that the
            // other sockets, timers and bus messages still get their turn.
            int n = entry.second.receive_burst(datagrams, udp_burst);
            if (n == 0) {
                // Readable yet nothing there: where the last datagram went
                // refused it.
                on_connection_refused(c_udp, entry.second.get_destination());
                continue;
            }
            for (int i = 0; i < n; i++) {
                udp_datagram& d = datagrams[i];
                if (d.data.empty()) {
                    // A refused destination: where the last datagram went.
                    ip_port refused = d.sender.is_empty() ? entry.second.get_destination() : d.sender;
                    on_connection_refused(c_udp, refused);
                    continue;
                }
                // Datagrams already read are handled even if the ports are
                // reopened meanwhile: their answers go by the socket's key.
                sip_udp_packet(entry.first, entry.second, d.data, d.sender);
                d.data.clear();
            }
        }
        if (accepting) {
            readable_tcp.clear();
            for (const auto& entry : sip_tcp_ports)
                if (set.readable(entry.second.get_socket(), entry.second.get_serial()))
                    readable_tcp.push_back(entry.second);
            for (tcp_tls_socket& listener : readable_tcp) fork_sip_tcp(listener);
            // Only a look that found a connection waiting starts a pause:
            // datagrams do not hold the listeners back.
            if (!readable_tcp.empty()) last_accept.now();
        }
        for (udp* socket : {&dns_port4, &dns_port6}) {
            if (!set.readable(socket->get_socket(), socket->get_serial())) continue;
            str datagram;
            ip_port source;
            socket->receive(datagram, source);
            if (!datagram.empty()) dns_answer(dns_services, datagram, source);
        }
    }
}
