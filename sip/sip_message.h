// `sip_message`: one SIP request or response with its typed header fields,
// the other headers in order, the bodies and the transport context. Made by
// the parser from received text or by builders across the server side, and
// printed at send time (sip_printer.cpp). A plain value used by one thread at
// a time; none of its operations fails.
#pragma once

#include <cstdint>
#include <vector>

#include "core/str.h"
#include "net/ip_port.h"
#include "sip/name_addr.h"
#include "sip/sdp.h"
#include "sip/sip_syntax.h"
#include "sip/sip_uri.h"

class sip_message {
public:
    bool is_request = false;
    str raw;                  // the text the message was parsed from
    ip_port peer;             // sender of a received message, destination of a sent one
    int transport = 0;        // 1 udp, 2 tcp, 3 tls; 0 not chosen
    str socket_key;           // the local socket; empty = chosen when sending
    str received;             // sender's address, when the top Via got a received parameter
    str trunk_name;
    str branch;               // ";branch=z9hG4bK-..." given by sending
    str method;               // the request method; "SIP/2.0" in a response
    sip_uri request_uri;
    int status = 0;
    str reason;
    name_addr from;
    name_addr to;
    str call_id;
    uint32_t cseq = 0;
    str cseq_method;
    str expires;              // empty = no Expires header
    int max_forwards = 70;
    bool local_answer = false;
    bool invite_branch = false;
    int auth_attempts = 0;
    bool strict_route = false;
    str outbound_proxy;
    bool secure_media = false;
    str targets;
    bool authenticated = false;
    int transaction_timeout = 0;
    str auth_user;
    str auth_password;
    int port_index = -1;      // the call port (0 to 511) of the message's dialog; -1 none
    std::vector<str> via;     // top first, one entry per Via item
    std::vector<name_addr> route;
    std::vector<name_addr> record_route;
    std::vector<name_addr> path;
    std::vector<name_addr> contact;
    pair_list headers;        // every other header, names as written
    str content_type;
    std::vector<sdp> sdp_bodies;
    std::vector<str> other_bodies;
    // Set by the parser when Content-Length promised more body bytes than
    // the text holds (or a length that no message can have): the message is
    // cut short and must not be taken as complete.
    bool incomplete = false;

    sip_message() = default;
    // Parses the received text.
    explicit sip_message(const str& text);
    // A response to the request.
    sip_message(int status_code, const str& reason_phrase, const sip_message& request);
    // A request; the CSeq method defaults to the method.
    sip_message(const str& request_method, const name_addr& from_value, const name_addr& to_value,
                const str& call_id_value, const str& cseq_method_value);

    // Empties the content, keeps the transport context.
    void clear();

    // ---- the generic header store (names compared without regard to case;
    // an empty compact name matches nothing)
    str get_header(const str& name, const str& compact) const;
    std::vector<str> get_header_list(const str& name, const str& compact, bool split, char separator) const;
    void add_header(const str& name, const str& value);
    void set_header(const str& name, const str& compact, const str& value);
    void remove_header(const str& name, const str& compact);

    // ---- list headers
    void add_via(const str& value);
    void add_route(const str& value);
    void add_record_route(const str& value);
    void add_path(const str& value);
    void add_contact(const str& value);

    // ---- parser (sip_parser.cpp)
    void parse();
    void store_header(const str& name, const str& value);
    // The same for a header whose name and value are ranges of one text.
    void store_header_range(const str& source, int name_from, int name_length, int value_from, int value_length);

    // ---- printer (sip_printer.cpp): the wire text for that destination
    // and transport, placeholders filled.
    str print(const ip_port& destination, int transport_number) const;
};

// The SIP methods.
extern const str m_invite, m_ack, m_cancel, m_bye, m_prack, m_update, m_refer, m_info, m_message, m_publish,
    m_subscribe, m_notify, m_register, m_options, m_discover, m_log, m_ping, m_service;
// "SIP/2.0".
extern const str sip_version;

// A new SIP Call-ID for an outgoing dialog: eight lower-case hexadecimal
// digits and "@pbx". Any thread may call it.
str new_call_id();
