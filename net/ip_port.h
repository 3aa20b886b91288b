// Addresses as byte strings in network order (0, 4 or 16 bytes), `ip_port`
// and every text form of an address, for all subsystems. Pure functions:
// no state, no lock, never a failure.
#pragma once

#include <netinet/in.h>

#include "core/str.h"

// An address with a port, copied freely and compared by value.
class ip_port {
public:
    str address;  // 0, 4 or 16 bytes in network order; empty when unset
    int port;     // host order; 0 when unset

    ip_port() : port(0) {}
    ip_port(const str& address_bytes, int port_number) : address(address_bytes), port(port_number) {}

    bool operator==(const ip_port& other) const { return port == other.port && address == other.address; }
    bool operator!=(const ip_port& other) const { return !(*this == other); }
    // Orders by address bytes, then port (for maps and sets keyed by it).
    bool operator<(const ip_port& other) const;

    bool is_empty() const { return address.empty() || port == 0; }
    void clear();

    // "[addr]:port" for 16-byte addresses, else "addr:port"; unset prints 0.0.0.0:0.
    str to_text() const;
    // AF_INET from the first four bytes (missing bytes as 0); always succeeds.
    sockaddr_in to_sockaddr_in() const;
    // AF_INET6; the address only when it has exactly 16 bytes, else ::.
    sockaddr_in6 to_sockaddr_in6() const;
};

// The IPv4 prefix masks, index = prefix length 0..32, four bytes each.
const str& ipv4_mask(int prefix_length);

// The SIP transports, numbered as messages, records and the bus number
// them; 0 where none is chosen yet.
enum sip_transport : int { no_transport = 0, transport_udp = 1, transport_tcp = 2, transport_tls = 3 };
// TCP or TLS: a transport of stream connections.
inline bool is_stream_transport(int transport) { return transport == transport_tcp || transport == transport_tls; }
// "udp", "tcp", "tls"; empty for any other number.
str transport_name(int transport);
// transport_udp, _tcp, _tls for "udp", "tcp", "tls" (any case); no_transport
// otherwise.
int transport_number_of(const str& name);

// 4 bytes: dotted decimal; 16 bytes: `ipv6_to_text`, in "[...]" when
// brackets is set; any other length: 0.0.0.0.
str ip_adr_to_text(const str& address, bool brackets);
// IPv6 text of 16 bytes with "::" compression of the longest (first) run
// of zero groups; lower-case hex, never a dotted IPv4 tail.
str ipv6_to_text(const str& address);
// The bytes as ":"-joined groups of two bytes in lower-case hex without
// leading zeros; no compression.
str ipv6_groups_text(const str& address);
// "udp:1.2.3.4:5060" / "tls:[2001:db8::1]:5061": the key of a transport
// address in the connection table, flow look-ups and trunk trusted sets.
str transport_address_key(int transport, const ip_port& address);
// The key under which a source's connections or calls count: the IPv4
// address (also in IPv6 form), an IPv6 address by its /64, whose host may
// use any of its addresses.
str source_address_key(const str& address);
// Address bytes of an address text; never fails (a host name gives 0.0.0.0,
// more than eight IPv6 groups give more than 16 bytes, an invalid address).
str parse_ip_adr(const str& text);
// The four numbers in decimal joined by ".".
str dotted_quad_text(int a, int b, int c, int d);

// False for an IP literal ([..], IPv6 hex-and-colons, dotted quad), true for
// anything else including the empty text.
bool is_dns_name(const str& text);
// Exactly four numbers 0..255 separated by ".".
bool is_ipv4_literal(const str& text);
// Fields 0..3 separated by "." non-empty and all digits; no range check.
bool is_numeric_dotted_quad(const str& text);
// True when the address matches an entry of a trusted-address list
// (whitespace separated: prefix "a.b.c.d/n", "localhost", or an address).
bool address_in_list(const str& address, const str& list);
// Host and port of "host:port", "[v6]:port" texts.
str host_part(const str& text);
str port_part(const str& text);
// Position of the colon before the port: the first one outside brackets;
// -1 when there is none.
int port_colon(const str& text);
// 0..15 for a hexadecimal digit, 0 for any other character.
int hex_digit_value(char c);

// IPv4 classifications; the address-bytes forms read the first four bytes
// (missing bytes as 0).
bool is_private_ipv4(int a, int b, int c, int d);
bool is_private_address(const str& address);
bool is_link_local_ipv4(int a, int b);
bool is_routable_ipv4(int a, int b, int c, int d);
bool is_routable_address(const str& address);

// The address and port of a socket address of either family; empty for any
// other family or a short length.
ip_port sockaddr_to_ip_port(const sockaddr* address, socklen_t length);

// True for the 16-byte form ::ffff:a.b.c.d of an IPv4 address.
bool is_ipv4_mapped(const str& address);
// The 4-byte address of an IPv4-mapped IPv6 address; any other address is
// returned unchanged.
str unmap_ipv4(const str& address);
