// Text operations on `str` for every parser and formatter: numbers, words, fields, lines, headers,
// trimming, case, hex and bit operations. Results that are parts of the input are views of its block;
// only cut_line and xor_byte change their input. Never hold a raw byte pointer across a change of the view it
// came from: the view may move to a block of its own and give the old one back.
#include <cstdint>
#include <cstring>

#include "core/byte_scan.h"
#include "core/str.h"
#include "core/str_pool.h"

namespace {

// The bytes a string shows, for reading, without marking its block as
// handed out.
const char* text_of(const str& s) { return s.block ? s.block->data() + s.start : ""; }

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_break(char c) { return c == '\r' || c == '\n'; }

// Sets are a few bytes: a plain loop beats a library call per byte.
inline bool in_set(char c, const char* set, int n) {
    for (int i = 0; i < n; i++)
        if (set[i] == c) return true;
    return false;
}

// skip_breaks for one break, the common case (a header line): the break is
// CR LF, LF CR, CR or LF, and CR LF before a blank continues the line when
// folding.
int skip_one_break(const char* p, int len, bool folding) {
    int i = 0;
    for (;;) {
        i = skip_to_break(p, len, i);
        if (i + 1 >= len) return len;
        char c = p[i], d = p[i + 1];
        if (c == '\r' && d == '\n') {
            if (i + 2 >= len) return len;
            if (folding && is_blank(p[i + 2])) {
                i += 2;
                continue;
            }
            return i + 2;
        }
        if (c == '\n' && d == '\r') return i + 2 < len ? i + 2 : len;
        return i + 1;
    }
}

// Position after n line breaks in p[0, len), or len when there are fewer.
// A break counts only once the byte after it is read, so a break at the very
// end is not counted. Restarting the scan at a returned position in the
// "in a line" state is equivalent to continuing it.
int skip_breaks(const char* p, int len, int n, bool folding) {
    if (n <= 0) return 0;
    if (n == 1) return skip_one_break(p, len, folding);
    enum { in_line, after_cr, after_lf, after_crlf, after_lfcr } state = in_line;
    int count = 0;
    for (int i = 0; i < len; i++) {
        // Inside a line only a break can change anything.
        if (state == in_line) {
            i = skip_to_break(p, len, i);
            if (i == len) break;
        }
        char c = p[i];
        bool counted = false;
        switch (state) {
        case in_line:
            if (c == '\r')
                state = after_cr;
            else if (c == '\n')
                state = after_lf;
            break;
        case after_cr:
            if (c == '\n') {
                state = after_crlf;
            } else {
                counted = true;
                state = c == '\r' ? after_cr : in_line;
            }
            break;
        case after_lf:
            if (c == '\r') {
                state = after_lfcr;
            } else {
                counted = true;
                state = c == '\n' ? after_lf : in_line;
            }
            break;
        case after_crlf:
            if (folding && is_blank(c)) {
                state = in_line;  // a folded continuation line
                break;
            }
            [[fallthrough]];
        case after_lfcr:
            counted = true;
            state = c == '\r' ? after_cr : c == '\n' ? after_lf : in_line;
            break;
        }
        if (counted && ++count == n) return i;
    }
    return len;
}

// Start and end (without its break) of the line that starts at from.
// Returns the start of the following line. The end never goes back before
// from, so an empty line ends where it starts.
int line_bounds(const char* p, int len, int from, bool folding, int& line_end) {
    int next = from + skip_breaks(p + from, len - from, 1, folding);
    int e = next;
    while (e > from && is_break(p[e - 1])) e--;
    line_end = e;
    return next;
}

// Bounds of field n: runs of sep separate; the field itself also ends at CR
// or LF. False when there are n or fewer fields (from = to = len then).
bool field_bounds(const char* p, int len, int n, char sep, int& from, int& to) {
    from = to = len;
    if (n < 0) return false;
    int i = 0;
    while (i < len && p[i] == sep) i++;
    for (int k = 0; k < n && i < len; k++) {
        while (i < len && p[i] != sep) i++;
        while (i < len && p[i] == sep) i++;
    }
    if (i >= len) return false;
    from = to = i;
    while (to < len && p[to] != sep && !is_break(p[to])) to++;
    return true;
}

// A set of bytes as a bitmap: a word scan tests every byte of its text.
struct byte_set {
    uint64_t bits[4] = {};
    byte_set(const char* set, int n) {
        for (int i = 0; i < n; i++) {
            unsigned char c = static_cast<unsigned char>(set[i]);
            bits[c >> 6] |= uint64_t{1} << (c & 63);
        }
    }
    bool has(char c) const {
        unsigned char u = static_cast<unsigned char>(c);
        return (bits[u >> 6] >> (u & 63)) & 1;
    }
};

// Bounds of word n: maximal runs of bytes not in the delimiter set.
bool word_bounds(const char* p, int len, int n, const str& delimiters, int& from, int& to) {
    from = to = len;
    if (n < 0) return false;
    const byte_set d(text_of(delimiters), delimiters.length());
    int i = 0;
    while (i < len && d.has(p[i])) i++;
    for (int k = 0; k < n && i < len; k++) {
        while (i < len && !d.has(p[i])) i++;
        while (i < len && d.has(p[i])) i++;
    }
    if (i >= len) return false;
    from = to = i;
    while (to < len && !d.has(p[to])) to++;
    return true;
}

struct piece {
    const char* p;
    int n;
};

// A new string holding the pieces one after another; empty when the total
// would not fit a string.
str concat(const piece* pieces, int count) {
    long long total = 0;
    for (int i = 0; i < count; i++) total += pieces[i].n;
    if (total <= 0 || total > str_max_block) return str();
    str r(static_cast<const void*>(nullptr), static_cast<int>(total));
    if (!r.block) return str();
    char* out = r.block->data() + r.start;
    for (int i = 0; i < count; i++) {
        if (pieces[i].n > 0) std::memcpy(out, pieces[i].p, static_cast<size_t>(pieces[i].n));
        out += pieces[i].n;
    }
    return r;
}

// A copy of s in which map changes some bytes. The copy starts as a view and
// takes a block of its own at the first changed byte.
template <typename F>
str map_bytes(const str& s, F map) {
    str r(s);
    int n = r.length();
    const char* p = text_of(r);
    for (int i = 0; i < n; i++) {
        char c = map(p[i]);
        if (c == p[i]) continue;
        // From here on the bytes are read from the private copy.
        r.set_char(i, c);
        if (!r.block || r.block == s.block) {
            // No block of its own (allocation refused): change byte by byte.
            for (int j = i + 1; j < n; j++) r.set_char(j, map(static_cast<char>(r.at(j))));
            return r;
        }
        char* w = r.block->data() + r.start;
        for (int j = i + 1; j < n; j++) w[j] = map(w[j]);
        return r;
    }
    return r;
}

enum class bit_op { and_op, xor_op, or_op };

str bit_combine(const str& a, const str& b, bit_op op) {
    int la = a.length(), lb = b.length();
    int n = la > lb ? la : lb;
    int common = la < lb ? la : lb;
    str r(static_cast<unsigned char>(0), n);
    if (!r.block) return r;
    unsigned char* out = reinterpret_cast<unsigned char*>(r.block->data() + r.start);
    const unsigned char* pa = reinterpret_cast<const unsigned char*>(text_of(a));
    const unsigned char* pb = reinterpret_cast<const unsigned char*>(text_of(b));
    for (int i = 0; i < common; i++) {
        switch (op) {
        case bit_op::and_op: out[i] = pa[i] & pb[i]; break;
        case bit_op::xor_op: out[i] = pa[i] ^ pb[i]; break;
        case bit_op::or_op: out[i] = pa[i] | pb[i]; break;
        }
    }
    return r;
}

bool name_matches(const char* p, int n, const str& name, const str& alternative) {
    return name.equals_nocase(p, n) || (!alternative.empty() && alternative.equals_nocase(p, n));
}

// Finds the header line (folding on, without its final break); false when
// none matches. The name part is field 0 of the line, trimmed with trim_set.
bool header_line_bounds(const str& text, const str& name, const str& alternative, char separator, const str& trim_set,
                        int& from, int& to) {
    const char* p = text_of(text);
    int len = text.length();
    const char* t = text_of(trim_set);
    int tn = trim_set.length();
    // A line whose first byte is neither a separator, nor trimmed, nor the
    // first letter of a name cannot match: it is passed over without
    // cutting its name part.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; };
    bool quick = !name.empty();
    char first = quick ? lower(text_of(name)[0]) : 0;
    char other = quick && !alternative.empty() ? lower(text_of(alternative)[0]) : first;
    int s = 0;
    while (s < len) {
        int e;
        int next = line_bounds(p, len, s, true, e);
        char c = p[s];
        if (e > s && quick && c != separator && lower(c) != first && lower(c) != other && !in_set(c, t, tn)) {
            s = next;
            continue;
        }
        if (e > s) {
            int f0, f1;
            field_bounds(p + s, e - s, 0, separator, f0, f1);
            while (f0 < f1 && in_set(p[s + f0], t, tn)) f0++;
            while (f1 > f0 && in_set(p[s + f1 - 1], t, tn)) f1--;
            if (name_matches(p + s + f0, f1 - f0, name, alternative)) {
                from = s;
                to = e;
                return true;
            }
        }
        s = next;
    }
    return false;
}

}  // namespace

