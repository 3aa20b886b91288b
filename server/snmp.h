// The SNMPv1 agent: answers GetRequest PDUs with the configured community
// from trusted sources with the status values below one private OID. Called
// by run_server on the main thread under ctrl_run_mutex; sends no traps and
// never answers a request it cannot parse completely.
#pragma once

#include <cstdint>

#include "callcontrol/call_lifecycle.h"  // the counters of ended calls
#include "core/str.h"
#include "email/smtp_client.h"
#include "net/ip_port.h"
#include "net/udp.h"

// The private enterprise number under which the objects are registered.
constexpr int snmp_enterprise = 47711;

// Counters that other parts increment and the agent only reads (the
// counters of ended calls come with call control).
extern int rtp_timeout_events;
extern int call_timeout_events;

void snmp_handle_packet(udp& socket, const str& data, const ip_port& source);
// The response to one request datagram (trust aside), empty when the
// request is refused or malformed.
str snmp_response(const str& request, const str& community);

// Fewest two's-complement big-endian bytes of a value.
str ber_encode_integer(int32_t value);
// Bytes as an unsigned big-endian number.
uint32_t ber_decode_integer(const str& bytes);
// The next sub-identifier of an identifier's content (consumed).
uint32_t ber_read_subid(str& content);
// A BER length: the short form up to 127, else the long form.
str ber_length(int length);
// Tag, length and content.
str ber_tlv(int tag, const str& content);

// Appends one binding of the identifier (tag, length and content) and an
// INTEGER value, or a Counter32 one for the two SIP packet counts.
void snmp_add_varbind(str& bindings, const str& identifier, int32_t value, bool counter = false);
// Appends the binding of a recognised identifier; false when not recognised.
bool snmp_mib_value(const str& identifier, str& bindings);
