// The internal message bus as the server process reaches it: posting to the
// control side, the control side's dispatcher, and the few server-side
// notices. Until the bus is built the dispatcher drops every text; posting
// already queues and schedules the drain, so the order of texts holds.
#pragma once

#include "core/callback.h"
#include "core/mutex.h"
#include "core/str.h"
#include "core/timer.h"
#include "server/side_locks.h"

// The control side's drain of ctrl_queue (server/threads.cpp).
void tarvctl_soap();

// One shared drain timer, so that at most one drain is pending. Immortal:
// destroyed at exit it would lock the timer lock after its destruction.
inline timeout& ctrl_queue_timeout = *new timeout;

// Handles one bus text on the control side; caller holds ctrl_run_mutex.
inline void dispatch_ctrl_message(const str& text) { (void)text; }

// Appends the text to ctrl_queue and schedules the drain at once.
inline void out_post(const str& text) {
    {
        mutex_hold hold(ctrl_queue_mutex, "out_post", __LINE__);
        ctrl_queue.push_back(text);
    }
    ctrl_queue_timeout.callback(http_thread_queue, rtimestamp(), callback_argument(tarvctl_soap));
}

// Tells the server side to drop its call, registration and trunk state.
inline void post_reset() {}

// Reports a refused TLS peer certificate ("rc" as server, "rs" as client).
inline void post_report_rejected_certificate(const str& subject, const str& type, const str& certificate) {
    (void)subject;
    (void)type;
    (void)certificate;
}
