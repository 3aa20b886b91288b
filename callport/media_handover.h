// The call ports' last media work, handed to the RTP thread: closing the
// media sockets a port gives up and sending the RTCP BYE of a call's end.
// Closing a socket that the RTP thread's epoll set watches took the kernel
// about ten microseconds, four sockets a call, and the BYE is a media
// packet like the RTP thread's own: there it leaves with the round's other
// packets, and the SIP and control threads, which carry every phone's
// signalling, pay for neither. Until the RTP loop takes them (and in tests
// without it), each is done at once by its caller. Server side under
// srv_run_mutex.
#pragma once

#include <vector>

#include "core/str.h"
#include "net/ip_port.h"

class udp;

// The RTP loop takes the handed work from now on.
void start_media_handover();
// Closes the socket, or hands its descriptor to the RTP loop to close.
void close_media_socket(udp& socket);
// Sends the datagram on the socket to the destination, or hands it to the
// RTP loop, which sends it before it closes any socket handed after it.
void send_media_packet(udp& socket, const ip_port& to, const str& packet);
// For the RTP loop, under srv_run_mutex: sends the handed datagrams (into
// its send batch) and adds the handed descriptors to closing, which it
// closes with udp_close_handed once it has flushed its sends.
void take_media_handover(std::vector<int>& closing);
// Descriptors and datagrams handed and not yet taken (tests).
int media_handover_backlog();
