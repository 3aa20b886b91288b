// The syslog client and the host's system log. The client uses a plain UDP
// socket of its own so that the runtime core needs nothing of the network
// layer; it never resolves names (the setting must hold an address).
#include "core/syslog_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>

#include "core/host_port.h"
#include "core/log.h"
#include "core/log_writer.h"
#include "core/str_format.h"

syslog_client sl_client;

namespace {

const char* const month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void log_syslog_event(int level, const str& message) {
    if (log_enabled(log_app, level)) log_add_message(log_app, level, message, str::null);
}

}  // namespace

void syslog_client::refresh_host_name() {
    char name[128];
    if (gethostname(name, sizeof name) != 0) {
        host_name = str("unknown-pbx");
        return;
    }
    name[sizeof name - 1] = 0;
    host_name = str(name);
}

void syslog_client::set_server(const str& text) {
    mutex_hold hold(log_output_mutex, "set_server", __LINE__);
    if (text.empty()) {
        enabled = false;
        log_syslog_event(7, str("syslog is disabled on the PBX"));
        return;
    }
    refresh_host_name();
    str host = host_port_get_host(text);
    int port = host_port_get_port(text).to_int();
    if (port <= 0 || port > 65535) port = 514;

    sockaddr_storage dest{};
    socklen_t dest_len = 0;
    str host_z = host;
    const char* h = host_z.c_str();
    sockaddr_in* v4 = reinterpret_cast<sockaddr_in*>(&dest);
    sockaddr_in6* v6 = reinterpret_cast<sockaddr_in6*>(&dest);
    if (inet_pton(AF_INET, h, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        dest_len = sizeof(sockaddr_in);
    } else if (inet_pton(AF_INET6, h, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        dest_len = sizeof(sockaddr_in6);
    } else {
        // A name would need a DNS look-up on the writer thread; refuse it
        // openly instead of sending to an address nobody meant.
        enabled = false;
        log_syslog_event(1, str_format("syslog server %s is not an IP address, syslog is disabled", &text));
        return;
    }

    if (socket_fd >= 0) close(socket_fd);
    socket_fd = socket(dest.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socket_fd < 0) {
        log_syslog_event(0, str_format("syslog: could not open a UDP socket: %S", std::strerror(errno)));
    } else {
        sockaddr_storage any{};
        any.ss_family = dest.ss_family;
        if (::bind(socket_fd, reinterpret_cast<sockaddr*>(&any), dest_len) != 0)
            log_syslog_event(0, str_format("syslog: could not bind the UDP socket: %S", std::strerror(errno)));
    }
    destination = dest;
    destination_length = dest_len;
    log_syslog_event(1, str_format("syslog messages will be sent to %s", &text));
    enabled = true;
}

str syslog_client::priority(int facility, int level) {
    int severity = level <= 4 ? (level < 0 ? 0 : level) : level <= 6 ? 5 : level == 7 ? 6 : 7;
    int pri = facility * 8 + severity;
    if (pri == 0) return str("<0>");
    return str_format("<%03d>", pri);
}

str syslog_client::timestamp(const tm& local) {
    const char* month = local.tm_mon >= 0 && local.tm_mon <= 11 ? month_names[local.tm_mon] : month_names[0];
    return str_format("%S %02d %02d:%02d:%02d", month, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

void syslog_client::send(int level, const str& message, const str& extra, const tm& local) {
    if (!enabled || socket_fd < 0) return;
    str pri = priority(16, level);
    str time = timestamp(local);
    str datagram = str_format("%s%s %s %s %s", &pri, &time, &host_name, &message, &extra);
    int n = datagram.length() > 1024 ? 1024 : datagram.length();
    // A failed send is not retried: the entry is in the files anyway.
    ssize_t sent = sendto(socket_fd, datagram.data(), static_cast<size_t>(n), 0,
                          reinterpret_cast<const sockaddr*>(&destination), destination_length);
    (void)sent;
}

void open_system_log() { openlog("PBX", LOG_PID, LOG_DAEMON); }

void write_system_log(const str& text) {
    str copy = text;
    syslog(LOG_NOTICE, "PBX: %s", copy.c_str());
}
