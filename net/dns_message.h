// The DNS wire format as the resolver uses it: record types and cache keys,
// canonical names, the query it sends and a strict reader of the answers it
// receives. Pure functions, no state and no lock; the reader refuses any
// message that is not well formed instead of guessing at missing bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "core/str.h"

// The resolver's record types (numbers used in keys, requests and the cache).
enum dns_record_type : int {
    dns_type_a = 0,
    dns_type_srv = 1,
    dns_type_cname = 2,
    dns_type_naptr = 3,
    dns_type_aaaa = 4,
};

// "A", "SRV", "CNAME", "NAPTR", "AAAA"; empty for any other number.
str dns_record_type_text(int type);
// The wire TYPE of a record type (1, 33, 5, 35, 28); 0 for any other number.
int dns_type_code(int type);
// The record type of a wire TYPE; -1 when the resolver does not use it.
int dns_type_of_code(int code);
// The type's text, one space and the name.
str dns_cache_key(int type, const str& name);

// The labels of a name as queries carry them: runs of dots separate, leading
// dots are skipped, a CR or LF ends a part, each part is trimmed of blanks,
// tabs, CR and LF and written in lower case, and the first empty part ends
// the name.
std::vector<str> dns_name_labels(const str& name);
// Those labels joined by "." (so "WWW.Example.com." gives "www.example.com").
str dns_canonical_name(const str& name);

// The query message for the name, id and type; empty when the type is not
// one that is asked for (CNAME and unknown numbers), when the name has no
// label, a label longer than 63 bytes, or more than 255 bytes on the wire.
str build_dns_query(const str& name, int id, int type);
// The first two bytes, most significant first; 0 for a shorter message.
int dns_packet_id(const str& message);
// The name at the offset, labels in lower case joined by ".". next is the
// offset after the name's bytes at the offset (after the first pointer when
// it is compressed). ok is false, and the result empty, when the name runs
// past the end, holds a label length of 64 to 191, a pointer that does not
// point before the part that holds it (which rules out every loop), or more
// than 255 bytes.
str read_dns_name(const str& message, int offset, int& next, bool& ok);
// True when no byte of the name is from 0xC0 to 0xFF.
bool is_plain_dns_name(const str& name);
// True when the name can stand in a cached value: plain, and without blanks,
// control bytes or DEL, which would break the value's lines and fields.
bool is_usable_dns_target(const str& name);

// One resource record of an answer. Numbers are host order; a TTL with the
// top bit set reads as 0.
struct dns_record {
    str owner;
    int type_code = 0;
    int record_class = 0;
    int ttl = 0;
    // What the resolver reads from the RDATA of the types it knows (class IN):
    str text;                                  // A, AAAA: the address text; CNAME, SRV: the target; SOA: MNAME
    int priority = 0;                          // SRV priority, NAPTR order
    int weight = 0;                            // SRV weight, NAPTR preference
    int port = 0;                              // SRV port
    str flags, services, regexp, replacement;  // NAPTR
    int soa_minimum = 0;                       // SOA MINIMUM
};

// A response as far as the resolver reads it: header, the one question, the
// answer and authority sections (the additional section is never read).
struct dns_reply {
    int id = 0;
    int rcode = 0;
    bool truncated = false;
    str question;
    int question_code = 0;
    std::vector<dns_record> answers;
    std::vector<dns_record> authority;
};

// Reads a response: QR set with opcode 0, response code 0, 2, 3 or 5,
// exactly one question of class IN, and (unless TC is set, when the records
// are not read at all) every record of the two sections inside the message,
// with the RDATA of A, AAAA, CNAME, SRV, NAPTR and SOA records of class IN
// exactly of their form. False for anything else.
bool parse_dns_reply(const str& message, dns_reply& reply);
