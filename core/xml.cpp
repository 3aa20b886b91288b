// Escaping, element building, serialisation, cutting and parsing of XML text.
// Used by every part of the program that reads or writes XML. The scans read
// only the bytes a `str` shows; malformed input yields empty or partial
// elements, never an error, and lengths that would not fit are refused.
#include "core/xml.h"
#include "core/byte_scan.h"

#include <array>
#include <climits>
#include <cstring>

namespace {

// Entity texts, shared by every escape.
const str entity_apos("&apos;");
const str entity_quot("&quot;");
const str entity_amp("&amp;");
const str entity_lt("&lt;");
const str entity_gt("&gt;");

// Pieces of serialised elements, built on first use.
struct xml_pieces {
    str end_open{"</"};
    str close{">"};
    str empty_close{"/>"};
    str indent_line{"\r\n  "};
};

const xml_pieces& pieces() {
    static const xml_pieces p;
    return p;
}

const char declaration_line[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";
constexpr int declaration_length = sizeof(declaration_line) - 1;

// The entity replacing c, or null when c is written as it is.
const str* entity_of(char c) {
    switch (c) {
    case '\'': return &entity_apos;
    case '"': return &entity_quot;
    case '&': return &entity_amp;
    case '<': return &entity_lt;
    case '>': return &entity_gt;
    default: return nullptr;
    }
}

// The character an entity name (the bytes between "&" and ";") stands for,
// or 0 when the name is not one we know.
char entity_char(const char* name, int n) {
    switch (n) {
    case 2:
        if (name[0] == 'l' && name[1] == 't') return '<';
        if (name[0] == 'g' && name[1] == 't') return '>';
        return 0;
    case 3: return std::memcmp(name, "amp", 3) == 0 ? '&' : 0;
    case 4:
        if (std::memcmp(name, "apos", 4) == 0) return '\'';
        if (std::memcmp(name, "quot", 4) == 0) return '"';
        return 0;
    case 5: return std::memcmp(name, "aquot", 5) == 0 ? '"' : 0;
    default: return 0;
    }
}

// Collects the pieces of a text whose final length is known in advance,
// so the result is written into one block.
struct text_writer {
    str out;
    char* at = nullptr;

    // False (and an empty result) when total is beyond what a `str` holds.
    bool start(long long total) {
        if (total <= 0 || total > INT_MAX) return false;
        out = str(static_cast<const void*>(nullptr), static_cast<int>(total));
        if (out.length() != total) {
            out.clear();
            return false;
        }
        at = out.writable_data();
        return true;
    }
    void put(const char* p, int n) {
        if (n <= 0) return;
        std::memcpy(at, p, static_cast<size_t>(n));
        at += n;
    }
    void put(const str& s) { put(s.data(), s.length()); }
    void put(char c) { *at++ = c; }
};

bool text_has(const str& text, char c) {
    int n = text.length();
    return n > 0 && std::memchr(text.data(), c, static_cast<size_t>(n)) != nullptr;
}

// Text without the white space at both ends (a view, no copy).
str trim_space(const str& text) {
    const char* p = text.data();
    int from = 0, to = text.length();
    while (from < to && is_xml_space(p[from])) from++;
    while (to > from && is_xml_space(p[to - 1])) to--;
    if (from == 0 && to == text.length()) return text;
    return text.substr(from, to - from);
}

// Where the next item of text ends (its last byte), or -1 when no item is
// complete. Tracks the nesting of "<" ... ">" pairs: "</" closes a level,
// "/>", "?>" and "->" close the level they are in. A comment is skipped
// whole, so that the angle brackets of its text nest nothing.
int item_end(const str& text) {
    const char* p = text.data();
    int n = text.length();
    int depth = 0;
    char prev = 0;  // none yet: matches none of the bytes tested below
    for (int i = 0; i < n; i++) {
        // Bytes other than angle brackets change nothing but prev, unless
        // they follow a "<": such a run is skipped.
        if (prev != '<') {
            int j = skip_to_angle(p, n, i);
            if (j > i) {
                prev = p[j - 1];
                i = j;
                if (i == n) break;
            }
        }
        char c = p[i];
        if (c == '<' && i + 3 < n && p[i + 1] == '!' && p[i + 2] == '-' && p[i + 3] == '-') {
            int close = -1;
            for (int k = i + 4; k + 2 < n; k++)
                if (p[k] == '-' && p[k + 1] == '-' && p[k + 2] == '>') {
                    close = k + 2;
                    break;
                }
            if (close < 0) return -1;
            if (depth == 0) return close;
            i = close;
            prev = '>';
            continue;
        }
        if (prev == '<') depth += c == '/' ? -1 : 1;
        if (c == '>') {
            if (prev == '/' || prev == '?' || prev == '-') {
                if (depth-- == 1) return i;
            } else if (depth == 0) {
                return i;
            }
        }
        prev = c;
    }
    return -1;
}

}  // namespace

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool is_xml_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == ':' ||
           c == '_';
}

