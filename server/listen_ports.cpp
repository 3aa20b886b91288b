// Opening the web, LDAP, SNMP and TFTP listeners from their listen lists.
// Runs on control-side threads under ctrl_run_mutex; what the port look-ups
// need of the web listeners is published to net/web_address after each
// opening.
#include "server/listen_ports.h"

#include <vector>

#include "core/log_helpers.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "core/timer.h"
#include "net/interfaces.h"
#include "net/ip_port.h"
#include "net/ip_routing.h"
#include "net/web_address.h"
#include "provisioning/tftp.h"
#include "settings/settings_registry.h"

std::list<tcp_tls_socket> web_listeners;
std::list<udp> snmp_ports;
bool web_ports_open = false;

namespace {

str applied_http, applied_https, applied_ldap, applied_snmp, applied_tftp;
// While the start opens the ports: the ports that failed, named together
// in one line by the start instead of one line each.
std::vector<unopened_port>* start_failures = nullptr;

// Notes the failed port for the start's line; false when no start is
// noting them (the caller logs the port then).
bool noted_for_start(const char* transport, int port, const str& entry, const char* service, int setting_id) {
    if (!start_failures) return false;
    unopened_port p;
    p.transport = str(transport);
    p.port = port;
    int slash = entry.find(str("/"));
    p.address = slash < 0 ? str() : entry.left(slash);
    p.service = str(service);
    p.setting = setting_id;
    note_unopened_port(*start_failures, p);
    return true;
}
// The queue of connects not yet accepted on a web or LDAP listener (the
// most tcp_tls_socket::listen sets). When the queue is full the system
// drops the client's last handshake packet and retries it only a few
// times: a connection that the client counts as open can then be lost
// without a word, so a flood must not fill the queue while the main loop
// waits for the lock.
constexpr int web_listen_backlog = 128;
// Immortal: a static timeout destroyed at exit would lock the timer lock
// after its own destruction.
timeout& http_retry = *new timeout;

void update_listener_views() {
    std::vector<web_listener_view> views;
    for (const tcp_tls_socket& l : web_listeners)
        views.push_back(web_listener_view{l.tls, l.kind, l.get_port(), l.get_address().length()});
    set_web_listener_views(std::move(views));
}

void retry_http_set_port() { http_set_port(); }

// Address bytes and port of an expanded "address/port" entry.
void read_entry(const str& entry, str& address, int& port) {
    int slash = -1;
    for (int i = entry.length() - 1; i >= 0; i--)
        if (entry.at(i) == '/') {
            slash = i;
            break;
        }
    str address_text = slash >= 0 ? entry.left(slash) : entry;
    address = parse_ip_adr(address_text);
    port = slash >= 0 ? entry.substr(slash + 1).to_int() : 0;
}

// Binds one UDP socket per entry of the list into ports; shared by SNMP
// and TFTP, which differ only in names and the replacement port.
void open_udp_list(const str& list, std::list<udp>& ports, int replacement, const char* name, int setting_id) {
    ports.clear();
    std::list<str> entries;
    split_port_list(list, entries);
    for (const str& entry : entries) {
        str address;
        int port;
        read_entry(entry, address, port);
        if (port < 1 || port > 65535) {
            log_line(log_general, level_always, "%S: Port number %d is invalid, taking %d instead", name, port,
                     replacement);
            port = replacement;
        }
        ports.push_back(udp());
        udp& socket = ports.back();
        if (!socket.bind(port, address, true)) {
            if (!noted_for_start("UDP", port, entry, name, setting_id))
                log_line(log_general, level_always, "Could not open UDP port %d for %S", port, name);
            ports.pop_back();
            continue;
        }
        if (!fd_in_range(socket.get_socket())) ports.pop_back();
    }
}

}  // namespace