// ---- numbers ------------------------------------------------------------

int str::to_int() const {
    const char* p = bytes();
    int n = length(), i = 0;
    while (i < n && is_blank(p[i])) i++;
    if (i < n && p[i] == '+') i++;
    bool negative = false;
    if (i < n && p[i] == '-') {
        negative = true;
        i++;
    }
    unsigned value = 0;
    for (; i < n && is_digit(p[i]); i++) value = value * 10u + static_cast<unsigned>(p[i] - '0');
    return static_cast<int>(negative ? 0u - value : value);
}

unsigned str::to_unsigned() const {
    const char* p = bytes();
    int n = length(), i = 0;
    while (i < n && is_blank(p[i])) i++;
    if (i < n && p[i] == '+') i++;
    unsigned value = 0;
    for (; i < n && is_digit(p[i]); i++) value = value * 10u + static_cast<unsigned>(p[i] - '0');
    return value;
}

namespace {

// Blanks, an optional "+" (when allowed), an optional "-", at least one
// digit, blanks.
bool integer_text(const char* p, int n, bool plus_allowed) {
    int i = 0;
    while (i < n && is_blank(p[i])) i++;
    if (plus_allowed && i < n && p[i] == '+') i++;
    if (i < n && p[i] == '-') i++;
    int digits_from = i;
    while (i < n && is_digit(p[i])) i++;
    if (i == digits_from) return false;
    while (i < n && is_blank(p[i])) i++;
    return i == n;
}

}  // namespace

