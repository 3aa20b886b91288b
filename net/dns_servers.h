// The name servers and the default search domain of the host, taken from its
// resolver file and re-read whenever the resolver asks. Called by the DNS
// resolver and the status pages; all state lives under mutex_ip, which is
// never taken before a side lock or dns_mutex.
#pragma once

#include <list>

#include "core/str.h"

// Path of the resolver file; "/etc/resolv.conf" unless set at start-up (tests
// point it at a file of their own).
extern str resolv_conf_path;

extern std::list<str> dns_server_list;  // address bytes, in file order, each once; under mutex_ip
extern str default_domain;              // first domain of the last "search" line; under mutex_ip
extern str resolv_conf_text;            // the file as last read; under mutex_ip

// A copy of the server list after bringing it up to date; takes mutex_ip.
std::list<str> get_dns_servers();
// The default domain after bringing it up to date; takes mutex_ip.
str get_default_domain();
// Re-reads the file and rebuilds the list and the domain when its text
// changed. The caller holds mutex_ip.
void update_resolv_conf();
// Appends the address unless it is listed already. The caller holds mutex_ip.
void add_dns_server(const str& address);
