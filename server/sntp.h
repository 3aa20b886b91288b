// The SNTP server: two UDP sockets from the setting ip_ntp_port and the
// answer to each client request. Called by run_server on the main thread
// under ctrl_run_mutex; keeps no state and never adjusts the clock.
#pragma once

#include <cstdint>

#include "core/str.h"
#include "net/ip_port.h"
#include "net/udp.h"

extern udp sntp_socket4;
extern udp sntp_socket6;

// Binds the sockets when ip_ntp_port is an integer; once, before the loop.
void sntp_open_sockets();
// Answers one request (ignores anything but a 48-byte-or-longer client packet).
void sntp_answer(udp& socket, const str& data, const ip_port& source);
// The milliseconds within the second of a millisecond wall-clock time.
int ms_fraction(uint64_t ms);
// The 8-byte NTP time stamp of a millisecond wall-clock time.
str ntp_timestamp(uint64_t ms);
// The 48-byte reply to a request, or empty when the request is not answered.
str sntp_reply(const str& request, uint64_t now_ms, const str& own_address);
