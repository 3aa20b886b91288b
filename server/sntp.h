// The SNTP server as the main loop reaches it. Until the server is built no
// SNTP socket is opened (ip_ntp_port is empty by default), so the main loop
// polls nothing here. Control side, under ctrl_run_mutex.
#pragma once

#include "core/str.h"
#include "net/ip_port.h"
#include "net/udp.h"

inline udp sntp_socket4;
inline udp sntp_socket6;

inline void sntp_open_sockets() {}

// Answers one SNTP request.
inline void sntp_answer(udp& socket, const str& data, const ip_port& source) {
    (void)socket;
    (void)data;
    (void)source;
}
