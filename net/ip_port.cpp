// The address value `ip_port` and the text forms of addresses: printing,
// parsing, literal tests, trusted-address lists, host and port splitting.
// Pure functions; they keep no state and take no lock.
#include "net/ip_port.h"

#include <cstring>
#include <vector>

#include "core/constant_strings.h"
#include "core/str_format.h"

namespace {

const char lower_hex[] = "0123456789abcdef";

bool is_hex_char(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Byte i of an address, 0 beyond its end.
int byte_at(const str& address, int i) { return i < address.length() ? address.at(i) : 0; }

// A 16-bit value in lower-case hex without leading zeros.
void append_group(str& out, unsigned value) {
    char digits[4];
    int n = 0;
    do {
        digits[n++] = lower_hex[value & 15];
        value >>= 4;
    } while (value != 0 && n < 4);
    while (n > 0) out.append_char(digits[--n]);
}

// The unbracketed text of an address that may be written "[...]".
str strip_brackets(const str& text) {
    str t = text;
    while (t.length() > 2 && t.at(0) == '[' && t.at(t.length() - 1) == ']') t = t.substr(1, t.length() - 2);
    return t;
}

// Bytes of an IPv6 text by the rules of parse_ip_adr: every ":" ends a
// group, a group is read from its last four characters, and the missing
// zero bytes go behind the empty group inside the last "::" (behind the
// first group when there is no "::"). A "::" at the very start or end
// stands for the zero groups alone: the empty text before or behind it is
// no group of its own, so "::1:2:3:4:5:6:7" (the printed form of an address
// with one leading zero group) reads back as eight groups, not nine.
str parse_ipv6_text(const str& t) {
    const unsigned char* p = t.udata();
    int n = t.length();
    std::vector<unsigned> groups;
    int gap = -1;  // index of the empty group between the colons of the last "::"
    int group_start = 0;
    for (int i = 0; i <= n; i++) {
        if (i < n && p[i] != ':') continue;
        int from = i - 4 > group_start ? i - 4 : group_start;
        unsigned value = 0;
        for (int k = from; k < i; k++)
            value = (value << 4) | static_cast<unsigned>(hex_digit_value(static_cast<char>(p[k])));
        if (i < n && i == group_start && group_start > 0 && p[group_start - 1] == ':')
            gap = static_cast<int>(groups.size());
        groups.push_back(value);
        group_start = i + 1;
    }
    if (n >= 2 && p[n - 1] == ':' && p[n - 2] == ':') groups.pop_back();
    if (n >= 2 && p[0] == ':' && p[1] == ':') {
        groups.erase(groups.begin());
        if (gap > 0) gap--;
    }
    int total = static_cast<int>(groups.size()) * 2;
    // Groups after which the zero bytes go: behind the gap group, else behind the first.
    int insert_after = gap >= 0 ? gap : 0;
    str out;
    for (int g = 0; g < static_cast<int>(groups.size()); g++) {
        out.append_char(static_cast<char>(groups[static_cast<size_t>(g)] >> 8));
        out.append_char(static_cast<char>(groups[static_cast<size_t>(g)] & 0xff));
        if (g == insert_after && total < 16) out += str(static_cast<unsigned char>(0), 16 - total);
    }
    return out;
}

// The bit mask of a prefix length over a number of bytes.
str prefix_mask(int bits, int bytes) {
    str mask;
    for (int i = 0; i < bytes; i++) {
        int b = bits - i * 8;
        unsigned char v = b >= 8 ? 0xff : b <= 0 ? 0 : static_cast<unsigned char>(0xff << (8 - b));
        mask.append_char(static_cast<char>(v));
    }
    return mask;
}

bool all_digits(const str& text) {
    if (text.empty()) return false;
    for (int i = 0; i < text.length(); i++)
        if (text.at(i) < '0' || text.at(i) > '9') return false;
    return true;
}

// Whether a word of a trusted-address list covers an address (IPv4-mapped
// addresses already unmapped).
bool list_word_matches(const str& address, const str& word) {
    str before = word.field(0, '/');
    str after = word.field(1, '/');
    if (word.contains('/') && all_digits(after)) {
        int length = after.to_int();
        str network = unmap_ipv4(parse_ip_adr(before));
        int bytes = network.length();
        // A prefix covers addresses of its own family only.
        if ((bytes == 4 && length <= 32) || (bytes == 16 && length <= 128)) {
            if (address.length() != bytes) return false;
            str mask = prefix_mask(length, bytes);
            return (network & mask) == (address & mask);
        }
    }
    if (word.equals_nocase(c_localhost)) return address == c_127_0_0_1 || address == c_0000000000000001;
    return unmap_ipv4(parse_ip_adr(word)) == address;
}

}  // namespace

// ---- ip_port ---------------------------------------------------------------

bool ip_port::operator<(const ip_port& other) const {
    if (address < other.address) return true;
    if (other.address < address) return false;
    return port < other.port;
}

void ip_port::clear() {
    address.clear();
    port = 0;
}

str ip_port::to_text() const {
    str a = ip_adr_to_text(address, false);
    if (address.length() == 16) return str_format("[%s]:%d", &a, port);
    return str_format("%s:%d", &a, port);
}

sockaddr_in ip_port::to_sockaddr_in() const {
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    // Every datagram the media loop sends converts its destination: the
    // usual 4-byte address is copied whole, a shorter one padded with zeros.
    if (address.length() >= 4) {
        std::memcpy(&sa.sin_addr, address.udata(), 4);
        return sa;
    }
    unsigned char b[4];
    for (int i = 0; i < 4; i++) b[i] = static_cast<unsigned char>(byte_at(address, i));
    std::memcpy(&sa.sin_addr, b, 4);
    return sa;
}

sockaddr_in6 ip_port::to_sockaddr_in6() const {
    sockaddr_in6 sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(static_cast<uint16_t>(port));
    if (address.length() == 16) std::memcpy(&sa.sin6_addr, address.udata(), 16);
    return sa;
}

ip_port sockaddr_to_ip_port(const sockaddr* address, socklen_t length) {
    if (address == nullptr) return ip_port();
    if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        const sockaddr_in* a = reinterpret_cast<const sockaddr_in*>(address);
        return ip_port(str(&a->sin_addr, 4), ntohs(a->sin_port));
    }
    if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        const sockaddr_in6* a = reinterpret_cast<const sockaddr_in6*>(address);
        return ip_port(str(&a->sin6_addr, 16), ntohs(a->sin6_port));
    }
    return ip_port();
}

