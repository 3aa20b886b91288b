// The SIP message parser: received text to `sip_message` fields. Called by
// the receive path for every message; it never rejects input, reads nothing
// outside the text and refuses lengths that do not fit a 32-bit int (the
// message is then marked incomplete instead of being read past its end).
#include <climits>
#include <cstring>

#include "core/constant_strings.h"
#include "core/mime_multipart.h"
#include "sip/sip_message.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_lws(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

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

str trimmed(const str& text, const char* p, int from, int to) {
    while (from < to && is_lws(p[from])) from++;
    while (to > from && is_lws(p[to - 1])) to--;
    return text.substr(from, to - from);
}

// A Content-Length value: blanks, a sign, digits. Values that do not fit
// an int read as INT_MAX, negative ones as -1; no digit gives 0.
int content_length_value(const str& value) {
    const char* p = value.data();
    int n = value.length(), i = 0;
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

// The text of a Content-Type before its first ';', trimmed.
str media_type_of(const str& content_type) {
    str type = content_type;
    int semi = type.find(str(";"));
    if (semi >= 0) type = type.left(semi);
    return type.trim(str::lws);
}

bool is_sdp_type(const str& content_type) { return media_type_of(content_type).equals_nocase(c_application_sdp); }

}  // namespace

void sip_message::parse() {
    if (raw.empty()) return;
    const str text = raw;
    const char* p = text.data();
    int n = text.length();

    // Start line.
    int pos;
    int e = line_end(p, n, 0, pos);
    method = space_word(text, p, 0, e, 0);
    is_request = method != sip_version;
    if (is_request) {
        status = 0;
        request_uri.assign(space_word(text, p, 0, e, 1));
    } else {
        status = space_word(text, p, 0, e, 1).to_int();
        str start_line = text.substr(0, e);
        reason = start_line.words_from(2, str::lws).trim(str::lws);
    }

    // Header lines; a folded line joins its header with one blank. An
    // unfolded header is read straight from the message text.
    int body_length = -1;  // -1: no Content-Length header
    bool length_invalid = false;
    auto store_range = [&](const str& source, const char* h, int from, int to) {
        int i = from;
        while (i < to && h[i] == ':') i++;
        int name_from = i;
        while (i < to && h[i] != ':') i++;
        int name_to = i;
        while (name_from < name_to && is_lws(h[name_from])) name_from++;
        while (name_to > name_from && is_lws(h[name_to - 1])) name_to--;
        int value_from = i, value_to = i;
        if (i < to) {
            while (i < to && h[i] == ':') i++;
            value_from = i;
            value_to = to;
            while (value_from < value_to && is_lws(h[value_from])) value_from++;
            while (value_to > value_from && is_lws(h[value_to - 1])) value_to--;
        }
        if (c_content_length.equals_nocase(h + name_from, name_to - name_from) ||
            c_l.equals_nocase(h + name_from, name_to - name_from)) {
            int v = content_length_value(source.substr(value_from, value_to - value_from));
            length_invalid = v < 0;
            body_length = v < 0 ? 0 : v;
            return;
        }
        store_header_range(source, name_from, name_to - name_from, value_from, value_to - value_from);
    };
    while (pos < n) {
        int next;
        int end = line_end(p, n, pos, next);
        if (end == pos) {  // the empty line
            pos = next;
            break;
        }
        if (is_blank(p[pos])) {  // a continuation without a header before it
            while (pos < end && is_blank(p[pos])) pos++;
            if (pos == end) {
                pos = next;
                continue;
            }
        }
        int header_from = pos, header_end = end;
        pos = next;
        str folded;
        while (pos < n && is_blank(p[pos])) {
            int e = line_end(p, n, pos, next);
            int from = pos;
            while (from < e && is_blank(p[from])) from++;
            if (from < e) {
                if (folded.empty()) folded = text.substr(header_from, header_end - header_from);
                folded = folded + str::space + text.substr(from, e - from);
            }
            pos = next;
        }
        if (folded.empty())
            store_range(text, p, header_from, header_end);
        else
            store_range(folded, folded.data(), 0, folded.length());
    }
    if (pos > n) pos = n;

    // Body. Without Content-Length the rest of the text is the body: a UDP
    // datagram ends the message, and a stream framer cuts exactly the
    // header block when the length is missing.
    int available = n - pos;
    str body;
    if (body_length < 0) {
        // Blank bytes after the headers are keep-alive padding, not a body.
        int from = pos;
        while (from < n && is_lws(p[from])) from++;
        if (from < n) body = text.substr(pos);
    } else if (body_length > 0) {
        if (body_length > available) incomplete = true;
        body = text.substr(pos, body_length);
    }
    if (length_invalid) incomplete = true;
    if (body.empty()) return;

    // Body type.
    str media = media_type_of(content_type);
    int slash = media.find(str("/"));
    if (slash >= 0) media = media.left(slash).trim(str::lws);
    if (media.equals_nocase(c_multipart)) {
        str params;
        int semi = content_type.find(str(";"));
        if (semi >= 0) params = content_type.substr(semi + 1).trim(str::lws);
        str boundary = get_text_param(params, str("boundary"), ';').trim(str::lws);
        if (boundary.empty()) {
            other_bodies.push_back(body);
            return;
        }
        std::vector<str> parts = split_multipart(body, boundary);
        // Text before the first delimiter is the preamble, not a part.
        bool preamble = !parts.empty() && body.find(str("--") + boundary) > 0;
        for (size_t k = preamble ? 1 : 0; k < parts.size(); k++) {
            const str& part = parts[k];
            const char* q = part.data();
            int qn = part.length();
            int header_end = 0, body_from = 0;
            if (qn >= 2 && q[0] == '\r' && q[1] == '\n') {
                body_from = 2;  // no part headers
            } else {
                int blank = part.find(str("\r\n\r\n"));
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
                    content_type = trimmed(part, q, colon + 1, end);
                line_from = next > line_from ? next : header_end;
            }
            str part_body = part.substr(body_from);
            if (is_sdp_type(content_type))
                sdp_bodies.emplace_back(part_body);
            else
                other_bodies.push_back(part_body);
        }
        return;
    }
    if (is_sdp_type(content_type))
        sdp_bodies.emplace_back(body);
    else
        other_bodies.push_back(body);
}

