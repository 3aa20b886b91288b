// The own address toward a destination: the routing list of the setting
// ip_routing_list, the answer cache and the routing-table probe. Any thread;
// guarded by mutex_ip, which is taken after a side lock and never held while probing.
#pragma once

#include <list>
#include <map>

#include "core/mutex.h"
#include "core/str.h"
#include "net/ip_port.h"

// One entry of the routing list: destinations d with (d AND mask) ==
// network are reached from address.
struct explicit_routing {
    str network;  // already ANDed with the mask
    str mask;
    str address;
};

// Guards the routing list, the own-address cache, the interface hardware
// addresses and the DNS server state.
extern mutex mutex_ip;
extern std::list<explicit_routing> explicit_routing_list;  // guarded by mutex_ip
extern std::map<str, str> ip_adr_cache;                    // destination -> own address; guarded by mutex_ip

// Replaces the explicit routing list by the entries of the setting's text
// ("network/mask/address" words separated by spaces); takes mutex_ip. The
// cache is left as it is.
void update_ip_routing_list(const str& setting);
// The same from the current value of the setting; the caller holds mutex_ip.
void load_ip_routing_list();
// The text the list was last built from.
str ip_routing_list_text();

// Own address bytes used to reach the destination (cache, routing list,
// then a probe with a throw-away UDP socket that sends nothing); empty when
// none can be found. Empty answers are not cached.
str get_ip_adr(const str& destination);
str get_ip_adr(const ip_port& destination);
// Own address to advertise toward the destination: cached or routing-list
// answer, else the default (never probes).
str get_ip_replacement(const str& destination, const str& default_address);
void reset_ip_adr_cache();
// Diagnostic count, read without the lock.
int ip_adr_cache_size();
// How many probes get_ip_adr has made (diagnostics and tests).
int ip_adr_probe_count();
