// Header-block end, header/body split and the cutting of one message from a
// stream buffer. Pure functions; a message length that cannot be framed is
// reported, never wrapped or cut at a wrong place.
#include "net/text_framing.h"

#include <cstdint>
#include <cstring>

#include "core/byte_scan.h"
#include "core/constant_strings.h"

namespace {

bool is_leading_blank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0; }

// Position behind the first blank line of p[from, n); 0 when there is none.
int blank_line_end(const unsigned char* p, int n, int from) {
    for (int i = from; i < n; i++) {
        // Every pattern starts with a break.
        i = skip_to_break(reinterpret_cast<const char*>(p), n, i);
        if (i + 3 < n && p[i] == '\r' && p[i + 1] == '\n' && p[i + 2] == '\r' && p[i + 3] == '\n') return i + 4;
        if (i + 1 < n && p[i] == '\r' && p[i + 1] == '\r') return i + 2;
        if (i + 1 < n && p[i] == '\n' && p[i + 1] == '\n') return i + 2;
    }
    return 0;
}

// The value of a Content-Length text as the framing reads it: leading
// blanks, an optional "+", an optional "-", digits up to the first other
// character, 0 without digits. Sets negative or too_long instead of
// wrapping.
int64_t content_length_value(const str& value, bool& negative) {
    int i = 0, n = value.length();
    while (i < n && (value.at(i) == ' ' || value.at(i) == '\t')) i++;
    if (i < n && value.at(i) == '+') i++;
    negative = false;
    if (i < n && value.at(i) == '-') {
        negative = true;
        i++;
    }
    int64_t v = 0;
    bool digits = false;
    for (; i < n && value.at(i) >= '0' && value.at(i) <= '9'; i++) {
        digits = true;
        if (v < (int64_t(1) << 40)) v = v * 10 + (value.at(i) - '0');  // saturates far above any bound
    }
    if (negative && (!digits || v == 0)) negative = false;  // "-0" and "-" read as 0
    return v;
}

// Whether p[0, n) is "Content-Length" or "l", letters in any case, as
// get_header_value compares header names.
bool content_length_name(const char* p, int n) {
    return c_l.equals_nocase(p, n) || c_content_length.equals_nocase(p, n);
}

// The header block of the usual message read in one pass: every line up to
// the blank one ends in CR LF and none starts with a blank (a folded line)
// or a colon. Gives what header_block_end and get_header_value(headers,
// "Content-Length", "l", ':', str::lws) give such a block: its end (0 while
// the blank line has not come) and the bounds of the first Content-Length's
// trimmed value (from = to when it has none or an empty one). False for any
// other block, which the general functions read instead.
bool plain_header_block(const char* p, int n, int& end, int& from, int& to) {
    end = 0;
    from = to = 0;
    bool found = false;
    int s = 0;
    while (s < n) {
        int k = skip_to_break(p, n, s);
        if (k == n) return true;  // the line's break has not come yet
        if (p[k] != '\r' || k + 1 >= n || p[k + 1] != '\n') return false;
        if (k == s) {
            end = k + 2;
            return true;
        }
        char c = p[s];
        if (c == ' ' || c == '\t' || c == ':') return false;
        if (!found && (c == 'c' || c == 'C' || c == 'l' || c == 'L')) {
            const void* colon = std::memchr(p + s, ':', static_cast<size_t>(k - s));
            int name_end = colon ? static_cast<int>(static_cast<const char*>(colon) - p) : k;
            int e = name_end;
            while (e > s && (p[e - 1] == ' ' || p[e - 1] == '\t')) e--;
            if (content_length_name(p + s, e - s)) {
                found = true;
                if (colon) {
                    int v0 = name_end + 1, v1 = k;
                    while (v0 < v1 && (p[v0] == ' ' || p[v0] == '\t')) v0++;
                    while (v1 > v0 && (p[v1 - 1] == ' ' || p[v1 - 1] == '\t')) v1--;
                    from = v0;
                    to = v1;
                }
            }
        }
        s = k + 2;
    }
    return true;
}

}  // namespace

int message_start(const str& text) {
    int n = text.length();
    const unsigned char* p = n > 0 ? text.udata() : nullptr;
    int i = 0;
    while (i < n && is_leading_blank(p[i])) i++;
    return i;
}

int header_block_end(const str& text) {
    int n = text.length();
    if (n == 0) return 0;
    return blank_line_end(text.udata(), n, message_start(text));
}

str get_message_headers(const str& text) {
    int end = header_block_end(text);
    if (end == 0) return str();
    int start = message_start(text);
    return text.substr(start, end - start);
}

str get_message_body(const str& text) {
    int end = header_block_end(text);
    if (end == 0) return str();
    return text.substr(end);
}

str cut_stream_message(const str& text, bool missing_length_no_body, bool& invalid, int max_length) {
    invalid = false;
    str candidate = text.substr(message_start(text));
    // Every datagram and stream message comes through here before its
    // parse: the usual block is read once instead of once for its end and
    // again for its Content-Length.
    int end = 0, from = 0, to = 0;
    str value;
    if (plain_header_block(candidate.data(), candidate.length(), end, from, to)) {
        if (end == 0) return str();
        if (to > from) value = candidate.substr(from, to - from);
    } else {
        end = header_block_end(candidate);
        if (end == 0) return str();
        value = get_header_value(candidate.left(end), c_content_length, c_l, ':', str::lws);
    }
    bool negative = false;
    int64_t body = content_length_value(value, negative);
    int64_t length = end + body;
    if (negative || length > max_length) {
        invalid = true;
        return str();
    }
    if (!missing_length_no_body && value.empty()) length = candidate.length();
    if (candidate.length() < length) return str();
    return candidate.left(static_cast<int>(length));
}

str cut_stream_message(const str& text, bool missing_length_no_body) {
    bool invalid;
    return cut_stream_message(text, missing_length_no_body, invalid);
}
