// The web and directory connection threads: one detached thread per
// connection accepted on a web or LDAP listener. fork_http starts it and
// waits until it has accepted; the thread reads its connection under
// ctrl_run_mutex (released only for the wait) and hands the bytes to the
// web server's input handler. Control side.
#pragma once

#include <atomic>

#include "core/mutex.h"
#include "net/tcp.h"

// Running connection threads; raised and lowered under ctrl_run_mutex,
// read by the status pages and reports without it.
extern std::atomic<int> http_threads_running;
// The maximum (setting http_threads), set by the main loop.
extern int http_threads_max;
// Given by a new thread once it has accepted its connection.
extern semaphore http_thread_started;

// Starts a thread for one pending connection of the listener; caller holds
// ctrl_run_mutex, which is released while the thread starts.
void fork_http(const tcp_tls_socket& listener);
int http_thread_count();
