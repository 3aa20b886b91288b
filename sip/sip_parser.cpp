// The SIP message parser: received text to `sip_message` fields, each a view
// of the text made in its place; the other headers stay ranges and the SDP
// bodies texts until read. Called by the receive path for every message; it
// never rejects input, reads nothing outside the text and refuses lengths
// that do not fit a 32-bit int (the message is then marked incomplete
// instead of being read past its end).
#include <climits>
#include <cstring>

#include "core/constant_strings.h"
#include "core/mime_multipart.h"
#include "sip/sip_message.h"
#include "sip/sip_syntax.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// End of the line starting at from (without its break) and the start of the
// next line. A break is CR LF, LF CR, CR or LF.
int line_end(const char* p, int n, int from, int& next) {
    int i = from;
    while (i < n && p[i] != '\r' && p[i] != '\n') i++;
    next = i;
    if (i < n) {
        next = i + 1;
        if (next < n && ((p[i] == '\r' && p[next] == '\n') || (p[i] == '\n' && p[next] == '\r'))) next++;
    }
    return i;
}

// The same for the lines of one text, found with memchr: the position of
// the next LF is kept, so that no byte is searched twice for it whatever
// the line breaks are.
class line_reader {
public:
    line_reader(const char* p, int n) : p_(p), n_(n) {}

    int end(int from, int& next) {
        if (from >= n_) {
            next = from;
            return from;
        }
        if (next_lf_ < from) {
            const void* lf = std::memchr(p_ + from, '\n', static_cast<size_t>(n_ - from));
            next_lf_ = lf ? static_cast<int>(static_cast<const char*>(lf) - p_) : n_;
        }
        const void* cr = std::memchr(p_ + from, '\r', static_cast<size_t>(next_lf_ - from));
        int i = cr ? static_cast<int>(static_cast<const char*>(cr) - p_) : next_lf_;
        next = i;
        if (i < n_) {
            next = i + 1;
            if (next < n_ && ((p_[i] == '\r' && p_[next] == '\n') || (p_[i] == '\n' && p_[next] == '\r'))) next++;
        }
        return i;
    }

private:
    const char* p_;
    int n_;
    int next_lf_ = -1;
};

// The headers with a field of their own; Content-Length is only read.
enum header_kind {
    h_other,
    h_from,
    h_to,
    h_call_id,
    h_cseq,
    h_content_type,
    h_contact,
    h_expires,
    h_route,
    h_record_route,
    h_path,
    h_via,
    h_max_forwards,
    h_content_length
};

// The n bytes at p equal the lower-case name without regard to case.
bool name_equals(const char* p, const char* lower, int n) {
    for (int i = 0; i < n; i++) {
        char c = p[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != lower[i]) return false;
    }
    return true;
}

// The kind of a header name, long or compact, in any case.
header_kind kind_of(const char* p, int n) {
    switch (n) {
    case 1:
        switch (p[0] | 0x20) {
        case 'f': return h_from;
        case 't': return h_to;
        case 'i': return h_call_id;
        case 'c': return h_content_type;
        case 'm': return h_contact;
        case 'v': return h_via;
        case 'l': return h_content_length;
        default: return h_other;
        }
    case 2: return name_equals(p, "to", 2) ? h_to : h_other;
    case 3: return name_equals(p, "via", 3) ? h_via : h_other;
    case 4:
        if (name_equals(p, "from", 4)) return h_from;
        if (name_equals(p, "cseq", 4)) return h_cseq;
        return name_equals(p, "path", 4) ? h_path : h_other;
    case 5: return name_equals(p, "route", 5) ? h_route : h_other;
    case 7:
        if (name_equals(p, "call-id", 7)) return h_call_id;
        if (name_equals(p, "contact", 7)) return h_contact;
        return name_equals(p, "expires", 7) ? h_expires : h_other;
    case 12:
        if (name_equals(p, "record-route", 12)) return h_record_route;
        if (name_equals(p, "max-forwards", 12)) return h_max_forwards;
        return name_equals(p, "content-type", 12) ? h_content_type : h_other;
    case 14: return name_equals(p, "content-length", 14) ? h_content_length : h_other;
    default: return h_other;
    }
}

str trimmed(const str& text, const char* p, int from, int to) {
    while (from < to && is_lws(p[from])) from++;
    while (to > from && is_lws(p[to - 1])) to--;
    return text.substr(from, to - from);
}