// ---- escaping -----------------------------------------------------------

str xml_escape(const str& text) {
    const char* p = text.data();
    int n = text.length();
    // Most values have nothing to escape: a table look-up per byte finds
    // that before any counting.
    static constexpr auto escaped = [] {
        std::array<bool, 256> t{};
        for (unsigned char c : {'\'', '"', '&', '<', '>'}) t[c] = true;
        return t;
    }();
    int first = 0;
    while (first < n && !escaped[static_cast<unsigned char>(p[first])]) first++;
    if (first == n) return text;
    long long total = n;
    for (int i = first; i < n; i++) {
        const str* e = entity_of(p[i]);
        if (e) total += e->length() - 1;
    }
    text_writer w;
    if (!w.start(total)) return str();
    int run = 0;
    for (int i = 0; i < n; i++) {
        const str* e = entity_of(p[i]);
        if (!e) continue;
        w.put(p + run, i - run);
        w.put(*e);
        run = i + 1;
    }
    w.put(p + run, n - run);
    return w.out;
}

str xml_unescape(const str& text) {
    if (!text_has(text, '&')) return text;
    const char* p = text.data();
    int n = text.length();
    // Unescaping never lengthens the text.
    text_writer w;
    if (!w.start(n)) return str();
    int run = 0;
    int i = 0;
    while (i < n) {
        if (p[i] != '&') {
            i++;
            continue;
        }
        // The name runs to the next ";", CR, LF or the end; no known name is
        // longer than five bytes, so the scan stops there.
        int from = i + 1, to = from;
        while (to < n && to - from <= 5 && p[to] != ';' && p[to] != '\r' && p[to] != '\n') to++;
        char c = entity_char(p + from, to - from);
        if (!c) {
            i++;
            continue;
        }
        w.put(p + run, i - run);
        w.put(c);
        // The byte after the name (";" when well formed) goes with it.
        i = to < n ? to + 1 : n;
        run = i;
    }
    w.put(p + run, n - run);
    return w.out.left(static_cast<int>(w.at - w.out.data()));
}

str xml_quote_attribute(const str& value) {
    str inner = text_has(value, '"') ? xml_escape(value) : value;
    text_writer w;
    if (!w.start(2LL + inner.length())) return str();
    w.put('"');
    w.put(inner);
    w.put('"');
    return w.out;
}

str xml_unquote_attribute(const str& value) {
    int n = value.length();
    if (n < 2) return value;
    char first = static_cast<char>(value.at(0)), last = static_cast<char>(value.at(n - 1));
    if (first != last || (first != '"' && first != '\'')) return value;
    return xml_unescape(value.substr(1, n - 2));
}

// ---- cutting --------------------------------------------------------------

str xml_cut_element(str& text) {
    int end = item_end(text);
    if (end < 0) {
        str whole = text;
        text.clear();
        return whole;
    }
    str item = text.left(end + 1);
    text = text.substr(end + 1);
    return item;
}

str xml_cut_complete_element(str& text) {
    int end = item_end(text);
    if (end < 0) return str();
    str item = text.left(end + 1);
    text = text.substr(end + 1);
    return item;
}

// ---- xml_element ----------------------------------------------------------

xml_element::xml_element(bool indent) : indent(indent), has_children(false) {}

xml_element::xml_element(const str& tag, const str& text)
    : tag_(tag), body_(xml_escape(text)), indent(false), has_children(false) {}

xml_element::xml_element(const str& text, int mode) : indent(false), has_children(false) {
    if (mode != document) {
        parse(trim_space(text));
        return;
    }
    str rest = text;
    while (!rest.empty()) {
        parse(xml_cut_element(rest));
        if (!tag_.empty()) return;
        rest = trim_space(rest);
    }
    attributes.clear();
    body_.clear();
}

