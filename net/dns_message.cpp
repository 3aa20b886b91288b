// Encoding of DNS queries and the strict reading of DNS responses for the
// resolver. Called by the resolver under its lock and by tests; nothing here
// reads a byte outside the message or follows a compression pointer forward.
#include "net/dns_message.h"

#include "net/ip_port.h"

namespace {

const str label_trim(" \t\r\n");

constexpr int max_wire_name = 255;
constexpr int max_label = 63;

int u8(const str& m, int at) { return m.at(at); }
int u16(const str& m, int at) { return (m.at(at) << 8) | m.at(at + 1); }
uint32_t u32(const str& m, int at) {
    return (static_cast<uint32_t>(m.at(at)) << 24) | (static_cast<uint32_t>(m.at(at + 1)) << 16) |
           (static_cast<uint32_t>(m.at(at + 2)) << 8) | static_cast<uint32_t>(m.at(at + 3));
}

// A 32-bit TTL as the cache takes it: values with the top bit set mean 0.
int ttl_value(uint32_t raw) { return raw > 0x7fffffffu ? 0 : static_cast<int>(raw); }

str lower_bytes(const str& m, int at, int n) { return m.substr(at, n).to_lower(); }

// One character-string (length byte and bytes) that must end by limit.
bool read_character_string(const str& m, int& at, int limit, str& out) {
    if (at >= limit) return false;
    int n = u8(m, at);
    if (at + 1 + n > limit) return false;
    out = m.substr(at + 1, n);
    at += 1 + n;
    return true;
}

// A name inside RDATA that must end exactly at limit.
bool read_name_to(const str& m, int at, int limit, str& out) {
    int next = 0;
    bool ok = false;
    out = read_dns_name(m, at, next, ok);
    return ok && next == limit;
}

// The RDATA of the types the resolver knows, for records of class IN.
bool read_rdata(const str& m, int at, int length, dns_record& r) {
    int end = at + length;
    switch (r.type_code) {
    case 1:  // A
        if (length != 4) return false;
        r.text = ip_adr_to_text(m.substr(at, 4), false);
        return true;
    case 28:  // AAAA
        if (length != 16) return false;
        r.text = ip_adr_to_text(m.substr(at, 16), true);
        return true;
    case 5:  // CNAME
        return read_name_to(m, at, end, r.text);
    case 33:  // SRV
        if (length < 7) return false;
        r.priority = u16(m, at);
        r.weight = u16(m, at + 2);
        r.port = u16(m, at + 4);
        return read_name_to(m, at + 6, end, r.text);
    case 35: {  // NAPTR
        if (length < 7) return false;
        r.priority = u16(m, at);
        r.weight = u16(m, at + 2);
        int p = at + 4;
        if (!read_character_string(m, p, end, r.flags) || !read_character_string(m, p, end, r.services) ||
            !read_character_string(m, p, end, r.regexp))
            return false;
        return read_name_to(m, p, end, r.replacement);
    }
    case 6: {  // SOA: MNAME, RNAME, then five 32-bit numbers
        int next = 0;
        bool ok = false;
        r.text = read_dns_name(m, at, next, ok);
        if (!ok || next > end) return false;
        read_dns_name(m, next, next, ok);
        if (!ok || next + 20 != end) return false;
        r.soa_minimum = ttl_value(u32(m, next + 16));
        return true;
    }
    default: return true;
    }
}

bool read_record(const str& m, int& at, dns_record& r) {
    int next = 0;
    bool ok = false;
    r.owner = read_dns_name(m, at, next, ok);
    if (!ok || next + 10 > m.length()) return false;
    r.type_code = u16(m, next);
    r.record_class = u16(m, next + 2);
    r.ttl = ttl_value(u32(m, next + 4));
    int length = u16(m, next + 8);
    int rdata = next + 10;
    if (rdata + length > m.length()) return false;
    if (r.record_class == 1 && !read_rdata(m, rdata, length, r)) return false;
    at = rdata + length;
    return true;
}

}  // namespace

str dns_record_type_text(int type) {
    switch (type) {
    case dns_type_a: return str("A");
    case dns_type_srv: return str("SRV");
    case dns_type_cname: return str("CNAME");
    case dns_type_naptr: return str("NAPTR");
    case dns_type_aaaa: return str("AAAA");
    default: return str();
    }
}

int dns_type_code(int type) {
    switch (type) {
    case dns_type_a: return 1;
    case dns_type_srv: return 33;
    case dns_type_cname: return 5;
    case dns_type_naptr: return 35;
    case dns_type_aaaa: return 28;
    default: return 0;
    }
}

int dns_type_of_code(int code) {
    for (int type = dns_type_a; type <= dns_type_aaaa; type++)
        if (dns_type_code(type) == code) return type;
    return -1;
}

