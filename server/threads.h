// The process's threads: the eight long-lived threads started once by
// start_threads, the control side's timer worker, the RTP thread's processor
// binding, and the creation of detached connection threads with their stack
// size. No thread ever ends except the connection threads.
#pragma once

#include <cstddef>

#include "core/str.h"

// Starts the RTP, SIP, control, e-mail client, web client,
// midnight, log writer and audio file threads, in this order; lock
// operations take effect from here on.
void start_threads();

// The processor mask of an affinity_mask value: its number when it is an
// integer, else 1 (processor 0).
unsigned affinity_mask_of(const str& setting);
// Binds the calling thread to the processors of affinity_mask; a binding
// the process may not make is logged and skipped. True when it was bound.
bool set_process_affinity();
// Puts the calling thread under SCHED_RR at its lowest priority; logged and
// skipped where the process may not. True when set.
bool set_realtime_priority();

// The stack size of a connection thread: thread_stack_size MiB, 4 when the
// setting is empty, below 1 or above 10.
size_t connection_thread_stack_size();
// Starts a detached thread with that stack size; false (and the error code)
// when it could not be created.
bool start_connection_thread(void* (*body)(void*), void* argument, int& error);
