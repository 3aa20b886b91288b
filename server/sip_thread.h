// The SIP thread: the server side's network loop over the SIP UDP sockets,
// the SIP TCP and TLS listeners and the two DNS client sockets. It holds
// srv_run_mutex except while it waits, answers STUN Binding Requests,
// hands SIP messages to the SIP stack and accepts stream connections at
// the pace of the setting sip_rate, within the bounds of each peer address,
// each onto a thread of its own.
#pragma once

#include <cstddef>

#include "core/clock.h"
#include "core/str.h"
#include "net/ip_port.h"
#include "net/udp.h"

// The SIP thread's loop; never returns.
void run_tarvsrv_sip();

// The SIP thread's records and kept answers live half a minute and more,
// so its malloc arena grows for as long as registrations and calls come in
// faster than before, and glibc grows a thread's arena by one mprotect call
// for each page it needs. The loop first takes this much from its arena in
// pieces and gives it all back: glibc returns the memory itself at once
// (it trims the freed top) but keeps that much of the arena's heap
// writable, so later growth within it costs no system call. Most of the
// arena's first heap (64 MiB): only address space stays reserved.
constexpr size_t sip_thread_heap_reserve = size_t(48) << 20;
// Whether the SIP thread allocates from a malloc arena of its own, as glibc
// gives each thread by default; the loop reserves only then. The server asks
// for one arena for all its threads (program_main), the main one, which
// grows by brk with a pad at its top, not by a call per page; and there the
// freed pieces are trimmed only when nothing was allocated above them
// meanwhile: with the other threads starting beside the SIP thread they
// often stayed as a hole of 42 MiB in the heap, whose header pages (3 MiB)
// stayed resident, so that the idle server's memory varied by as much
// between runs.
extern bool sip_thread_has_own_arena;
// Takes about `bytes` from the calling thread's malloc arena and frees it
// again, the last piece first; stops early when malloc fails. Does nothing
// in a sanitizer build, whose allocator is not glibc's.
void reserve_thread_heap(size_t bytes);

// The pause in ms after a look at the SIP listeners for `rate` looks a
// second (the setting sip_rate): 1000 / rate, none for a rate of 0 or less.
int sip_accept_delay_ms(int rate);
// How long the SIP listeners stay out of the wait from `now`: 0 or less
// means they are looked at now. With room for a connection (see
// sip_accept_room) the rest of the pause since the last look, none before
// the first; without room a full pause, or 200 ms without a rate, before
// the room is looked at again.
int sip_accept_wait_ms(bool room, int accept_delay_ms, const rtimestamp& last_accept, const rtimestamp& now);

// One datagram read from a SIP UDP socket: STUN is answered or given to the
// trunk that asked, a complete SIP message goes to the SIP stack. Caller
// holds srv_run_mutex.
void sip_udp_packet(const str& socket_key, udp& socket, const str& datagram, const ip_port& source);