// ---- texts -----------------------------------------------------------------

const str& ipv4_mask(int prefix_length) {
    static const str* masks = [] {
        str* m = new str[33];
        for (int i = 0; i <= 32; i++) m[i] = prefix_mask(i, 4);
        return m;
    }();
    if (prefix_length < 0) prefix_length = 0;
    if (prefix_length > 32) prefix_length = 32;
    return masks[prefix_length];
}

namespace {

// The dotted text of four address bytes into out (at most 15 bytes); its
// length. Written by hand: the SIP path prints addresses several times for
// every message, and a formatted print costs ten times as much.
int put_ipv4_text(char* out, const unsigned char* b) {
    int n = 0;
    for (int i = 0; i < 4; i++) {
        if (i > 0) out[n++] = '.';
        if (b[i] >= 100) out[n++] = static_cast<char>('0' + b[i] / 100);
        if (b[i] >= 10) out[n++] = static_cast<char>('0' + b[i] / 10 % 10);
        out[n++] = static_cast<char>('0' + b[i] % 10);
    }
    return n;
}

}  // namespace

str ip_adr_to_text(const str& address, bool brackets) {
    if (address.length() == 4) {
        char text[16];
        return str(text, put_ipv4_text(text, address.udata()));
    }
    if (address.length() == 16) {
        str t = ipv6_to_text(address);
        if (brackets) return str_format("[%s]", &t);
        return t;
    }
    return str("0.0.0.0");
}