void xml_element::parse(const str& text) {
    tag_.clear();
    attributes.clear();
    body_.clear();
    const char* p = text.data();
    int n = text.length();
    int i = 0;
    while (i < n && is_xml_space(p[i])) i++;
    if (i >= n || p[i] != '<') return;
    i++;
    while (i < n && is_xml_space(p[i])) i++;
    if (i < n && (p[i] == '?' || p[i] == '!')) return;  // declaration, comment, DOCTYPE

    int name_from = i;
    while (i < n && is_xml_name_char(p[i])) i++;
    tag_ = text.substr(name_from, i - name_from);

    // Attribute items end at white space outside double quotes; the start
    // tag ends at the first "/" or ">" outside them.
    while (i < n && is_xml_space(p[i])) i++;
    bool quoted = false;
    int item_from = i;
    auto take_item = [&](int to) {
        int from = item_from;
        while (from < to && is_xml_space(p[from])) from++;
        while (to > from && is_xml_space(p[to - 1])) to--;
        if (to > from) attributes.push_back(text.substr(from, to - from));
    };
    for (; i < n; i++) {
        char c = p[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted) {
            if (c == '/' || c == '>') break;
            if (is_xml_space(c)) {
                take_item(i);
                item_from = i + 1;
            }
        }
    }
    take_item(i);
    if (i >= n) return;  // start tag never closed: no body

    if (p[i] == '/') i++;
    if (i < n && p[i] == '>') i++;
    int last_open = -1;
    for (int k = n - 1; k >= i; k--) {
        if (p[k] == '<') {
            last_open = k;
            break;
        }
    }
    if (last_open > i) body_ = text.substr(i, last_open - i);
}

void xml_element::add_attribute(const str& name, const str& value) {
    str quoted = xml_quote_attribute(value);
    text_writer w;
    if (!w.start(1LL + name.length() + quoted.length())) return;
    w.put(name);
    w.put('=');
    w.put(quoted);
    attributes.push_back(w.out);
}

void xml_element::add_text(const str& text) {
    body_ += xml_escape(text);
    has_children = false;
}

void xml_element::add_child(const xml_element& child) {
    has_children = true;
    str text = child.to_text(false);
    if (!indent) {
        body_ += text;
        return;
    }
    // Each line of the child on a line of its own, two spaces further in.
    // A line ends at CR, LF, CR LF or LF CR; a break at the very end starts
    // no further line.
    const str& lead = pieces().indent_line;
    const char* p = text.data();
    int n = text.length();
    int i = 0;
    while (i < n) {
        int from = i;
        while (i < n && p[i] != '\r' && p[i] != '\n') i++;
        body_ += lead;
        body_.append(p + from, i - from);
        if (i < n) {
            char brk = p[i++];
            if (i < n && (p[i] == '\r' || p[i] == '\n') && p[i] != brk) i++;
        }
    }
}

str xml_element::to_text(bool declaration) const {
    if (tag_.empty()) return str();
    const xml_pieces& k = pieces();
    bool closing_line = indent && has_children;
    long long total = (declaration ? declaration_length : 0) + 1LL + tag_.length();
    for (const str& a : attributes) total += 1LL + a.length();
    if (body_.empty())
        total += k.empty_close.length();
    else
        total += k.close.length() + body_.length() + (closing_line ? 2 : 0) + k.end_open.length() + tag_.length() +
                 k.close.length();
    text_writer w;
    if (!w.start(total)) return str();
    if (declaration) w.put(declaration_line, declaration_length);
    w.put('<');
    w.put(tag_);
    for (const str& a : attributes) {
        w.put(' ');
        w.put(a);
    }
    if (body_.empty()) {
        w.put(k.empty_close);
        return w.out;
    }
    w.put(k.close);
    w.put(body_);
    if (closing_line) w.put(str::crlf);
    w.put(k.end_open);
    w.put(tag_);
    w.put(k.close);
    return w.out;
}

str xml_element::attribute(const str& name) const {
    for (const str& item : attributes) {
        const char* p = item.data();
        int n = item.length();
        // The name: the first "="-separated field, which also ends at CR or LF.
        int i = 0;
        while (i < n && p[i] == '=') i++;
        int name_from = i;
        while (i < n && p[i] != '=' && p[i] != '\r' && p[i] != '\n') i++;
        if (!name.equals(p + name_from, i - name_from)) continue;
        // The value: from the start of the second field to the end.
        while (i < n && p[i] != '=') i++;
        while (i < n && p[i] == '=') i++;
        if (i >= n) return str();
        return xml_unquote_attribute(item.substr(i));
    }
    return str();
}

void xml_element::get_children(std::initializer_list<xml_field> fields, bool raw) const {
    str rest = body_;
    while (!rest.empty()) {
        xml_element child(xml_cut_element(rest), fragment);
        if (child.tag_.empty()) continue;
        for (const xml_field& f : fields) {
            if (child.tag_ == f.name) {
                f.out = raw ? child.body_ : child.text();
                break;
            }
        }
    }
}