str dns_cache_key(int type, const str& name) {
    str key = dns_record_type_text(type);
    key.append_char(' ');
    key += name;
    return key;
}

std::vector<str> dns_name_labels(const str& name) {
    std::vector<str> labels;
    int n = name.length();
    int i = 0;
    while (i < n) {
        while (i < n && name.at(i) == '.') i++;
        if (i >= n) break;
        int start = i;
        while (i < n && name.at(i) != '.' && name.at(i) != '\r' && name.at(i) != '\n') i++;
        str part = name.substr(start, i - start).trim(label_trim).to_lower();
        if (part.empty()) break;
        labels.push_back(part);
        // A line end ends the part; what follows it up to the next dot is dropped.
        while (i < n && name.at(i) != '.') i++;
    }
    return labels;
}

str dns_canonical_name(const str& name) {
    str out;
    for (const str& label : dns_name_labels(name)) {
        if (!out.empty()) out.append_char('.');
        out += label;
    }
    return out;
}

str build_dns_query(const str& name, int id, int type) {
    if (type == dns_type_cname) return str();
    int code = dns_type_code(type);
    if (code == 0) return str();
    std::vector<str> labels = dns_name_labels(name);
    if (labels.empty()) return str();
    int wire = 1;
    for (const str& label : labels) {
        if (label.length() > max_label) return str();
        wire += 1 + label.length();
    }
    if (wire > max_wire_name) return str();
    str q;
    q.append_char(static_cast<char>((id >> 8) & 0xff));
    q.append_char(static_cast<char>(id & 0xff));
    static const char header[] = {0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    q.append(header, sizeof header);
    for (const str& label : labels) {
        q.append_char(static_cast<char>(label.length()));
        q += label;
    }
    q.append_char('\0');
    q.append_char('\0');
    q.append_char(static_cast<char>(code));
    q.append_char('\0');
    q.append_char('\1');
    return q;
}

int dns_packet_id(const str& message) {
    if (message.length() < 2) return 0;
    return u16(message, 0);
}

str read_dns_name(const str& message, int offset, int& next, bool& ok) {
    str name;
    ok = false;
    next = offset;
    int n = message.length();
    int at = offset;
    int part_start = offset;  // a pointer must point before the part it ends
    int wire = 1;
    bool jumped = false;
    if (offset < 0) return str();
    for (;;) {
        if (at >= n) return str();
        int b = u8(message, at);
        if (b == 0) {
            if (!jumped) next = at + 1;
            break;
        }
        if (b >= 0xc0) {
            if (at + 1 >= n) return str();
            int target = ((b & 0x3f) << 8) | u8(message, at + 1);
            if (target >= part_start) return str();
            if (!jumped) next = at + 2;
            jumped = true;
            at = target;
            part_start = target;
            continue;
        }
        if (b > max_label) return str();
        if (at + 1 + b > n) return str();
        wire += 1 + b;
        if (wire > max_wire_name) return str();
        if (!name.empty()) name.append_char('.');
        name += lower_bytes(message, at + 1, b);
        at += 1 + b;
    }
    ok = true;
    return name;
}

bool is_plain_dns_name(const str& name) {
    for (int i = 0; i < name.length(); i++)
        if (name.at(i) >= 0xc0) return false;
    return true;
}

bool is_usable_dns_target(const str& name) {
    for (int i = 0; i < name.length(); i++) {
        int c = name.at(i);
        if (c >= 0xc0 || c <= 0x20 || c == 0x7f) return false;
    }
    return true;
}

bool parse_dns_reply(const str& m, dns_reply& reply) {
    reply = dns_reply();
    if (m.length() < 12) return false;
    int flags = u8(m, 2);
    if (flags < 0x80 || flags > 0x87) return false;  // a response, opcode 0
    reply.rcode = u8(m, 3) & 0x0f;
    if (reply.rcode != 0 && reply.rcode != 2 && reply.rcode != 3 && reply.rcode != 5) return false;
    reply.id = u16(m, 0);
    reply.truncated = (flags & 0x02) != 0;
    if (u16(m, 4) != 1) return false;
    int answers = u16(m, 6);
    int authority = u16(m, 8);
    int next = 0;
    bool ok = false;
    reply.question = read_dns_name(m, 12, next, ok);
    if (!ok || next + 4 > m.length()) return false;
    reply.question_code = u16(m, next);
    if (u16(m, next + 2) != 1) return false;
    int at = next + 4;
    // What follows the question of a truncated answer is incomplete by
    // definition; it is never read.
    if (reply.truncated) return true;
    for (int i = 0; i < answers; i++) {
        dns_record r;
        if (!read_record(m, at, r)) return false;
        reply.answers.push_back(r);
    }
    for (int i = 0; i < authority; i++) {
        dns_record r;
        if (!read_record(m, at, r)) return false;
        reply.authority.push_back(r);
    }
    return true;
}
