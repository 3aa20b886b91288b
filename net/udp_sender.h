// The thread that makes the system calls of outgoing SIP datagrams: the SIP
// thread queues each datagram with its socket and destination and goes on
// with the next request while this one hands them to the system, several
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
// While a thread holds this, its datagrams are queued at once but the
// sender is woken only when the outermost hold ends: a round of the SIP
// thread costs at most one wake-up of the sender, not one per datagram.
class udp_sender_wakeups_held {
public:
    udp_sender_wakeups_held();
    ~udp_sender_wakeups_held();
    udp_sender_wakeups_held(const udp_sender_wakeups_held&) = delete;
    udp_sender_wakeups_held& operator=(const udp_sender_wakeups_held&) = delete;
};
// Wakes the sender now for what this thread queued under its hold, so that
// it leaves before the thread pauses on purpose.
void udp_sender_wake_owed();
// Before a socket is closed: its queued datagrams are sent now and a send
// in progress is waited for, so that none goes out on a reused descriptor.
void udp_sender_flush(int socket);
// Datagrams queued and not yet handed to the system (status and tests).
int udp_sender_backlog();