bool str::is_integer() const { return integer_text(bytes(), length(), false); }

bool str::is_signed_integer() const { return integer_text(bytes(), length(), true); }

// ---- sets, search, containment -------------------------------------------

bool char_in_set(char c, const str& set) { return in_set(c, text_of(set), set.length()); }

bool str::contains(char c) const { return in_set(c, bytes(), length()); }

int str::find(const str& needle) const {
    int n = length(), m = needle.length();
    if (n == 0) return -1;
    if (m == 0) return 0;
    const char* p = bytes();
    // Many bytes at a step: most look-ups are of one byte (a line's end, a
    // colon) in a longer text, which memchr serves.
    const char* at = find_bytes(p, static_cast<size_t>(n), text_of(needle), static_cast<size_t>(m));
    return at ? static_cast<int>(at - p) : -1;
}

// ---- words and fields ---------------------------------------------------

str str::word(int n, const str& delimiters) const {
    int from, to;
    if (!word_bounds(bytes(), length(), n, delimiters, from, to)) return str();
    return substr(from, to - from);
}

str str::words_from(int n, const str& delimiters) const {
    int from, to;
    if (!word_bounds(bytes(), length(), n, delimiters, from, to)) return str();
    return substr(from);
}

str str::field(int n, char separator) const {
    int from, to;
    if (!field_bounds(bytes(), length(), n, separator, from, to)) return str();
    return substr(from, to - from);
}

