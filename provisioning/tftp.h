// The TFTP server as the main loop reaches it: the request sockets (opened
// by the listening ports from ip_tftp_port), the sockets of running
// transfers and the two packet handlers. Until the server is built requests
// are dropped. Control-side state, under ctrl_run_mutex.
#pragma once

#include <list>
#include <map>

#include "core/str.h"
#include "net/ip_port.h"
#include "net/udp.h"

inline std::list<udp> tftp_read_ports;

struct tftp_transfer {
    udp socket;
};
// Running transfers by their local port.
inline std::map<int, tftp_transfer> tftp_transfers;

// A read or write request on a request socket.
inline void tftp_on_packet(udp& socket, const str& data, const ip_port& source) {
    (void)socket;
    (void)data;
    (void)source;
}
// ACK, DATA or ERROR of a running transfer; may end it and remove its socket.
inline void tftp_on_transfer_packet(tftp_transfer& transfer, const str& data, const ip_port& source) {
    (void)transfer;
    (void)data;
    (void)source;
}