bool open_web_listeners(const str& list, bool tls, stream_kind kind) {
    int setting_id = kind == stream_kind::ldap ? setting::ip_ldap_port
                     : tls                     ? setting::ip_https_port
                                               : setting::ip_http_port;
    bool ok = true;
    std::list<str> entries;
    split_port_list(list, entries);
    // Each port is named by what it serves: an LDAP port that cannot be
    // had is not a web port to look for.
    const char* protocol = kind == stream_kind::ldap ? "LDAP" : tls ? "HTTPS" : "HTTP";
    for (const str& entry : entries) {
        str address;
        int port;
        read_entry(entry, address, port);
        if (port < 1 || port > 65535) {
            int replacement = tls ? 443 : 80;
            log_line(log_general, level_always, "%S: Port number %d is invalid, taking %d instead", protocol, port,
                     replacement);
            port = replacement;
        }
        web_listeners.push_back(tcp_tls_socket());
        tcp_tls_socket& listener = web_listeners.back();
        listener.tls = tls ? 1 : 0;
        listener.kind = kind;
        // A listener that binds but cannot listen has no socket: it failed too.
        bool opened = listener.open(port, false, address);
        if (opened) listener.listen(web_listen_backlog);
        if (!opened || listener.get_socket() < 0) {
            if (!noted_for_start("TCP", port, entry, protocol, setting_id))
                log_line(log_general, level_always, "FATAL: Could not open TCP port %d for %S", port, protocol);
            ok = false;
            web_listeners.pop_back();
            continue;
        }
        if (!fd_in_range(listener.get_socket())) web_listeners.pop_back();
    }
    return ok;
}

void http_set_port() {
    ctrl_run_mutex.must_own("http_set_port", __LINE__);
    str http = ctrl_read_registry(setting::ip_http_port);
    str https = ctrl_read_registry(setting::ip_https_port);
    str ldap = ctrl_read_registry(setting::ip_ldap_port);
    if (http == applied_http && https == applied_https && ldap == applied_ldap) return;

    if (http.word(0, str::lws).empty() && https.word(0, str::lws).empty())
        log_line(log_general, level_always, str("Web access(HTTP/HTTPS) to the PBX is not available"));
    if (ldap.word(0, str::lws).empty()) log_line(log_general, level_error, str("LDAP to the PBX is not available"));

    web_listeners.clear();
    bool ok = open_web_listeners(http, false, stream_kind::undecided);
    ok = open_web_listeners(https, true, stream_kind::undecided) && ok;
    ok = open_web_listeners(ldap, false, stream_kind::ldap) && ok;
    update_listener_views();

    if (!ok) {
        http_retry.callback(http_thread_queue, rtimestamp::from_seconds(10), callback_argument(retry_http_set_port));
        return;
    }
    applied_http = http;
    applied_https = https;
    applied_ldap = ldap;
    web_ports_open = true;
}

void snmp_set_port() {
    str list = ctrl_read_registry(setting::ip_snmp_port);
    if (list == applied_snmp) return;
    applied_snmp = list;
    open_udp_list(list, snmp_ports, 161, "SNMP", setting::ip_snmp_port);
}

void tftp_set_port() {
    str list = ctrl_read_registry(setting::ip_tftp_port);
    if (list == applied_tftp) return;
    applied_tftp = list;
    open_udp_list(list, tftp_read_ports, 69, "TFTP", setting::ip_tftp_port);
}

void open_listen_ports_at_start(std::vector<unopened_port>& failed) {
    ctrl_run_mutex.must_own("open_listen_ports_at_start", __LINE__);
    start_failures = &failed;
    http_set_port();
    snmp_set_port();
    tftp_set_port();
    start_failures = nullptr;
}

void reset_listen_ports() {
    http_retry.clear();
    web_listeners.clear();
    snmp_ports.clear();
    tftp_read_ports.clear();
    update_listener_views();
    applied_http = applied_https = applied_ldap = applied_snmp = applied_tftp = str();
    web_ports_open = false;
}