// A Content-Length value: blanks, a sign, digits. Values that do not fit
// an int read as INT_MAX, negative ones as -1; no digit gives 0.
int content_length_value(const char* p, int n) {
    int i = 0;
    while (i < n && is_blank(p[i])) i++;
    bool negative = false;
    if (i < n && (p[i] == '+' || p[i] == '-')) negative = p[i++] == '-';
    long long v = 0;
    bool any = false;
    for (; i < n && p[i] >= '0' && p[i] <= '9'; i++) {
        any = true;
        if (v <= INT_MAX) v = v * 10 + (p[i] - '0');
    }
    if (!any) return 0;
    if (negative) return v == 0 ? 0 : -1;
    return v > INT_MAX ? INT_MAX : static_cast<int>(v);
}

// Blanks, an optional '+', digits: the unsigned value, wrapping as
// str::to_unsigned does; with_sign also takes a '-' (str::to_int).
unsigned leading_number(const char* p, int n, bool with_sign) {
    int i = 0;
    while (i < n && is_blank(p[i])) i++;
    if (i < n && p[i] == '+') i++;
    bool negative = false;
    if (with_sign && i < n && p[i] == '-') {
        negative = true;
        i++;
    }
    unsigned value = 0;
    for (; i < n && p[i] >= '0' && p[i] <= '9'; i++) value = value * 10u + static_cast<unsigned>(p[i] - '0');
    return negative ? 0u - value : value;
}

// The media type of a Content-Type value: the text before its first ';',
// trimmed, as [from, to) of p.
void media_type_range(const char* p, int n, int& from, int& to) {
    to = 0;
    while (to < n && p[to] != ';') to++;
    from = 0;
    while (from < to && is_lws(p[from])) from++;
    while (to > from && is_lws(p[to - 1])) to--;
}

bool is_sdp_type(const str& content_type) {
    int from, to;
    const char* p = content_type.data();
    media_type_range(p, content_type.length(), from, to);
    return c_application_sdp.equals_nocase(p + from, to - from);
}

// The type before the '/' of the media type is "multipart".
bool is_multipart_type(const str& content_type) {
    int from, to;
    const char* p = content_type.data();
    media_type_range(p, content_type.length(), from, to);
    const void* slash = to > from ? std::memchr(p + from, '/', static_cast<size_t>(to - from)) : nullptr;
    if (slash) {
        to = static_cast<int>(static_cast<const char*>(slash) - p);
        while (to > from && is_lws(p[to - 1])) to--;
    }
    return c_multipart.equals_nocase(p + from, to - from);
}

// Stores one header of the text source (whose bytes are p) in the field
// of its kind; fields become views of the text made in their place.
void store_field(sip_message& m, header_kind kind, const str& source, const char* p, int name_from, int name_length,
                 int value_from, int value_length) {
    auto set = [&](str& field) { assign_view(field, source, value_from, value_length); };
    switch (kind) {
    case h_from: m.from.assign(source, value_from, value_length); break;
    case h_to: m.to.assign(source, value_from, value_length); break;
    case h_call_id: set(m.call_id); break;
    case h_cseq: {
        const char* v = p + value_from;
        int number_from, number_to, method_from, method_to;
        m.cseq = 0;
        if (space_word_range(v, 0, value_length, 0, number_from, number_to))
            m.cseq = leading_number(v + number_from, number_to - number_from, false);
        if (space_word_range(v, 0, value_length, 1, method_from, method_to))
            assign_view(m.cseq_method, source, value_from + method_from, method_to - method_from);
        else
            m.cseq_method.clear();
        break;
    }
    case h_content_type: set(m.content_type); break;
    case h_contact: parse_name_addr_list(m.contact, source, value_from, value_length); break;
    case h_expires: set(m.expires); break;
    case h_route: parse_name_addr_list(m.route, source, value_from, value_length); break;
    case h_record_route: parse_name_addr_list(m.record_route, source, value_from, value_length); break;
    case h_path: parse_name_addr_list(m.path, source, value_from, value_length); break;
    case h_via: m.add_via(source, value_from, value_length); break;
    case h_max_forwards: m.max_forwards = static_cast<int>(leading_number(p + value_from, value_length, true)); break;
    default:
        if (name_length > 0) m.headers.add_range(source, p, name_from, name_length, value_from, value_length);
        break;
    }
}

