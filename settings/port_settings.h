// The listening ports a start could not open, gathered from every side and
// said in one line: each port with the setting that chooses it and the
// scripts/run option that writes that setting.
#pragma once

#include <vector>

#include "core/str.h"

struct unopened_port {
    str transport;  // "UDP", "TCP" or "TLS"
    int port = 0;
    str address;      // empty when the port was to be opened on every address
    str service;      // "SIP", "HTTP", "HTTPS", "LDAP", "SNMP", "TFTP"
    int setting = 0;  // the setting that chooses it
};

// Adds the port once: the IPv4 and IPv6 sockets of one entry are one port.
void note_unopened_port(std::vector<unopened_port>& ports, const unopened_port& port);

// The scripts/run option that writes the setting ("--sip-port"); empty for
// a setting it does not choose.
const char* run_option_of(int setting);

// "FATAL: Could not open ...": every port, its setting and its option.
str unopened_ports_line(const std::vector<unopened_port>& ports);
