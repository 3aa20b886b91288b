// run_server and keep_alive_timer. The loop builds its poll set afresh on
// every pass, so listeners reopened by a restart are picked up at once.
// Everything after the wait runs under ctrl_run_mutex.
#include "server/main_loop.h"

#include <unistd.h>

#include <cerrno>
#include <map>
#include <vector>

#include "apps/conference/scheduled_conferences.h"
#include "apps/timed_calls/timed_calls.h"
#include "core/log_helpers.h"
#include "core/log_writer.h"
#include "core/mutex.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "db/tables.h"
#include "email/email_client.h"
#include "net/access_list.h"
#include "net/interfaces.h"
#include "net/poll_set.h"
#include "presence/notification_sessions.h"
#include "provisioning/tftp.h"
#include "registrar/trunks.h"
#include "routing/co_lines.h"
#include "server/listen_ports.h"
#include "server/pcap.h"
#include "server/performance.h"
#include "server/process_start.h"
#include "server/snmp.h"
#include "server/sntp.h"
#include "server/startup.h"
#include "server/threads.h"
#include "server/web_connections.h"
#include "settings/branding.h"
#include "settings/settings_registry.h"
#include "sip/sip_ports.h"

// Immortal, like every timeout that lives as long as the process.
timeout& keep_alive_timeout = *new timeout;
int http_accept_delay = 0;

namespace {

// The most connections taken from one readable web listener in a pass.
constexpr int web_accept_burst = 128;

// When the last statistics sample was taken; 0 before the first.
uint64_t last_sample_ms = 0;

void add(poll_set& set, const udp& socket) {
    if (fd_in_range(socket.get_socket())) set.add_read(socket.get_socket());
}

bool ready(const poll_set& set, const udp& socket) { return set.readable(socket.get_socket()); }

void take_statistics_sample() {
    ms_timestamp now;
    if (last_sample_ms != 0 && now.value - last_sample_ms <= 240000) return;
    record_key_sample(str(), cobjs.size(), legs.size());
    std::map<int, int> per_trunk;
    for (int row = legs.first_row(); row; row = legs.next_row(row)) {
        int trunk = legs.get_int(row, "trunk");
        if (trunk != 0) per_trunk[trunk]++;
    }
    for (const auto& entry : per_trunk) record_key_sample(str(entry.first, 0), entry.second, entry.second);
    int without_event = 0;
    for (int row = registrations.first_row(); row; row = registrations.next_row(row))
        if (registrations.get(row, "event").empty()) without_event++;
    record_registration_sample(registrations.size(), without_event);
    last_sample_ms = now.value;
}

str start_mail_body() {
    return str("PBX system is started with version - ") + str(version_text) + str(" ") + str(__DATE__) + str(" ") +
           str(__TIME__);
}

// Reads one datagram of a readable socket; false when there was none.
bool receive(const poll_set& set, udp& socket, str& data, ip_port& source) {
    if (!ready(set, socket)) return false;
    socket.receive(data, source);
    return true;
}

// A PBX whose ports another program holds (another copy, say) serves
// neither its phones nor its administrator there: the start names every
// port that failed, with its setting, in one line and ends, instead of
// running on and retrying. No thread runs yet, so the log is written here.
void stop_on_unopened_ports(std::vector<unopened_port>& failed) {
    sip_unopened_ports(failed);
    if (failed.empty()) return;
    log_line(log_general, level_always, unopened_ports_line(failed));
    write_queued_log_entries();
    log_up = false;
    _exit(unopened_port_status);
}

}  // namespace

int web_accept_wait(int running, int maximum, int accept_delay, int ms_since_failed_accept, bool failed_before) {
    // Held back at the maximum, or after the system gave no connection:
    // look again after the pacing delay, or after 200 ms when there is no
    // pacing, so the maximum always holds.
    int hold = accept_delay > 0 ? accept_delay : 200;
    if (running >= maximum) return hold;
    if (!failed_before) return 0;
    return hold - ms_since_failed_accept;
}

void keep_alive_timer() {
    ctrl_run_mutex.must_own("keep_alive_timer", __LINE__);
    int delay = update_service_flags_and_blocks();
    take_statistics_sample();
    run_timed_calls();
    expire_co_lines();
    srv_run_mutex.lock("keep_alive_timer", __LINE__);
    check_trunk_reregistration();
    srv_run_mutex.unlock("keep_alive_timer", __LINE__);
    update_scheduled_conference_status();
    keep_alive_timeout.callback(http_thread_queue, rtimestamp::from_seconds(delay),
                                callback_argument(keep_alive_timer));
}

