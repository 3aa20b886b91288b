// The SIP message trace gate: the transport hands every message it
// receives ("Rx"), sends ("Tx") or retransmits ("Tr") here. A message of a
// call port goes to that call's trace; any other message is logged in the
// packet-trace category when its kind's switch is on or its peer is watched.
// Runs on the server side under srv_run_mutex.
#pragma once

#include "core/str.h"
#include "sip/sip_message.h"

// key: the peer as transport, ":", address, ":", port ("udp:[::1]:5060").
void trace_sip_message(const sip_message& message, const str& key, const str& direction, const str& text);
// The same with the key made from the transport number and the peer, only
// when the message may be traced.
void trace_sip_message(const sip_message& message, int transport, const ip_port& peer, const str& direction,
                       const str& text);
// The text with the value of every Authorization and Proxy-Authorization
// header (folded lines included) replaced by its scheme and "*****", so
// that no credential reaches a trace, a log line or an e-mail.
str mask_credentials(const str& text);
// True when the peer's address is on the setting log_sip_watchlist.
bool sip_watchlist_contains(const str& key);
