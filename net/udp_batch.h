// Datagrams of many UDP sockets sent, and read, with one system call: while a thread
// has its send batch open, udp::send gathers each datagram (bytes, socket,
// destination) and udp_flush_sends hands the lot to the kernel through an
// io_uring. A busy media loop sends one packet per socket and round from
// hundreds of sockets, where sendmmsg (one socket per call) saves nothing.
// Without io_uring (an old kernel, or one that forbids it) the batch never
// opens and every send goes out at once, as before. One batch per thread,
// no lock; a thread must flush before another may close its sockets (the
// media loop flushes before it lets srv_run_mutex go). Reading works the
// same way: the sockets that a wait found ready are read together.
#pragma once

#include <sys/socket.h>

#include "net/udp.h"

// Opens the calling thread's batch; false (and sends stay immediate) when
// the kernel offers no io_uring.
bool udp_open_send_batch();
// Sends what the calling thread gathered and closes its batch: its sends
// go out at once again, as before udp_open_send_batch (for tests, whose
// one thread goes on to code that never flushes).
void udp_close_send_batch();
// Whether the calling thread gathers its sends.
bool udp_send_batch_open();
// Sends what the thread gathered; the batch stays open. The count of
// datagrams the kernel refused (a full socket buffer, an unreachable
// destination) is returned; they are dropped as a failed sendto drops them.
int udp_flush_sends();
// Gathers one datagram for fd; false when no batch is open, the datagram
// is too large for a slot (the caller sends it itself), or it went out at
// once. A full batch is flushed first.
bool udp_gather_send(int fd, const void* bytes, int n, const sockaddr* to, socklen_t to_length);
// Whether datagrams wait in the thread's batch; a socket's closing
// flushes them first, so that none goes out of a later socket of the same
// number.
bool udp_sends_pending();
// What udp_receive_each read from one socket: up to two datagrams, in
// the order they came; as many as were asked for say that more may wait.
// failed: the first read failed otherwise than for want of a datagram
// (error holds its errno): the caller reports it as udp::receive does, and
// may read on.
struct udp_reads {
    udp_datagram got[2];
    int count = 0;
    bool failed = false;
    int error = 0;
};
// Reads sockets[k] into out[k], each up to reads (1 or 2) datagrams, all
// of them with one system call; a socket closed meanwhile reads nothing.
// False when no batch is open (the caller reads each socket itself).
bool udp_receive_each(udp* const* sockets, int count, udp_reads* out, int reads = 2);
// The same with a count of reads (1 or 2) for each socket.
bool udp_receive_each(udp* const* sockets, int count, udp_reads* out, const unsigned char* reads);

// The datagrams the thread's batch has handed to the kernel so far, and
// the system calls that took.
long long udp_batch_sent();
long long udp_batch_calls();
