// Header-block end, header/body split and the cutting of one SIP or HTTP
// message from a stream buffer, for the SIP, web and CTI receive paths.
// Never changes its argument and never frames a length it cannot trust.
#pragma once

#include "core/str.h"

// The largest message cut_stream_message accepts unless the caller gives
// its own bound (the whole message, headers included).
constexpr int max_stream_message_length = 64 * 1024 * 1024;

// Position of the first byte that is not space, tab, CR, LF or NUL; the
// length of the text when there is none.
int message_start(const str& text);
// Position just behind the first blank line (CR LF CR LF, CR CR or LF LF)
// from message_start on; 0 when there is none.
int header_block_end(const str& text);
// From message_start up to and including the blank line; empty without one.
str get_message_headers(const str& text);
// Everything behind the blank line; empty without one.
str get_message_body(const str& text);

// The first complete message of a receive buffer, starting at
// message_start; empty while none is complete. With missing_length_no_body
// a message without Content-Length (or "l") has no body; without it the
// rest of the buffer is the message. The buffer is not changed: the caller
// removes the skipped leading bytes and the result.
//
// A Content-Length that is negative or makes the message longer than
// max_length can never be framed: the result is empty and invalid is set,
// and the caller must close the stream (or drop the datagram) instead of
// waiting for bytes that will never make a message.
str cut_stream_message(const str& text, bool missing_length_no_body, bool& invalid,
                       int max_length = max_stream_message_length);
// The same where the caller has no stream to close (an invalid length
// reads as no complete message).
str cut_stream_message(const str& text, bool missing_length_no_body);