str ipv6_groups_text(const str& address) {
    str out;
    for (int i = 0; i < address.length(); i += 2) {
        if (i > 0) out.append_char(':');
        append_group(out, static_cast<unsigned>((address.at(i) << 8) | byte_at(address, i + 1)));
    }
    return out;
}

str ipv6_to_text(const str& address) {
    int best_start = -1, best_length = 0;
    int groups = address.length() / 2;
    for (int g = 0; g < groups;) {
        if (address.at(2 * g) != 0 || address.at(2 * g + 1) != 0) {
            g++;
            continue;
        }
        int start = g;
        while (g < groups && address.at(2 * g) == 0 && address.at(2 * g + 1) == 0) g++;
        if (g - start > best_length) {
            best_start = start;
            best_length = g - start;
        }
    }
    if (best_start < 0) return ipv6_groups_text(address);
    str before = ipv6_groups_text(address.substr(0, best_start * 2));
    str behind = ipv6_groups_text(address.substr((best_start + best_length) * 2));
    return str_format("%s::%s", &before, &behind);
}

str transport_address_key(int transport, const ip_port& address) {
    str name = transport_name(transport);
    if (address.address.length() == 4 && name.length() <= 3) {
        // Written in one go: every SIP message makes a few of these keys.
        char text[32];
        int n = 0;
        const char* p = name.data();
        for (int i = 0; i < name.length(); i++) text[n++] = p[i];
        text[n++] = ':';
        n += put_ipv4_text(text + n, address.address.udata());
        text[n++] = ':';
        unsigned v = address.port < 0 ? 0u - static_cast<unsigned>(address.port) : static_cast<unsigned>(address.port);
        if (address.port < 0) text[n++] = '-';
        n += decimal_digits(text + n, v);
        return str(text, n);
    }
    str a = ip_adr_to_text(address.address, false);
    if (address.address.length() == 16) return str_format("%s:[%s]:%d", &name, &a, address.port);
    // Joined by hand: every SIP message makes a few of these keys.
    str key = name;
    key += ':';
    key += a;
    key += ':';
    key += str(address.port, 0);
    return key;
}

str parse_ip_adr(const str& text) {
    str t = strip_brackets(text);
    for (int i = 0; i < t.length(); i++) {
        char c = static_cast<char>(t.at(i));
        if (c == ':') return parse_ipv6_text(t);
        if (c == '.') break;
    }
    unsigned char b[4];
    for (int i = 0; i < 4; i++) b[i] = static_cast<unsigned char>(t.field(i, '.').to_int() & 0xff);
    return str(b, 4);
}

str dotted_quad_text(int a, int b, int c, int d) { return str_format("%d.%d.%d.%d", a, b, c, d); }

// ---- tests and lists ---------------------------------------------------------

bool is_ipv4_literal(const str& text) {
    for (int i = 0; i < 4; i++) {
        str f = text.field(i, '.');
        if (!f.is_integer()) return false;
        int v = f.to_int();
        if (v < 0 || v > 255) return false;
    }
    return text.field(4, '.').empty();
}

bool is_dns_name(const str& text) {
    int n = text.length();
    if (n > 2 && text.at(0) == '[' && text.at(n - 1) == ']') return false;
    int colons = 0;
    bool hex_and_colons = n > 0;
    for (int i = 0; i < n; i++) {
        char c = static_cast<char>(text.at(i));
        if (c == ':')
            colons++;
        else if (!is_hex_char(c))
            hex_and_colons = false;
    }
    if (hex_and_colons && colons >= 2) return false;
    static const str dot(".");
    for (int i = 0; i < 4; i++) {
        str w = text.word(i, dot);
        if (!w.is_integer()) return true;
        int v = w.to_int();
        if (v < 0 || v > 255) return true;
    }
    return !text.word(4, dot).empty();
}

