// Request routing: the routing lines of a pending packet are resolved step
// by step (URI, NAPTR, SRV, A, AAAA) into one transport, address and port,
// and the packet is handed to sending. Server side under srv_run_mutex; a
// step never waits for DNS: it asks the resolver and routing resumes later.
#pragma once

#include <vector>

#include "core/str.h"
#include "sip/sip_transaction.h"

void route_pending_packet(int number);
// The same for a packet whose routing already knows its transport and
// destination, as its last transport line would give them; steps is how
// many routing steps those lines would have taken.
void route_pending_packet_to(int number, int transport, const ip_port& destination, int steps);

// Which address families routing tries (A and AAAA lines); the process start
// copies its own IP-version flags here.
extern bool sip_routing_ipv4;
extern bool sip_routing_ipv6;

// Only hexadecimal digits and ":", at least one ":".
bool is_ipv6_text(const str& text);
// Only decimal digits and ".", exactly three ".".
bool is_ipv4_text(const str& text);
// The lines of a NAPTR (order, preference) or SRV (priority, weight) set in
// routing order: ascending key; with randomise the weight is scaled by a
// random fraction.
std::vector<str> sort_dns_records(const str& records, bool randomise);
// One of the words of the services field (split at ":" and "+") is sip or sips.
bool naptr_has_sip_service(const str& services);
struct naptr_flags {
    bool s = false, a = false, u = false, p = false;
};
naptr_flags parse_naptr_flags(const str& flags);
