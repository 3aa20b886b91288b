// Opening the SIP sockets from the port settings and answering which own
// address and port a destination sees. Runs under srv_run_mutex (start-up,
// SIP thread). On a failed open only the failed entries
// are retried, so the keys of sockets that are open never change.
#include "sip/sip_ports.h"

#include <algorithm>
#include <list>
#include <vector>

#include "core/constant_strings.h"
#include "core/log.h"
#include "core/log_helpers.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "core/timer.h"
#include "net/interfaces.h"
#include "net/ip_routing.h"
#include "net/web_address.h"
#include "settings/settings_registry.h"
#include "sip/sip_connection.h"
#include "sip/sip_syntax.h"

std::map<str, udp> sip_udp_ports;
std::map<str, tcp_tls_socket> sip_tcp_ports;
bool sip_ports_init = false;

namespace {

const str sip_multicast_group("\xe0\x00\x01\x4b", 4);  // 224.0.1.75
// The queue of connects not yet accepted on a SIP TCP or TLS listener (the
// most tcp_tls_socket::listen sets).
constexpr int sip_listen_backlog = 128;

int udp_counter = 0;
int tcp_counter = 0;
str remembered_udp, remembered_tcp, remembered_tls;
// The entries of each kind still to open: all of them at first, afterwards
// only those whose open failed. The mark of a kind is set while its list is
// not empty.
bool udp_started = false, tcp_started = false;
std::list<str> udp_pending;
std::list<text_pair> tcp_pending;  // entry, and "t" for TLS
// Immortal: a static timeout would be destroyed after the timer lock at exit.
timeout& retry_timer = *new timeout;

str entry_address_text(const str& entry) { return entry.field(0, '/'); }
int entry_port(const str& entry) { return entry.field(1, '/').to_int(); }

// Off while the start opens the ports: it names every port that failed in
// one line.
bool log_each_failure = true;

// Bytes of datagrams a SIP port holds while the SIP thread is busy: a few
// thousand requests.
constexpr int sip_udp_receive_buffer = 4 << 20;

// Opens one UDP entry; true when it is open (or can never open, see below).
bool open_udp(const str& entry, const str& tos) {
    str address = entry_address_text(entry).empty() ? str() : parse_ip_adr(entry_address_text(entry));
    int port = entry_port(entry);
    if (port < 1 || port > 65535) {
        log_line(log_general, level_always, "SIP: UDP port number %d is invalid, taking %d instead", port, 5060);
        port = 5060;
    }
    str key = str_format("udp:%d", ++udp_counter);
    udp& socket = sip_udp_ports[key];
    if (!socket.bind(port, address, true)) {
        str text = ip_adr_to_text(address, true);
        if (log_each_failure)
            log_line(log_general, level_always, "FATAL: Could not open UDP port %s:%d for SIP", &text, port);
        sip_udp_ports.erase(key);
        return false;
    }
    // Every phone of an office registers again at once after a power cut:
    // the burst waits in the socket instead of being dropped.
    socket.set_receive_buffer(sip_udp_receive_buffer);
    socket.set_tos(tos);
    if (address.length() != 16) socket.join_multicast(sip_multicast_group, address);
    if (!fd_in_range(socket.get_socket())) sip_udp_ports.erase(key);
    return true;
}

bool open_tcp(const str& entry, bool sip, bool tls) {
    str address = entry_address_text(entry).empty() ? str() : parse_ip_adr(entry_address_text(entry));
    int port = entry_port(entry);
    int default_port = tls ? 5061 : 5060;
    if (port <= 0 || port > 65535) {
        log_line(log_general, level_always, "SIP: Port number %d is invalid, taking %d instead", port, default_port);
        port = default_port;
    }
    str key = str(++tcp_counter, 0);
    tcp_tls_socket& listener = sip_tcp_ports[key];
    listener.tls = tls ? 1 : 0;
    if (!listener.open(port, sip, address) || listener.get_socket() < 0) {
        if (log_each_failure) log_line(log_general, level_always, "FATAL: Could not open TCP port %d for SIP", port);
        sip_tcp_ports.erase(key);
        return false;
    }
    // Room for a burst of connects while the SIP thread is busy: whoever
    // comes beyond an address's bounds is refused once accepted.
    listener.listen(sip_listen_backlog);
    if (listener.get_socket() < 0) {
        sip_tcp_ports.erase(key);
        return false;
    }
    if (!fd_in_range(listener.get_socket())) sip_tcp_ports.erase(key);
    return true;
}

void retry_callback() { sip_set_port(); }

}  // namespace

