// The transaction layer as the receive path sees it: recognising received
// repetitions of requests and responses. Server side, under srv_run_mutex.
// Only the test exists so far; retransmission handling completes it.
#pragma once

#include "core/str.h"
#include "sip/sip_message.h"

// True when the message repeats one already handled and is consumed here.
bool message_repetition(const sip_message& message, const str& transport_name);