// The Content-Length headers seen so far.
struct content_length {
    int body_length = -1;  // -1: no Content-Length header
    bool invalid = false;  // the last one was negative or no number
};

// The method and Request-URI of a request, the status and reason of a
// response; the position of the line after it.
int parse_start_line(sip_message& m, const str& text, line_reader& lines) {
    const char* p = text.data();
    int pos;
    int e = lines.end(0, pos);
    int word_from, word_to;
    if (space_word_range(p, 0, e, 0, word_from, word_to))
        assign_view(m.method, text, word_from, word_to - word_from);
    else
        m.method.clear();
    m.is_request = m.method != sip_version;
    if (m.is_request) {
        m.status = 0;
        if (space_word_range(p, 0, e, 1, word_from, word_to))
            m.request_uri.assign(text, word_from, word_to - word_from);
        else
            m.request_uri.assign(str());
    } else {
        m.status = space_word(text, p, 0, e, 1).to_int();
        str start_line = text.substr(0, e);
        m.reason = start_line.words_from(2, str::lws).trim(str::lws);
    }
    return pos;
}

// One more Content-Length: two that disagree mark the message.
void take_content_length(sip_message& m, content_length& length, int v) {
    bool seen = length.body_length >= 0;
    if (seen && (v < 0 || length.invalid || v != length.body_length)) m.conflicting_lengths = true;
    length.invalid = v < 0;
    length.body_length = v < 0 ? 0 : v;
}

// One header, the range [range_from, range_to) of source (whose bytes are
// h): its name and value trimmed, stored in the field of its kind.
void store_header_text(sip_message& m, content_length& length, const str& source, const char* h, int range_from,
                       int range_to) {
    int i = range_from;
    while (i < range_to && h[i] == ':') i++;
    int name_from = i;
    if (i < range_to) {
        const void* colon = std::memchr(h + i, ':', static_cast<size_t>(range_to - i));
        i = colon ? static_cast<int>(static_cast<const char*>(colon) - h) : range_to;
    }
    int name_to = i;
    while (name_from < name_to && is_lws(h[name_from])) name_from++;
    while (name_to > name_from && is_lws(h[name_to - 1])) name_to--;
    int value_from = i, value_to = i;
    if (i < range_to) {
        while (i < range_to && h[i] == ':') i++;
        value_from = i;
        value_to = range_to;
        while (value_from < value_to && is_lws(h[value_from])) value_from++;
        while (value_to > value_from && is_lws(h[value_to - 1])) value_to--;
    }
    header_kind kind = kind_of(h + name_from, name_to - name_from);
    if (kind == h_content_length) {
        take_content_length(m, length, content_length_value(h + value_from, value_to - value_from));
        return;
    }
    store_field(m, kind, source, h, name_from, name_to - name_from, value_from, value_to - value_from);
}

// The continuation lines from pos on: each joins the header [header_from,
// header_end) with one blank. folded stays empty when none has text. The
// position of the line after them.
int fold_continuations(const str& text, line_reader& lines, int header_from, int header_end, int pos, str& folded) {
    const char* p = text.data();
    int n = text.length();
    while (pos < n && is_blank(p[pos])) {
        int next;
        int line_end = lines.end(pos, next);
        int rest = pos;
        while (rest < line_end && is_blank(p[rest])) rest++;
        if (rest < line_end) {
            if (folded.empty()) folded = text.substr(header_from, header_end - header_from);
            folded = folded + str::space + text.substr(rest, line_end - rest);
        }
        pos = next;
    }
    return pos;
}

// Header lines from pos up to the empty line; a folded line joins its
// header with one blank. An unfolded header is read straight from the
// message text. The position after the empty line (or the end).
int parse_headers(sip_message& m, const str& text, line_reader& lines, int pos, content_length& length) {
    const char* p = text.data();
    int n = text.length();
    while (pos < n) {
        int next;
        int end = lines.end(pos, next);
        if (end == pos) return next;  // the empty line
        if (is_blank(p[pos])) {       // a continuation without a header before it
            while (pos < end && is_blank(p[pos])) pos++;
            if (pos == end) {
                pos = next;
                continue;
            }
        }
        int header_from = pos;
        str folded;
        pos = fold_continuations(text, lines, header_from, end, next, folded);
        if (folded.empty())
            store_header_text(m, length, text, p, header_from, end);
        else
            store_header_text(m, length, folded, folded.data(), 0, folded.length());
    }
    return pos;
}

