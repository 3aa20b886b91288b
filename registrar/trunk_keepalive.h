// The keep-alive of a trunk's registration flow and the STUN binding
// exchange that can learn its mapped address. Server side under
// srv_run_mutex; the timers run on sip_thread_queue and nothing blocks.
#pragma once

#include "core/str.h"

// One keep-alive packet on the trunk's flow, then the next one scheduled.
void send_keep_alive(const str& trunk_name_key);
// One STUN retransmission step of the trunk's exchange.
void resend_stun(const str& trunk_name_key);
// The packet of a keep-alive mode: STUN Binding Request (2), CR LF (3),
// four zero bytes otherwise.
str keep_alive_packet(int mode);
