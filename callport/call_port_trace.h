// The per-call SIP trace of each call port. Only the recording exists so
// far; the call ports themselves complete it.
#pragma once

#include "bus/bus.h"
#include "core/str.h"

// The trace text of each call port, as the call's own message log.
extern str call_port_traces[call_port_count];

// Adds one message to the trace of call port `port` (0 to 511).
void format_sip_trace(int port, const str& text, const str& direction, const str& key);