void sip_message::store_header(const str& name, const str& value) {
    str line = name + str(":") + value;
    store_header_range(line, 0, name.length(), name.length() + 1, value.length());
}

void sip_message::store_header_range(const str& source, int name_from, int name_length, int value_from,
                                     int value_length) {
    const char* h = source.data() + name_from;
    int k = name_length;
    auto is = [&](const str& long_name, const str& compact) {
        return long_name.equals_nocase(h, k) || (!compact.empty() && compact.equals_nocase(h, k));
    };
    auto value = [&]() { return source.substr(value_from, value_length); };
    if (is(c_from, c_f)) {
        from.assign(value());
    } else if (is(c_to, c_t)) {
        to.assign(value());
    } else if (is(c_call_id, c_i)) {
        call_id = value();
    } else if (is(c_cseq, str::null)) {
        str v = value();
        cseq = space_word(v, 0).to_unsigned();
        cseq_method = space_word(v, 1);
    } else if (is(c_content_type, c_c)) {
        content_type = value();
    } else if (is(c_contact, c_m)) {
        add_contact(value());
    } else if (is(c_expires, str::null)) {
        expires = value();
    } else if (is(c_route, str::null)) {
        add_route(value());
    } else if (is(c_record_route, str::null)) {
        add_record_route(value());
    } else if (is(c_path, str::null)) {
        add_path(value());
    } else if (is(c_via, c_v)) {
        add_via(value());
    } else if (is(c_max_forwards, str::null)) {
        max_forwards = value().to_int();
    } else if (k > 0) {
        if (headers.empty()) headers.reserve(16);
        headers.emplace_back(source, name_from, name_length, value_from, value_length);
    }
}
