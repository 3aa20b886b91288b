// `stun_message`: classic STUN (RFC 3489 layout, no magic cookie) as the
// SIP ports answer Binding Requests and trunks send keep-alives. A plain
// value; parsing never fails and never reads past the datagram.
#pragma once

#include "core/str.h"
#include "net/ip_port.h"

constexpr int stun_binding_request = 0x0001;
constexpr int stun_binding_response = 0x0101;

class stun_message {
public:
    static constexpr int attribute_types = 21;

    str bytes;                              // the encoded message, or the received datagram
    int message_type = 0;                   // 1 Binding Request, 257 Binding Response
    str transaction_id;                     // 16 bytes
    str attribute_values[attribute_types];  // index = type - 1; empty = absent

    // A new message; an empty id gets 16 random characters.
    stun_message(int type, const str& id);
    explicit stun_message(const str& received);

    void parse(const str& received);
    str encode();
    void add_attribute(const str& value, int type);
};

// MAPPED-ADDRESS value: 0, family (1 IPv4, 2 IPv6), port, address bytes.
str stun_address_value(int family, const str& address, int port);
// The encoded Binding Response to a request: its transaction id and the
// peer's address as MAPPED-ADDRESS. Checking and sending stay with the caller.
str stun_binding_answer(const stun_message& request, const ip_port& peer);
// The 16-bit big-endian number at the position; 0 beyond the end.
int read_be16(const str& bytes, int position);
