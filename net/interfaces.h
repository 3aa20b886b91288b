// Host interface state: hardware addresses found at start-up, a neighbour's
// hardware address from the ARP table, interface queries by name and the
// non-blocking switch of sockets. The hardware addresses live under mutex_ip.
#pragma once

#include <list>
#include <set>

#include "core/str.h"

// The IP versions in use: set from the command line at the process start,
// IPv6 only when a socket binds to [::]. Written once before the threads
// start; read freely afterwards.
extern bool system_ipv4;
extern bool system_ipv6;

// Whether a descriptor can be polled. The loops wait with poll, which takes
// any descriptor, so this only refuses negative ones.
bool fd_in_range(int fd);

// 6-byte hardware addresses, ascending, each once; guarded by mutex_ip.
extern std::set<str> interface_macs;

// Start-up discovery, once, after the settings are loaded: the routing list,
// the interfaces' hardware addresses and the DNS servers.
void init_ip();
// The hardware addresses as 12 upper-case hex digits each, space-separated.
str get_mac_info();
// False for the prefixes 00:00:00, 00:1A:1B and 00:2A:2B.
bool is_usable_mac(const str& mac);
// Inserts a hardware address found on an interface unless it is all zero or
// not usable; the caller holds mutex_ip.
void add_interface_mac(const str& mac);
// The interface names of a "/proc/net/dev" text, in order.
std::list<str> interface_names_from_dev(const str& text);
// The neighbour's hardware address as 12 upper-case hex digits, or empty.
str get_mac_from_arp(const str& address);
// The same from a given "/proc/net/arp" text.
str mac_from_arp_text(const str& arp_text, const str& address);
// The kernel's index of the interface; 0 when unknown or the name is 16
// bytes or longer (no truncated name can match another interface).
int interface_index(const str& name);
// The interface's IPv4 address as dotted text, or empty.
str interface_ipv4_address(const str& name);
// The 4 address bytes of the first interface that is up, not a loopback
// and has an IPv4 address, from the system's own interface list (nothing is
// sent or connected to find it); empty when there is none.
str own_ipv4_address();
// Adds O_NONBLOCK to the descriptor's status flags; false when that fails.
bool set_nonblocking(int fd);
