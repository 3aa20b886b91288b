// The receive reorder buffer of a call port and its decoding; the receive
// path itself (receive_rtp) is declared with the call port.
#pragma once

#include <cstdint>

#include "core/str.h"

class call_port;

// Holds the packet in sequence order and returns the decoded samples of
// the packets it releases: a stream's first packet at once, later ones
// when a fifth arrives, when the sequence jumps by more than 16 or when the
// sender's SSRC changed. Duplicates of held or recently released packets
// give nothing.
str reorder_and_decode(call_port& p, int64_t sequence, int codec, const str& payload, bool ssrc_changed);
// The decoded samples of the n oldest held packets, which leave the buffer.
str release_reordered(call_port& p, int n);
