// The two ways out of the process for log entries besides the log files:
// the syslog client `sl_client`, which sends each entry the log writer
// handles as one BSD-syslog datagram to the collector of the setting
// `syslog_server_ip`, and the host's own system log for a few events.
#pragma once

#include <sys/socket.h>

#include <ctime>

#include "core/str.h"

class syslog_client {
public:
    bool enabled = false;
    int socket_fd = -1;              // bound to port 0 of the collector's family
    sockaddr_storage destination{};  // the collector
    socklen_t destination_length = 0;
    str host_name;  // the name this machine gives itself

    // From the setting's value: an address, optionally ":" and a port (an
    // IPv6 address in brackets); empty disables sending. Holds the log
    // writer's output lock, so no entry is sent while the socket changes.
    void set_server(const str& text);
    // Sends one entry; the log writer calls it with its output lock held.
    void send(int level, const str& message, const str& extra, const tm& local);
    void refresh_host_name();

    // "<PRI>" of facility and level, PRI zero-padded to three digits.
    static str priority(int facility, int level);
    // "Mar 05 14:07:09".
    static str timestamp(const tm& local);
};

extern syslog_client sl_client;

void open_system_log();
// The text is an argument of the format, never a format itself.
void write_system_log(const str& text);
