// Whether the control thread, once it has drained ctrl_queue, handles the
// server side's messages its handlers posted itself, under srv_run_mutex,
// while that lock is free (the SIP thread waiting for its sockets), instead
// of waking the SIP thread for them: a bus round trip of the SIP thread then
// costs it no wake-up. The SIP thread is still woken when the lock is held,
// when more are left than one go takes, and for what follows a StartDialog.
#pragma once

#include <atomic>

// Set once by the control thread as it starts; tests that drive the queues
// by hand leave it off.
extern std::atomic<bool> control_thread_takes_server_messages;