bool is_numeric_dotted_quad(const str& text) {
    for (int i = 0; i < 4; i++)
        if (!all_digits(text.field(i, '.'))) return false;
    return true;
}

bool address_in_list(const str& address, const str& list) {
    str a = unmap_ipv4(address);
    for (int i = 0;; i++) {
        str word = list.word(i, str::lws);
        if (word.empty()) return false;
        if (list_word_matches(a, word)) return true;
    }
}

int port_colon(const str& text) {
    bool brackets = false;
    for (int i = 0; i < text.length(); i++) {
        char c = static_cast<char>(text.at(i));
        if (c == '[')
            brackets = true;
        else if (c == ']')
            brackets = false;
        else if (c == ':' && !brackets)
            return i;
    }
    return -1;
}

str port_part(const str& text) {
    int colon = port_colon(text);
    return colon < 0 ? str() : text.substr(colon + 1).trim(str::lws);
}

str host_part(const str& text) {
    int mark = 0;
    bool seen_bracket = false;
    for (int i = 0; i < text.length(); i++) {
        char c = static_cast<char>(text.at(i));
        if (c == '[') {
            mark = i + 1;
            seen_bracket = true;
        } else if (c == ']') {
            return text.substr(mark, i - mark).trim(str::lws);
        } else if (c == ':' && !seen_bracket) {
            return text.substr(0, i).trim(str::lws);
        }
    }
    return text;
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

// ---- classifications -----------------------------------------------------------

bool is_private_ipv4(int a, int b, int c, int d) {
    if (a == 10) return true;
    if (a == 192 && b == 168) return true;
    if (a == 172 && b >= 16 && b <= 31) return true;
    if (is_link_local_ipv4(a, b)) return true;
    if (a == 0 && b == 0 && c == 0 && d == 0) return true;
    return a == 255 && b == 255 && c == 255 && d == 255;
}

bool is_private_address(const str& address) {
    return is_private_ipv4(byte_at(address, 0), byte_at(address, 1), byte_at(address, 2), byte_at(address, 3));
}

bool is_link_local_ipv4(int a, int b) { return a == 169 && b == 254; }

bool is_routable_ipv4(int a, int b, int c, int d) {
    if (a == 10) return false;
    if (a == 192 && b == 168) return false;
    if (a == 172 && b >= 16 && b <= 31) return false;
    if (a == 0 && b == 0 && c == 0 && d == 0) return false;
    if (a == 255 && b == 255 && c == 255 && d == 255) return false;
    return !(a == 127 && b == 0 && c == 0 && d == 1);
}

bool is_routable_address(const str& address) {
    return is_routable_ipv4(byte_at(address, 0), byte_at(address, 1), byte_at(address, 2), byte_at(address, 3));
}

bool is_ipv4_mapped(const str& address) {
    if (address.length() != 16) return false;
    for (int i = 0; i < 10; i++)
        if (address.at(i) != 0) return false;
    return address.at(10) == 0xff && address.at(11) == 0xff;
}

str unmap_ipv4(const str& address) {
    if (is_ipv4_mapped(address)) return address.substr(12, 4);
    return address;
}

str transport_name(int transport) {
    switch (transport) {
    case transport_udp: return c_udp;
    case transport_tcp: return c_tcp;
    case transport_tls: return c_tls;
    default: return str();
    }
}

int transport_number_of(const str& name) {
    if (name.equals_nocase(c_udp)) return transport_udp;
    if (name.equals_nocase(c_tcp)) return transport_tcp;
    if (name.equals_nocase(c_tls)) return transport_tls;
    return no_transport;
}

str source_address_key(const str& address) {
    if (address.length() != 16) return address;
    static const str mapped_prefix("\0\0\0\0\0\0\0\0\0\0\xff\xff", 12);
    if (address.left(12) == mapped_prefix) return address.right(4);
    return address.left(8);
}
