// The packet capture as the main loop reaches it. Until the capture is
// built there is never a capture socket to poll. Control side, under
// ctrl_run_mutex.
#pragma once

#include "net/poll_set.h"

// Adds the capture socket to the set when one is open.
inline void pcap_add_to_select(poll_set& set) { (void)set; }
// Reads the capture socket when the set reports it ready.
inline void pcap_read(const poll_set& set) { (void)set; }