str str::fields_from(int n, char separator) const {
    int from, to;
    if (!field_bounds(bytes(), length(), n, separator, from, to)) return str();
    return substr(from);
}

// ---- trimming, case, paths ------------------------------------------------

str str::trim(const str& set) const {
    const char* p = bytes();
    const char* s = text_of(set);
    int sn = set.length();
    int from = 0, to = length();
    while (from < to && in_set(p[from], s, sn)) from++;
    while (to > from && in_set(p[to - 1], s, sn)) to--;
    return substr(from, to - from);
}

str str::trim(char c) const {
    const char* p = bytes();
    int from = 0, to = length();
    while (from < to && p[from] == c) from++;
    while (to > from && p[to - 1] == c) to--;
    return substr(from, to - from);
}

str str::trim_left(const str& set) const {
    const char* p = bytes();
    const char* s = text_of(set);
    int sn = set.length();
    int from = 0, to = length();
    while (from < to && in_set(p[from], s, sn)) from++;
    return substr(from, to - from);
}

str str::trim_left(char c) const {
    const char* p = bytes();
    int from = 0, to = length();
    while (from < to && p[from] == c) from++;
    return substr(from, to - from);
}

str str::trim_right(const str& set) const {
    const char* p = bytes();
    const char* s = text_of(set);
    int sn = set.length();
    int to = length();
    while (to > 0 && in_set(p[to - 1], s, sn)) to--;
    return substr(0, to);
}

str str::trim_right(char c) const {
    const char* p = bytes();
    int to = length();
    while (to > 0 && p[to - 1] == c) to--;
    return substr(0, to);
}