void sip_set_port() {
    srv_run_mutex.must_own("sip_set_port", __LINE__);
    str udp_text = ctrl_read_registry(setting::ip_sip_udp_port);
    str tcp_text = ctrl_read_registry(setting::ip_sip_tcp_port);
    str tls_text = ctrl_read_registry(setting::ip_sip_tls_port);
    if (udp_text == remembered_udp && tcp_text == remembered_tcp && tls_text == remembered_tls) return;

    if (!udp_started) {
        udp_started = true;
        sip_udp_ports.clear();
        split_port_list(udp_text, udp_pending);
    }
    if (!udp_pending.empty()) {
        str tos = ctrl_read_registry(setting::tos_sip);
        for (auto i = udp_pending.begin(); i != udp_pending.end();)
            i = open_udp(*i, tos) ? udp_pending.erase(i) : std::next(i);
    }

    if (!tcp_started) {
        tcp_started = true;
        sip_tcp_ports.clear();
        std::list<str> entries;
        split_port_list(tcp_text, entries);
        for (const str& e : entries) tcp_pending.emplace_back(e, str());
        entries.clear();
        split_port_list(tls_text, entries);
        for (const str& e : entries) tcp_pending.emplace_back(e, str::t);
    }
    for (auto i = tcp_pending.begin(); i != tcp_pending.end();)
        i = open_tcp(i->name, true, !i->value.empty()) ? tcp_pending.erase(i) : std::next(i);

    if (!udp_pending.empty() || !tcp_pending.empty()) {
        retry_timer.callback(sip_thread_queue, rtimestamp::from_seconds(10), callback_argument(retry_callback));
        return;
    }
    remembered_udp = udp_text;
    remembered_tcp = tcp_text;
    remembered_tls = tls_text;
    sip_ports_init = true;
}

void sip_set_port2(const str& list, bool sip, bool tls) {
    srv_run_mutex.must_own("sip_set_port2", __LINE__);
    std::list<str> entries;
    split_port_list(list, entries);
    for (const str& e : entries)
        if (!open_tcp(e, sip, tls)) tcp_pending.emplace_back(e, tls ? str::t : str());
}

bool sip_no_port_open() {
    return sip_udp_ports.empty() && sip_tcp_ports.empty() && (!udp_pending.empty() || !tcp_pending.empty());
}

void sip_open_ports_at_start() {
    log_each_failure = false;
    sip_set_port();
    log_each_failure = true;
}

void sip_unopened_ports(std::vector<unopened_port>& ports) {
    auto note = [&](const char* transport, const str& entry, int default_port, int setting_id) {
        unopened_port p;
        p.transport = str(transport);
        p.port = entry_port(entry);
        if (p.port < 1 || p.port > 65535) p.port = default_port;
        p.address = entry_address_text(entry);
        p.service = str("SIP");
        p.setting = setting_id;
        note_unopened_port(ports, p);
    };
    for (const str& entry : udp_pending) note("UDP", entry, 5060, setting::ip_sip_udp_port);
    for (const text_pair& entry : tcp_pending) {
        bool tls = !entry.value.empty();
        note(tls ? "TLS" : "TCP", entry.name, tls ? 5061 : 5060,
             tls ? setting::ip_sip_tls_port : setting::ip_sip_tcp_port);
    }
}

void sip_close_ports() {
    retry_timer.clear();
    sip_udp_ports.clear();
    sip_tcp_ports.clear();
    udp_pending.clear();
    tcp_pending.clear();
    udp_started = tcp_started = false;
    remembered_udp.clear();
    remembered_tcp.clear();
    remembered_tls.clear();
    sip_ports_init = false;
}

ip_port sip_identity(const str& socket_key, int transport, const str& destination) {
    ip_port own;
    if (!socket_key.empty()) {
        if (transport == transport_udp) {
            auto found = sip_udp_ports.find(socket_key);
            if (found != sip_udp_ports.end()) {
                own.address = get_ip_replacement(destination, found->second.get_local_address());
                own.port = found->second.get_local_port();
            }
        } else {
            srv_run_mutex.must_own("sip_identity", __LINE__);
            auto found = sip_connections.find(socket_key);
            if (found != sip_connections.end()) {
                own = found->second.connection.get_local_address();
                own.address = get_ip_replacement(destination, own.address);
            }
        }
    }
    if (own.port == 0) {
        if (transport != transport_udp) {
            for (auto& entry : sip_tcp_ports) {
                bool tls = entry.second.tls != 0;
                if ((transport == transport_tls && tls) || (transport == transport_tcp && !tls))
                    own.port = entry.second.get_port();
            }
        } else {
            bool v6 = destination.length() == 16;
            for (auto& entry : sip_udp_ports) {
                if ((entry.second.get_local_address().length() == 16) == v6) {
                    own.port = entry.second.get_local_port();
                    break;
                }
            }
        }
    }
    if (own.address.empty() || own.address == c_0_0_0_0 || own.address == c_0000000000000000)
        own.address = get_ip_adr(destination);
    return own;
}

str sip_udp_socket_for(const str& destination) {
    bool v6 = destination.length() == 16;
    for (auto& entry : sip_udp_ports)
        if ((entry.second.get_local_address().length() == 16) == v6) return entry.first;
    return str();
}
