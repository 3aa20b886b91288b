// BER element decoding and encoding for the directory server. Pure
// functions; safe on any input.
#include "ldap/ber.h"

const char* ber_status_name(ber_status status) {
    switch (status) {
    case ber_status::complete: return "complete";
    case ber_status::incomplete: return "incomplete";
    case ber_status::invalid: return "invalid";
    }
    return "?";
}

ber_status ber_decode(str& buffer, int& tag, str& value, int64_t max_length) {
    int size = buffer.length();
    if (size < 1) return ber_status::incomplete;
    int first = buffer.at(0);
    if ((first & 0x1F) == 0x1F) return ber_status::invalid;
    if (size < 2) return ber_status::incomplete;
    int length_octet = buffer.at(1);
    int64_t length = 0;
    int start = 2;
    if (length_octet < 0x80) {
        length = length_octet;
    } else {
        int n = length_octet & 0x7F;
        if (n == 0 || n > ber_max_length_octets) return ber_status::invalid;
        if (size < 2 + n) return ber_status::incomplete;
        for (int i = 0; i < n; i++) length = (length << 8) | buffer.at(2 + i);
        start = 2 + n;
    }
    if (length > max_length || length > INT32_MAX - start) return ber_status::invalid;
    if (static_cast<int64_t>(size) - start < length) return ber_status::incomplete;
    tag = first;
    int content = static_cast<int>(length);
    value = buffer.substr(start, content);
    buffer = buffer.substr(start + content);
    return ber_status::complete;
}

str ber_encode(int tag, const str& value) {
    unsigned char head[ber_max_header];
    str out(head, ber_header(tag, value.length(), head));
    out += value;
    return out;
}

int ber_header(int tag, int length, unsigned char* out) {
    int n = 0;
    out[n++] = static_cast<unsigned char>(tag);
    if (length < 128) {
        out[n++] = static_cast<unsigned char>(length);
    } else if (length < 256) {
        out[n++] = 0x81;
        out[n++] = static_cast<unsigned char>(length);
    } else if (length <= 0xFFFF) {
        out[n++] = 0x82;
        out[n++] = static_cast<unsigned char>(length >> 8);
        out[n++] = static_cast<unsigned char>(length);
    } else {
        out[n++] = 0x84;
        for (int shift = 24; shift >= 0; shift -= 8) out[n++] = static_cast<unsigned char>(length >> shift);
    }
    return n;
}

bool ber_integer_value(const str& content, int64_t& value) {
    int n = content.length();
    if (n < 1 || n > 8) return false;
    // Sign-extend from the first octet, then shift the rest in.
    uint64_t bits = (content.at(0) & 0x80) ? ~uint64_t{0} : 0;
    for (int i = 0; i < n; i++) bits = (bits << 8) | static_cast<uint64_t>(content.at(i));
    value = static_cast<int64_t>(bits);
    return true;
}

str ber_integer_content(int64_t value) {
    unsigned char octets[8];
    return str(octets, ber_integer_octets(value, octets));
}

int ber_integer_octets(int64_t value, unsigned char* out) {
    // The big-endian octets, then leading ones dropped while the next
    // octet still carries the sign.
    unsigned char octets[8];
    uint64_t bits = static_cast<uint64_t>(value);
    for (int i = 7; i >= 0; i--) {
        octets[i] = static_cast<unsigned char>(bits & 0xFF);
        bits >>= 8;
    }
    int from = 0;
    while (from < 7) {
        bool redundant =
            (octets[from] == 0x00 && !(octets[from + 1] & 0x80)) || (octets[from] == 0xFF && (octets[from + 1] & 0x80));
        if (!redundant) break;
        from++;
    }
    for (int i = from; i < 8; i++) out[i - from] = octets[i];
    return 8 - from;
}