str str::to_lower() const {
    return map_bytes(*this, [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
}

str str::to_upper() const {
    return map_bytes(*this, [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
}

str to_forward_slashes(const str& path) {
    return map_bytes(path, [](char c) { return c == '\\' ? '/' : c; });
}

// ---- lines --------------------------------------------------------------

int str::skip_lines(int n, bool folding) const { return skip_breaks(bytes(), length(), n, folding); }

int str::line_end(int n, bool folding) const {
    if (n < 0) return 0;  // the line before the first ends at the start
    const char* p = bytes();
    int len = length();
    int from = skip_breaks(p, len, n, folding);
    int e;
    line_bounds(p, len, from, folding, e);
    return e;
}

str str::line(int n) const {
    if (n < 0) return str();
    const char* p = bytes();
    int len = length();
    int from = skip_breaks(p, len, n, false);
    int e;
    line_bounds(p, len, from, false, e);
    return substr(from, e - from);
}

str str::cut_line() {
    if (empty()) return str();
    const char* p = bytes();
    int len = length();
    int e;
    int rest = line_bounds(p, len, 0, false, e);
    str first = substr(0, e);
    if (rest >= len)
        clear();
    else
        *this = substr(rest);
    return first;
}

// ---- header lines -------------------------------------------------------

str find_header_line(const str& text, const str& name, const str& alternative, char separator, const str& trim_set) {
    int from, to;
    if (!header_line_bounds(text, name, alternative, separator, trim_set, from, to)) return str();
    return text.substr(from, to - from);
}

str find_header_line(const str& text, const str& name, char separator, const str& trim_set) {
    return find_header_line(text, name, str::null, separator, trim_set);
}

str get_header_value(const str& text, const str& name, const str& alternative, char separator, const str& trim_set) {
    int from, to;
    if (!header_line_bounds(text, name, alternative, separator, trim_set, from, to)) return str();
    const char* p = text_of(text);
    int f0, f1;
    field_bounds(p + from, to - from, 0, separator, f0, f1);
    int v0 = from + f1 + 1, v1 = to;
    const char* t = text_of(trim_set);
    int tn = trim_set.length();
    while (v0 < v1 && in_set(p[v0], t, tn)) v0++;
    while (v1 > v0 && in_set(p[v1 - 1], t, tn)) v1--;
    if (v0 >= v1) return str();
    return text.substr(v0, v1 - v0);
}

str get_header_value(const str& text, const str& name, char separator, const str& trim_set) {
    return get_header_value(text, name, str::null, separator, trim_set);
}

str set_header_value(const str& text, const str& name, const str& alternative, const str& value, char separator,
                     const str& spacing) {
    const char* p = text_of(text);
    int len = text.length();
    const piece sep = {&separator, 1};
    const piece sp = {text_of(spacing), spacing.length()};
    const piece val = {text_of(value), value.length()};
    const piece crlf = {"\r\n", 2};
    int s = 0;
    for (;;) {
        int e;
        int next = line_bounds(p, len, s, true, e);
        if (e == s) {
            // An empty line ends the header block; at the end of a text whose
            // last line has no break, one goes in first so the lines stay apart.
            piece lead = {"\r\n", 0};
            if (s == len && len > 0 && !is_break(p[len - 1])) lead.n = 2;
            const piece parts[] = {{p, s}, lead, {text_of(name), name.length()}, sep, sp, val, crlf, {p + s, len - s}};
            str r = concat(parts, 8);
            return r.empty() ? text : r;
        }
        int f0, f1;
        field_bounds(p + s, e - s, 0, separator, f0, f1);
        if (name_matches(p + s + f0, f1 - f0, name, alternative)) {
            const piece parts[] = {{p, s}, {p + s + f0, f1 - f0}, sep, sp, val, crlf, {p + next, len - next}};
            str r = concat(parts, 7);
            return r.empty() ? text : r;
        }
        s = next;
    }
}

str set_header_value(const str& text, const str& name, const str& value, char separator, const str& spacing) {
    return set_header_value(text, name, str::null, value, separator, spacing);
}

// ---- hexadecimal text ---------------------------------------------------

str str_hex(unsigned value, int digits) {
    static const char hex[] = "0123456789ABCDEF";
    char text[16] = {'0', '0', '0', '0', '0', '0', '0', '0'};
    int n = 8;
    char tmp[8];
    int k = 0;
    do {
        tmp[k++] = hex[value & 15u];
        value >>= 4;
    } while (value != 0);
    while (k > 0) text[n++] = tmp[--k];
    int keep = n - 8;
    if (digits > 0) keep = digits < n ? digits : n;
    return str(text + n - keep, keep);
}

// ---- bit operations -----------------------------------------------------

str operator&(const str& a, const str& b) { return bit_combine(a, b, bit_op::and_op); }

str operator^(const str& a, const str& b) { return bit_combine(a, b, bit_op::xor_op); }

str operator|(const str& a, const str& b) { return bit_combine(a, b, bit_op::or_op); }

str operator!(const str& a) {
    int n = a.length();
    str r(static_cast<unsigned char>(0), n);
    if (!r.block) return r;
    unsigned char* out = reinterpret_cast<unsigned char*>(r.block->data() + r.start);
    const char* p = text_of(a);
    for (int i = 0; i < n; i++) out[i] = p[i] == 0 ? 1 : 0;
    return r;
}

void str::xor_byte(char c, int n) {
    if (n <= 0) return;
    int old = length();
    if (!writable(old < n ? n - old : 0)) return;
    if (!block) return;
    char* p = block->data() + start;
    if (old < n) std::memset(p + old, 0, static_cast<size_t>(n - old));
    for (int i = 0; i < n; i++) p[i] = static_cast<char>(p[i] ^ c);
}
