// The processor the SIP thread and the control thread share. They hand each
// call's messages to each other some ten times a call: on one processor a
// handoff wakes the other thread where the message is still in cache, on
// two it costs a wake-up across processors and the message's cache lines
// (some 15 % of a call's processor time in the call benchmark). The two are
// bound together to one processor at start and move together to the
// idlest one when other work keeps theirs busy.
#pragma once

#include <cstdint>
#include <vector>

// The processor for the two at start, given the processors the process may
// use, the RTP thread's mask (affinity_mask) and the processor the caller
// runs on: that one when it is allowed and the RTP thread's is elsewhere,
// else the next allowed one after it outside the RTP thread's mask, else
// the current or the first allowed one. -1 when none is allowed.
int first_signalling_cpu(const std::vector<bool>& allowed, unsigned rtp_mask, int current);

// The processor to move the two to after a review period, or -1 to stay:
// when they waited for their processor more than a twentieth of the period,
// the allowed processor that was idle the longest, if it was idle a tenth
// of the period longer than theirs. idle_ns holds each processor's idle
// time over the period.
int next_signalling_cpu(const std::vector<bool>& allowed, const std::vector<uint64_t>& idle_ns, int current,
                        uint64_t waited_ns, uint64_t period_ns);

// Called by start_threads before it starts the threads: picks the shared
// processor.
void choose_signalling_cpu();
// Called by the SIP and the control thread (which 0 and 1) before their
// loops: binds the calling thread to the shared processor; when both are
// bound, the reviews start on the control side. A binding the process may
// not make is logged, and the threads then run where the system puts them.
void join_signalling_cpu(int which);
