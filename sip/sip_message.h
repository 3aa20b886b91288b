// `sip_message`: one SIP request or response with its typed header fields,
// the other headers in order, the bodies and the transport context. Made by
// the parser from received text or by builders across the server side, and
// printed at send time (sip_printer.cpp). A parsed message holds views of
// its text: the other headers and the SDP bodies stay unparsed until read,
// and what nobody changed is printed as it was received. A plain value used
// by one thread at a time; none of its operations fails.
#pragma once

#include <cstdint>
#include <vector>

#include "core/str.h"
#include "net/ip_port.h"
#include "sip/name_addr.h"
#include "sip/sdp.h"
#include "sip/sip_syntax.h"
#include "sip/sip_uri.h"

// The headers without a field of their own, in order, names as written.
// The parser leaves them as ranges of the received text, so that headers
// nobody reads are passed on without becoming strings; the first access
// through the vector-like interface below turns them all into pairs.
class header_list {
public:
    // One header as offsets into the source text.
    struct range {
        int name_from, name_length, value_from, value_length;
    };
    using iterator = pair_list::iterator;
    using const_iterator = pair_list::const_iterator;

    size_t size() const { return ranges_.size() + pairs_.size(); }
    bool empty() const { return ranges_.empty() && pairs_.empty(); }
    iterator begin() { return pairs().begin(); }
    iterator end() { return pairs().end(); }
    const_iterator begin() const { return pairs().begin(); }
    const_iterator end() const { return pairs().end(); }
    text_pair& operator[](size_t i) { return pairs()[i]; }
    const text_pair& operator[](size_t i) const { return pairs()[i]; }
    text_pair& front() { return pairs().front(); }
    const text_pair& front() const { return pairs().front(); }
    text_pair& back() { return pairs().back(); }
    const text_pair& back() const { return pairs().back(); }
    void push_back(const text_pair& item) { pairs().push_back(item); }
    template <typename... A>
    text_pair& emplace_back(A&&... args) {
        return pairs().emplace_back(static_cast<A&&>(args)...);
    }
    iterator erase(const_iterator at) { return pairs().erase(at); }
    void resize(size_t n) { pairs().resize(n); }
    void reserve(size_t n) { pairs().reserve(n); }
    void clear();
    operator pair_list&() { return pairs(); }
    operator const pair_list&() const { return pairs(); }

    // ---- without making strings (parser, printer, the message's look-ups)
    // Appends a header whose name and value are ranges of the source (whose
    // bytes are source_bytes): kept as a range while all headers so far are
    // ranges of that same text.
    void add_range(const str& source, const char* source_bytes, int name_from, int name_length, int value_from,
                   int value_length);
    // True while the headers are ranges of source().
    bool in_ranges() const { return !ranges_.empty(); }
    const str& source() const { return source_; }
    const std::vector<range>& ranges() const { return ranges_; }
    // Header i's name compared without regard to case with the name or, when
    // that is not empty, the compact name.
    bool name_is(size_t i, const str& name, const str& compact) const;
    str value(size_t i) const;
    // Removes every header of that name; ranges stay ranges.
    void remove(const str& name, const str& compact);

private:
    pair_list& pairs() const;  // makes the pairs of pending ranges first

    mutable pair_list pairs_;
    mutable std::vector<range> ranges_;  // pending; empty once pairs_ is used
    mutable str source_;                 // the text of the ranges
    mutable const char* source_bytes_ = nullptr;
};

// The SDP bodies. The parser keeps each as its received text and parses it
// when it is first reached. A body list that nobody reached through the
// non-const access is printed as received; afterwards it is printed from
// the parsed descriptions.
class sdp_list {
public:
    using iterator = std::vector<sdp>::iterator;
    using const_iterator = std::vector<sdp>::const_iterator;

