// The system's own web address as a peer reaches it, and the expansion of
// listen lists. The control side opens the web and LDAP listeners and
// publishes what the look-ups need of them here, under a lock of its own, so
// the server side may ask for ports without touching the control side's
// listener list. Any thread may call.
#pragma once

#include <list>
#include <vector>

#include "core/str.h"
#include "net/stream_kind.h"

// What the port look-ups need of one web or LDAP listener.
struct web_listener_view {
    int tls;           // 0 plain, 1 TLS
    stream_kind kind;  // undecided for HTTP and HTTPS, ldap for LDAP
    int port;
    int address_length;  // 4 or 16 bytes
};

// Replaces the published listeners (the control side, after each opening).
void set_web_listener_views(std::vector<web_listener_view> views);

// Appends one "address/port" entry per blank-separated entry of the list:
// "host:port" and "[v6]:port" become "host/port" (brackets dropped); a bare
// port becomes "0.0.0.0/port" when IPv4 is on and "[::]/port" when IPv6 is on.
void split_port_list(const str& list, std::list<str>& out);

// Host, and ":port" unless it is the scheme's default, of the own web
// interface as seen from the destination address: the own address toward
// it (IPv6 in brackets), or "localhost" when there is none.
str get_web_host(const str& destination, bool https);
// Whether a web listener (not LDAP) of that scheme is open.
bool has_web_listener(bool https);
// Port of the first web listener of that scheme (tls 0 or 1) on an address
// of the same IP version as local_address; empty when there is none.
str http_port_for(const str& local_address, int tls);
// The same for the first LDAP listener.
str ldap_port_for(const str& local_address);
