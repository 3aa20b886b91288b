// The two hand-overs that spare a bus round trip its thread wake-ups.
//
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

// Whether the SIP thread, at the end of a round that posted to ctrl_queue,
// handles the registration decisions at the queue's front itself, then the
// answers they posted, instead of waking the control thread and being woken
// again for the answers. For the decisions it lets srv_run_mutex go and
// takes ctrl_run_mutex, only when no other thread holds it, as a
// control-side thread; it takes srv_run_mutex back for the answers. Only messages handed across as values whose names
// the handlers' owner allows (let_server_thread_take: the registration decisions and a call's policy question, short
// table work in memory) are
// taken; the first other message and all behind it wait for the control thread, so the order stays that of the queue.
// A backlog of datagrams is no reason to leave them to the control thread: the two threads' hand-overs cost more
// processor time than the second thread gains. Set once by the SIP thread as it starts; tests that drive the queues by
// hand leave it off.
extern std::atomic<bool> server_thread_takes_registration_messages;
