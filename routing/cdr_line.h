// The plain call record line: a record formatted by the cdr_format
// template and sent over a plain TCP connection to a receiver named by a
// "cdr:host:port" address (an IPv6 host in brackets). Control side, under
// ctrl_run_mutex; the connection is made later by the web client thread.
#pragma once

#include "core/str.h"
#include "routing/call_records.h"

// The value right-aligned in width characters, cut on the left when longer;
// width 0 leaves it unchanged.
str pad_cdr_field(const str& value, int width);
// The line for the format (without CRLF).
str format_cdr_tcp_line(const cdr_values& v, const str& format);
// The receiver as "host:port" ("[v6]:port" for an IPv6 host) of the part of
// the address after "cdr:"; a port below 1 or above 65535 becomes 12000.
// Empty when the host is.
str cdr_line_receiver(const str& rest);
// The "cdr" delivery of a record: rest is the address after "cdr:".
void send_cdr_line(const cdr_values& v, const str& rest, const str& address);
