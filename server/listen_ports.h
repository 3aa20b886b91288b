// The control side's listening ports: the web and LDAP listeners, the SNMP
// and TFTP sockets opened from their listen-list settings, and the system's
// own web address as a peer reaches it. The listener lists change only on
// control-side threads under ctrl_run_mutex; the port look-ups below read a
// snapshot under its own lock, so the server side may call them too.
#pragma once

#include <list>

#include "core/str.h"
#include "net/tcp.h"
#include "net/udp.h"

// The web and LDAP listeners in the order opened; each carries its TLS flag
// and its kind (0 HTTP and HTTPS, 3 LDAP). Guarded by ctrl_run_mutex.
extern std::list<tcp_tls_socket> web_listeners;
// The SNMP sockets. Guarded by ctrl_run_mutex.
extern std::list<udp> snmp_ports;
// Set once all three web lists opened without a failure; never cleared.
extern bool web_ports_open;

// Appends one "address/port" entry per blank-separated entry of the list:
// "host:port" and "[v6]:port" become "host/port" (brackets dropped); a bare
// port becomes "0.0.0.0/port" when IPv4 is on and "[::]/port" when IPv6 is on.
void split_port_list(const str& list, std::list<str>& out);
// Opens one listen list into web_listeners; false when an entry failed.
bool open_web_listeners(const str& list, bool tls, int kind);
// (Re)opens the HTTP, HTTPS and LDAP listeners when their settings changed;
// retries every 10 seconds while an opening fails. Caller holds ctrl_run_mutex.
void http_set_port();
// (Re)open snmp_ports and tftp_read_ports when their setting changed.
void snmp_set_port();
void tftp_set_port();

// Host, and ":port" unless it is the scheme's default, of the own web
// interface as seen from the destination address: the own address toward
// it (IPv6 in brackets), or "localhost" when there is none.
str get_web_host(const str& destination, bool https);
// Port of the first web listener of that scheme (tls 0 or 1) on an address
// of the same IP version as local_address; empty when there is none.
str http_port_for(const str& local_address, int tls);
// The same for the first LDAP listener.
str ldap_port_for(const str& local_address);

// Forgets the applied texts and closes every listener (tests).
void reset_listen_ports();
