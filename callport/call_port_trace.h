// The per-call SIP trace of each call port. Only the recording exists so
// far; the call ports themselves complete it.
#pragma once

#include "bus/bus.h"
#include "core/str.h"

// The trace text of each call port written out so far: read a port's trace
// through call_port_trace, which writes out what is still pending first.
extern str call_port_traces[call_port_count];

// Adds one message to the trace of call port `port` (0 to 511).
void format_sip_trace(int port, const str& text, const str& direction, const str& key);
// The whole trace of the port, its pending messages written out.
const str& call_port_trace(int port);
// Empties the port's trace, pending messages included.
void clear_call_port_trace(int port);
