// The TFTP server (RFC 1350) as the main loop reaches it: the request
// sockets (opened by the listening ports from ip_tftp_port), the sockets of
// running transfers and the packet handlers. Phones get the files of the
// folder "tftp" that everybody may read and files generated from anonymous
// plug-and-play templates; they may store files there, owner-only, when
// tftp_write is "true" and their address is in tftp_write_subnets. Control-side state, under ctrl_run_mutex; the timers
// run on http_thread_queue.
#pragma once

#include <list>
#include <map>
#include <vector>

#include "core/str.h"
#include "core/timer.h"
#include "net/ip_port.h"
#include "net/udp.h"

inline std::list<udp> tftp_read_ports;

constexpr int tftp_block_size = 512;
// How often a block goes out before the transfer is given up.
constexpr int tftp_max_tries = 4;
// The largest file a phone may store: settings, call lists and logs.
constexpr int tftp_max_write = 524288;

struct tftp_transfer {
    udp socket;
    ip_port peer;
    bool has_file = false;
    int fd = -1;
    str content;  // a generated file: the bytes not sent yet
    timeout expiry;
    timeout resend;
    str last_packet;
    int tries = 0;
    // Read: the block being sent; write: the block expected next. Counted
    // without end; packets carry its low 16 bits.
    int block = 1;
    bool last_block = false;
    str file_name;
    str received;
    bool write_done = false;
    bool writing = false;

    tftp_transfer() = default;
    tftp_transfer(const tftp_transfer&) = delete;
    tftp_transfer& operator=(const tftp_transfer&) = delete;
    ~tftp_transfer();
};
// Running transfers by their local port.
inline std::map<int, tftp_transfer> tftp_transfers;

// A datagram on a request socket.
void tftp_on_packet(udp& socket, const str& data, const ip_port& source);
// ACK, DATA or ERROR of a running transfer; may end it and remove its entry.
void tftp_on_transfer_packet(tftp_transfer& transfer, const str& data, const ip_port& source);
// The ports of the running transfers in the order the main loop looks at
// them: after the one served last, so that no busy transfer starves others.
std::vector<int> tftp_poll_order();
// The main loop served a datagram of this transfer.
void tftp_served(int port);

// The pieces, also for tests.
void tftp_read_request(udp& socket, const str& data, const ip_port& source);
void tftp_write_request(udp& socket, const str& data, const ip_port& source);
bool tftp_serve_folder_file(const str& name, const ip_port& peer);
void tftp_send_content(const str& text, const ip_port& peer, const str& name);
void tftp_send_error(udp& socket, int code, const str& message, const ip_port& destination);