void run_server() {
    // The SIP sockets open before any thread runs: a trunk's first REGISTER
    // goes out as soon as the trunk is set up, and a datagram sent while no
    // socket exists is lost, so the carrier would first see the retry.
    {
        mutex_hold hold(srv_run_mutex, "run_server", __LINE__);
        sip_open_ports_at_start();
    }
    // The web, LDAP, SNMP and TFTP ports open before any thread runs too,
    // so that a start that cannot have them ends before it begins.
    std::vector<unopened_port> failed;
    {
        mutex_hold hold(ctrl_run_mutex, "run_server", __LINE__);
        open_listen_ports_at_start(failed);
    }
    stop_on_unopened_ports(failed);
    sntp_open_sockets();
    ctrl_write_registry(setting::reboot, str(), true);
    send_admin_event_email(setting::email_restart_system, str("PBX Start"), start_mail_body(), str());
    declare_cdr_tables();
    declare_rates_table();
    declare_outbounds_table();
    start_threads();
    start_upgrade_writer();
    init_trunks();
    ctrl_run_mutex.lock("run_server", __LINE__);
    keep_alive_timeout.callback(http_thread_queue, rtimestamp::from_seconds(10), callback_argument(keep_alive_timer));
    start_performance_statistics();
    http_set_port();
    snmp_set_port();
    tftp_set_port();

    int rate = ctrl_read_registry(setting::http_rate).to_int();
    http_accept_delay = rate >= 1 ? 1000 / rate : 0;
    http_threads_max = ctrl_read_registry(setting::http_threads).to_int();
    keep_alive_linger_ms = main_loop_keep_alive_linger_ms;
    rtimestamp failed_accept;
    int waits = 0;
    poll_set set;
    for (;;) {
        set.clear();
        for (udp& socket : snmp_ports) add(set, socket);
        pcap_add_to_select(set);
        add(set, sntp_socket4);
        add(set, sntp_socket6);
        for (udp& socket : tftp_read_ports) add(set, socket);
        for (auto& entry : tftp_transfers) add(set, entry.second.socket);

        // A thread that waits in a long poll does no work: it does not count
        // against the maximum, or a few consoles would keep every other
        // request out (each source is still held to its own share of
        // connections).
        int busy = http_threads_running.load() - long_poll_waiters();
        // Accepting is not paced: a connection waits without a thread
        // until it sends something, and the pace holds back each source by
        // itself as its connections get their threads, so a flood of
        // connections from elsewhere keeps no one in the listen queue.
        int accept_wait = web_accept_wait(busy, http_threads_max, http_accept_delay,
                                          failed_accept.is_set() ? rtimestamp::current().ms_since(failed_accept) : 0,
                                          failed_accept.is_set());
        if (accept_wait <= 0)
            for (const tcp_tls_socket& listener : web_listeners)
                if (fd_in_range(listener.get_socket())) set.add_read(listener.get_socket());
        int held_wait = add_held_web_connections(set, busy < http_threads_max, http_accept_delay);

        // Unbounded only once every web port is open and there is something
        // to wait for.
        int timeout_ms = accept_wait > 0 ? accept_wait : (web_ports_open && set.size() > 0 ? -1 : 10000);
        if (held_wait >= 0 && (timeout_ms < 0 || held_wait < timeout_ms)) timeout_ms = held_wait;
        ctrl_run_mutex.unlock("run_server", __LINE__);
        int result = set.wait(timeout_ms);
        int error = errno;
        ctrl_run_mutex.lock("run_server", __LINE__);

        if (result < 0) {
            if (error != EINTR && error != EBADF) log_line(log_general, level_info, "select returns error %d", error);
            continue;
        }
        if (result == 0) {
            // The idle times and paces of the kept connections are looked
            // at as the next pass builds its set; a whole head whose
            // source's pace has passed gets its thread now.
            if (timeout_ms == held_wait) {
                start_ready_web_connections(set, http_accept_delay);
                continue;
            }
            int before = waits++;
            if (before > 0 && before % 60 == 0)
                log_line(log_general, level_info, "HTTP/NTP/SNMP client waited for %d sec!", waits / 2);
            continue;
        }
        waits = 0;

        str data;
        ip_port source;
        for (udp& socket : snmp_ports)
            if (receive(set, socket, data, source) && data.length() >= 5 && bw_valid_source(source.address, false))
                snmp_handle_packet(socket, data, source);
        pcap_read(set);
        for (udp* socket : {&sntp_socket4, &sntp_socket6})
            if (receive(set, *socket, data, source) && !data.empty()) sntp_answer(*socket, data, source);
        for (udp& socket : tftp_read_ports)
            if (receive(set, socket, data, source) && bw_valid_source(source.address, false))
                tftp_on_packet(socket, data, source);
        for (int port : tftp_poll_order()) {
            auto entry = tftp_transfers.find(port);
            if (!receive(set, entry->second.socket, data, source)) continue;
            tftp_served(port);
            // The handler may end the transfer and remove its entry.
            if (bw_valid_source(source.address, false)) tftp_on_transfer_packet(entry->second, data, source);
            break;
        }
        start_ready_web_connections(set, http_accept_delay);
        if (accept_wait > 0) continue;
        // A copy: a restart may rebuild the list while a thread starts.
        std::list<tcp_tls_socket> listeners = web_listeners;
        for (const tcp_tls_socket& listener : listeners) {
            if (!set.readable(listener.get_socket())) continue;
            // Every connection the system has completed is taken in this
            // pass (at most a queue's worth): one a pass left a flood's
            // connections in a full queue while the loop waited for the lock.
            for (int taken = 0; taken < web_accept_burst; taken++) {
                web_accept_result result = accept_web_connection(listener);
                if (result == web_accept_failed) failed_accept.now();
                if (result != web_accepted) break;
            }
        }
    }
}