    size_t size() const { return parsed_ ? items_.size() : received_.size(); }
    bool empty() const { return size() == 0; }
    iterator begin() { return items().begin(); }
    iterator end() { return items().end(); }
    const_iterator begin() const { return parsed().begin(); }
    const_iterator end() const { return parsed().end(); }
    sdp& operator[](size_t i) { return items()[i]; }
    const sdp& operator[](size_t i) const { return parsed()[i]; }
    sdp& front() { return items().front(); }
    const sdp& front() const { return parsed().front(); }
    sdp& back() { return items().back(); }
    const sdp& back() const { return parsed().back(); }
    void push_back(const sdp& item) { items().push_back(item); }
    template <typename... A>
    sdp& emplace_back(A&&... args) {
        return items().emplace_back(static_cast<A&&>(args)...);
    }
    iterator erase(const_iterator at) { return items().erase(at); }
    void clear();

    // ---- parser and printer
    // Appends a received description, parsed only when reached.
    void add_received(const str& text);
    // True while the bodies are exactly the received texts.
    bool as_received() const { return !changed_; }
    const std::vector<str>& received() const { return received_; }

private:
    const std::vector<sdp>& parsed() const;  // parses pending texts first
    std::vector<sdp>& items();               // the same, and marks the list changed

    std::vector<str> received_;  // the texts while the list is as received
    mutable std::vector<sdp> items_;
    mutable bool parsed_ = false;  // items_ holds the descriptions
    bool changed_ = false;         // reached for change since the last clear
};

// Where a text of a message went in its printed form: a view of the
// printed text can then stand for it without a search.
struct printed_place {
    const str* text = nullptr;  // a field of the message itself (its Call-ID, a Via, a tag), not a copy
    int at = -1;                // its first byte in the printed text; -1 when not copied from those bytes
};

class sip_message {
public:
    bool is_request = false;
    str raw;            // the text the message was parsed from
    ip_port peer;       // sender of a received message, destination of a sent one
    int transport = 0;  // 1 udp, 2 tcp, 3 tls; 0 not chosen
    str socket_key;     // the local socket; empty = chosen when sending
    str received;       // sender's address, when the top Via got a received parameter
    str trunk_name;
    // A trunk's DISCOVER that only learns the addresses of its registrar's
    // domain: its destinations go to the trunk's source addresses.
    bool discover_sources = false;
    str branch;  // ";branch=z9hG4bK-..." given by sending
    str method;  // the request method; "SIP/2.0" in a response
    sip_uri request_uri;
    int status = 0;
    str reason;
    name_addr from;
    name_addr to;
    str call_id;
    uint32_t cseq = 0;
    str cseq_method;
    str expires;  // empty = no Expires header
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
    int port_index = -1;   // the call port (0 to 511) of the message's dialog; -1 none
    std::vector<str> via;  // top first, one entry per Via item
    std::vector<name_addr> route;
    std::vector<name_addr> record_route;
    std::vector<name_addr> path;
    std::vector<name_addr> contact;
    header_list headers;  // every other header, names as written
    str content_type;
    sdp_list sdp_bodies;
    std::vector<str> other_bodies;
    // Set by the parser when Content-Length promised more body bytes than
    // the text holds (or a length that no message can have): the message is
    // cut short and must not be taken as complete.
    bool incomplete = false;
    // Set by the parser when two Content-Length headers disagree.
    bool conflicting_lengths = false;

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
    // The same for the value source[from, from + length).
    void add_via(const str& source, int offset, int length);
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
    // and transport, placeholders filled. Given places, it also tells where
    // each of those texts of the message went in it.
    str print(const ip_port& destination, int transport_number, printed_place* places = nullptr, int count = 0) const;
};

// The SIP methods.
extern const str m_invite, m_ack, m_cancel, m_bye, m_prack, m_update, m_refer, m_info, m_message, m_publish,
    m_subscribe, m_notify, m_register, m_options, m_discover, m_log, m_ping, m_service;
// "SIP/2.0".
extern const str sip_version;

// A new SIP Call-ID for an outgoing dialog: eight lower-case hexadecimal
// digits and "@pbx". Any thread may call it.
str new_call_id();
