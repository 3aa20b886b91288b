// The control side's listening ports: the web and LDAP listeners and the
// SNMP and TFTP sockets opened from their listen-list settings. The listener
// lists change only on control-side threads under ctrl_run_mutex; the own
// web address and the port look-ups are in net/web_address.h.
#pragma once

#include <list>
#include <vector>

#include "core/str.h"
#include "net/tcp.h"
#include "net/udp.h"
#include "net/web_address.h"
#include "settings/port_settings.h"

// The web and LDAP listeners in the order opened; each carries its TLS flag
// and its stream kind (undecided for HTTP and HTTPS, ldap for LDAP). Guarded by ctrl_run_mutex.
extern std::list<tcp_tls_socket> web_listeners;
// The SNMP sockets. Guarded by ctrl_run_mutex.
extern std::list<udp> snmp_ports;
// Set once all three web lists opened without a failure; never cleared.
extern bool web_ports_open;

// Opens one listen list into web_listeners; false when an entry failed.
bool open_web_listeners(const str& list, bool tls, stream_kind kind);
// (Re)opens the HTTP, HTTPS and LDAP listeners when their settings changed;
// retries every 10 seconds while an opening fails. Caller holds ctrl_run_mutex.
void http_set_port();
// (Re)open snmp_ports and tftp_read_ports when their setting changed.
void snmp_set_port();
void tftp_set_port();

// The three above at start: a port that cannot be opened is added to
// failed instead of being logged by itself. Caller holds ctrl_run_mutex.
void open_listen_ports_at_start(std::vector<unopened_port>& failed);

// Forgets the applied texts and closes every listener (tests).
void reset_listen_ports();