// How many bytes from pos on are the body. Without Content-Length the rest
// of the text is the body: a UDP datagram ends the message, and a stream
// framer cuts exactly the header block when the length is missing. A body
// shorter than promised, or a length no message can have, marks the
// message incomplete.
int body_bytes_of(sip_message& m, const str& text, int pos, const content_length& length) {
    const char* p = text.data();
    int n = text.length();
    int available = n - pos;
    int body_bytes = 0;
    if (length.body_length < 0) {
        // Blank bytes after the headers are keep-alive padding, not a body.
        int after = pos;
        while (after < n && is_lws(p[after])) after++;
        if (after < n) body_bytes = available;
    } else if (length.body_length > 0) {
        if (length.body_length > available) m.incomplete = true;
        body_bytes = length.body_length < available ? length.body_length : available;
    }
    if (length.invalid) m.incomplete = true;
    return body_bytes;
}

// A body of the message's Content-Type: an SDP or another body.
void add_body(sip_message& m, const str& body) {
    if (is_sdp_type(m.content_type))
        m.sdp_bodies.add_received(body);
    else
        m.other_bodies.push_back(body);
}

// One part of a multipart body: its Content-Type header (which becomes the
// message's) and its body.
void add_part(sip_message& m, const str& part) {
    const char* q = part.data();
    int qn = part.length();
    int header_end = 0, body_from = 0;
    if (qn >= 2 && q[0] == '\r' && q[1] == '\n') {
        body_from = 2;  // no part headers
    } else {
        int blank = part.find("\r\n\r\n");
        if (blank >= 0) {
            header_end = blank;
            body_from = blank + 4;
        }
        // Without a blank line the whole part is a body without headers.
    }
    int line_from = 0;
    while (line_from < header_end) {
        int next;
        int end = line_end(q, header_end, line_from, next);
        int colon = line_from;
        while (colon < end && q[colon] != ':') colon++;
        if (colon < end && trimmed(part, q, line_from, colon).equals_nocase(c_content_type))
            m.content_type = trimmed(part, q, colon + 1, end);
        line_from = next > line_from ? next : header_end;
    }
    add_body(m, part.substr(body_from));
}

// The parts of a multipart body; without a boundary the body stays whole.
void add_multipart_body(sip_message& m, const str& body) {
    str params;
    int semi = m.content_type.find(";");
    if (semi >= 0) params = m.content_type.substr(semi + 1).trim(str::lws);
    str boundary = get_text_param(params, str("boundary"), ';').trim(str::lws);
    if (boundary.empty()) {
        m.other_bodies.push_back(body);
        return;
    }
    std::vector<str> parts = split_multipart(body, boundary);
    // Text before the first delimiter is the preamble, not a part.
    bool preamble = !parts.empty() && body.find(str("--") + boundary) > 0;
    for (size_t k = preamble ? 1 : 0; k < parts.size(); k++) add_part(m, parts[k]);
}

}  // namespace

void sip_message::parse() {
    if (raw.empty()) return;
    const str& text = raw;  // views are made of it; parsing never changes it
    int n = text.length();
    line_reader lines(text.data(), n);
    int pos = parse_start_line(*this, text, lines);
    content_length length;
    pos = parse_headers(*this, text, lines, pos, length);
    if (pos > n) pos = n;
    int body_bytes = body_bytes_of(*this, text, pos, length);
    if (body_bytes <= 0) return;
    const str body = text.substr(pos, body_bytes);
    if (is_multipart_type(content_type))
        add_multipart_body(*this, body);
    else
        add_body(*this, body);
}

void sip_message::store_header(const str& name, const str& value) {
    str line = name + str(":") + value;
    store_header_range(line, 0, name.length(), name.length() + 1, value.length());
}

void sip_message::store_header_range(const str& source, int name_from, int name_length, int value_from,
                                     int value_length) {
    const char* p = source.data();
    header_kind kind = kind_of(p + name_from, name_length);
    if (kind == h_content_length) kind = h_other;  // read by the parser only
    store_field(*this, kind, source, p, name_from, name_length, value_from, value_length);
}
