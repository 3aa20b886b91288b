// The thread that makes the system calls of outgoing SIP datagrams: the SIP
// thread queues each datagram with its socket and destination and sends
// the round's datagrams itself when the round ends; datagrams queued
// outside such a round are handed to the system by this thread, several
// per call. Datagrams of one socket leave in the order they were queued.
// Until the thread is started (and in tests) every datagram is sent at once
// by its caller.
#pragma once

#include "core/str.h"
#include "net/ip_port.h"

// Starts taking datagrams; the calling thread then runs the sender for
// good. Called once, on the thread that is to send.
void run_udp_sender();
// Whether run_udp_sender has started.
bool udp_sender_running();
// Queues the bytes for the socket; false (nothing queued) when the sender
// does not run, so that the caller sends them itself.
bool udp_send_later(int socket, const ip_port& destination, const str& bytes);
// While a thread holds this, its datagrams are queued, and when the
// outermost hold ends the holding thread hands all that waits to the
// system itself, several per call: a round of the SIP thread costs no
// wake-up of the sender and one system call per socket, not one per
// datagram.
class udp_sender_wakeups_held {
public:
    udp_sender_wakeups_held();
    ~udp_sender_wakeups_held();
    udp_sender_wakeups_held(const udp_sender_wakeups_held&) = delete;
    udp_sender_wakeups_held& operator=(const udp_sender_wakeups_held&) = delete;
};
// Sends now what this thread queued under its hold, so that it leaves
// before the thread pauses on purpose.
void udp_sender_wake_owed();
// Before a socket is closed: its queued datagrams are sent now and a send
// in progress is waited for, so that none goes out on a reused descriptor.
void udp_sender_flush(int socket);
// Datagrams queued and not yet handed to the system (status and tests).
int udp_sender_backlog();
