// Parsing and printing of name-addr values and the split of address lists.
// Used by the message parser and printer and by every builder of From, To,
// Contact and route values; malformed text yields partial parts, never an
// error, and printing never lets a value break its header line.
#include "sip/name_addr.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/str_pool.h"
#include "sip/sip_syntax.h"

namespace {

// The n bytes at p spell "tag" in any case.
bool is_tag_name(const char* p, int n) {
    return n == 3 && (p[0] | 0x20) == 't' && (p[1] | 0x20) == 'a' && (p[2] | 0x20) == 'g';
}

// "[" hex digits, ':' and '.' "]": an IPv6 reference, printed bare.
bool is_bracketed_host(const str& value) {
    int n = value.length();
    if (n < 3 || value.at(0) != '[' || value.at(n - 1) != ']') return false;
    for (int i = 1; i < n - 1; i++) {
        int c = value.at(i);
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// An address text with its parameters, made with one allocation: the
// display name and a space when there is one, the address (between angle
// brackets when bracketed), then ";tag=" and each ";name=value", a value
// quoted unless it is a token or an IPv6 reference.
str joined_address(const str& display, const str& address, bool bracketed, const str& tag, const pair_list& params) {
    if (display.empty() && !bracketed && tag.empty() && params.empty()) return address;
    // The quoted forms are made first; most values need none.
    str quoted_tag = tag.empty() || is_token(tag) ? str() : quote_param_value(tag);
    constexpr int inline_values = 8;
    str quoted_here[inline_values];
    std::vector<str> quoted_more;
    auto quoted_value = [&](size_t i) -> str& {
        return i < inline_values ? quoted_here[i] : quoted_more[i - inline_values];
    };
    if (params.size() > inline_values) quoted_more.resize(params.size() - inline_values);
    long long total = address.length() + (bracketed ? 2 : 0);
    if (!display.empty()) total += display.length() + 1;
    if (!tag.empty()) total += 5 + (quoted_tag.empty() ? tag.length() : quoted_tag.length());
    for (size_t i = 0; i < params.size(); i++) {
        const text_pair& item = params[i];
        total += 1 + item.name.length();
        if (item.value.empty()) continue;
        if (!is_token(item.value) && !is_bracketed_host(item.value)) quoted_value(i) = quote_param_value(item.value);
        const str& v = quoted_value(i);
        total += 1 + (v.empty() ? item.value.length() : v.length());
    }
    if (total <= 0 || total > str_max_block) return str();
    str out(static_cast<const void*>(nullptr), static_cast<int>(total));
    if (out.length() != total) return str();
    char* w = out.writable_data();
    auto put = [&](const str& piece) {
        std::memcpy(w, piece.data(), static_cast<size_t>(piece.length()));
        w += piece.length();
    };
    auto put_char = [&](char c) { *w++ = c; };
    if (!display.empty()) {
        put(display);
        put_char(' ');
    }
    if (bracketed) put_char('<');
    put(address);
    if (bracketed) put_char('>');
    if (!tag.empty()) {
        std::memcpy(w, ";tag=", 5);
        w += 5;
        put(quoted_tag.empty() ? tag : quoted_tag);
    }
    for (size_t i = 0; i < params.size(); i++) {
        const text_pair& item = params[i];
        put_char(';');
        put(item.name);
        if (item.value.empty()) continue;
        put_char('=');
        const str& v = quoted_value(i);
        put(v.empty() ? item.value : v);
    }
    return out;
}

bool holds_any(const str& text, const char* set) {
    const char* p = text.data();
    for (int i = 0, n = text.length(); i < n; i++)
        if (std::strchr(set, p[i]) && p[i] != 0) return true;
    return false;
}

}  // namespace

name_addr::name_addr(const str& text)
    : raw(text), bracketed(false), display_quoted(true), needs_parse(true), needs_rebuild(false) {}

name_addr::name_addr(const str& source, int from, int length)
    : raw(source.substr(from, length)),
      bracketed(false),
      display_quoted(true),
      needs_parse(true),
      needs_rebuild(false) {}

name_addr::name_addr(const sip_uri& address)
    : uri(address), bracketed(false), display_quoted(true), needs_parse(false), needs_rebuild(true) {}

void name_addr::assign(const str& text) {
    raw = text;
    edited = false;
    needs_parse = true;
    needs_rebuild = false;
    bracketed = false;
    display_quoted = true;
}

void name_addr::assign(const str& source, int from, int length) {
    assign_view(raw, source, from, length);
    edited = false;
    needs_parse = true;
    needs_rebuild = false;
    bracketed = false;
    display_quoted = true;
}

void name_addr::parse() const {
    if (needs_parse) parse_now();
}

void name_addr::parse_now() const {
    needs_parse = false;
    if (raw.empty()) {
        const_cast<name_addr*>(this)->clear();
        return;
    }
    display_name.clear();
    uri.clear();
    tag.clear();
    params.clear();
    // The working text is raw[w, e), trimmed as the steps go; the parts
    // are views of it.
    const str& text = raw;
    const char* p = text.data();
    int w = 0, e = text.length();
    auto trim = [&]() {
        while (w < e && is_lws(p[w])) w++;
        while (e > w && is_lws(p[e - 1])) e--;
    };
    trim();
    bool noted = false;
    if (w < e && p[w] == '"') {
        display_quoted = true;
        noted = true;
        str name;
        int run = w + 1, i = w + 1;
        bool closed = false, escaped = false;
        for (; i < e; i++) {
            if (p[i] == '\\') {
                escaped = true;
                name.append(p + run, i - run);
                run = ++i;  // the escaped byte starts the next run
            } else if (p[i] == '"') {
                closed = true;
                break;
            }
        }
        int end = i < e ? i : e;
        if (!escaped)
            assign_view(display_name, text, run, end - run);
        else {
            if (run < end) name.append(p + run, end - run);
            display_name = name;
        }
        if (closed) {
            w = i + 1;
            trim();
        }
    } else {
        display_quoted = false;
        const void* lt = w < e ? std::memchr(p + w, '<', static_cast<size_t>(e - w)) : nullptr;
        if (lt) {
            int at = static_cast<int>(static_cast<const char*>(lt) - p);
            int name_end = at;
            while (name_end > w && is_lws(p[name_end - 1])) name_end--;
            assign_view(display_name, text, w, name_end - w);
            w = at;
            noted = true;
        }
    }

    trim();
    int params_from = e, params_to = e;
    if (w < e && p[w] == '<') {
        const void* gt = std::memchr(p + w, '>', static_cast<size_t>(e - w));
        int uri_from = w + 1, uri_to = gt ? static_cast<int>(static_cast<const char*>(gt) - p) : e;
        if (gt) params_from = uri_to + 1;
        while (uri_from < uri_to && is_lws(p[uri_from])) uri_from++;
        while (uri_to > uri_from && is_lws(p[uri_to - 1])) uri_to--;
        uri.assign(text, uri_from, uri_to - uri_from);
    } else {
        const void* semi = e - w > 1 ? std::memchr(p + w + 1, ';', static_cast<size_t>(e - w - 1)) : nullptr;
        int uri_to = semi ? static_cast<int>(static_cast<const char*>(semi) - p) : e;
        if (semi) params_from = uri_to + 1;
        while (uri_to > w && is_lws(p[uri_to - 1])) uri_to--;
        uri.assign(text, w, uri_to - w);
    }
    // The parameter text, trimmed, one leading ';' dropped and trimmed again.
    while (params_from < params_to && is_lws(p[params_from])) params_from++;
    if (params_from < params_to && p[params_from] == ';') params_from++;
    while (params_from < params_to && is_lws(p[params_from])) params_from++;
    bracketed = noted;
    if (params_from < params_to) parse_params(text, params_from, params_to);
}

void name_addr::add_param_now(const str& name, const str& value) const {
    if (name.equals_nocase("tag"))
        tag = value;
    else
        params.emplace_back(name, value);
}

void name_addr::parse_params(const str& text, int from, int n) const {
    const char* p = text.data();
    int state = 0;
    int name_from = 0, name_to = 0, value_from = 0, run = 0;
    str quoted_value;
    // Values that are views of the text are made in place.
    auto add_view = [&](int value_from_at, int value_length) {
        if (is_tag_name(p + name_from, name_to - name_from)) {
            assign_view(tag, text, value_from_at, value_length);
            return;
        }
        if (params.empty()) params.reserve(4);
        params.emplace_back(text, name_from, name_to - name_from, value_from_at, value_length);
    };
    auto add_quoted = [&]() {
        if (is_tag_name(p + name_from, name_to - name_from))
            tag = quoted_value;
        else
            params.emplace_back(text.substr(name_from, name_to - name_from), quoted_value);
    };
    for (int i = from; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        switch (state) {
        case 0:  // seek name
            if (is_token_char(c)) {
                name_from = i;
                state = 1;
            }
            break;
        case 1:  // in name
            if (is_token_char(c)) break;
            name_to = i;
            if (c == '=') {
                state = 3;
            } else if (c == ';') {
                add_view(0, 0);
                state = 0;
            } else {
                state = 2;
            }
            break;
        case 2:  // after name
            if (c == '=') {
                state = 3;
            } else if (c == ';') {
                add_view(0, 0);
                state = 0;
            }
            break;
        case 3:  // after '='
            if (is_lws(static_cast<char>(c))) break;
            value_from = i;
            if (c == ';') {  // "name=;" is an empty value, not a value ";..."
                add_view(0, 0);
                state = 0;
            } else if (c == '"') {
                quoted_value.clear();
                run = i + 1;
                state = 5;
            } else if (c == '[') {
                state = 8;
            } else {
                state = 4;
            }
            break;
        case 4:  // in token value
            if (is_token_char(c)) break;
            add_view(value_from, i - value_from);
            state = c == ';' ? 0 : 7;
            break;
        case 5:  // in quoted value
            if (c == '"') {
                quoted_value.append(p + run, i - run);
                add_quoted();
                state = 7;
            } else if (c == '\\') {
                quoted_value.append(p + run, i - run);
                run = i + 1;
                state = 6;
            }
            break;
        case 6:  // after backslash: the byte is part of the next run
            state = 5;
            break;
        case 7:  // after value
            if (c == ';') state = 0;
            break;
        case 8:  // in a bracketed host value
            if (c == ']') {
                add_view(value_from, i + 1 - value_from);
                state = 7;
            }
            break;
        }
    }
    switch (state) {
    case 1:
        name_to = n;
        add_view(0, 0);
        break;
    case 2:
    case 3: add_view(0, 0); break;
    case 4:
    case 8:
    case 5:
    case 6: add_view(value_from, n - value_from); break;
    default: break;
    }
}

str name_addr::text() const {
    if (!needs_rebuild) return raw;
    needs_rebuild = false;
    str address = uri.text();
    if (bracketed || !display_name.empty() || uri.param_count() > 0 || uri.header_count() > 0 ||
        holds_any(address, ",;?<>\" ")) {
        raw = build_text();
        return raw;
    }
    raw = joined_address(str::null, address, false, tag, params);
    return raw;
}

str name_addr::build_text() const {
    parse();
    str display = display_name.empty() ? str() : quote_display_name(display_name, display_quoted);
    return joined_address(display, uri.text(), true, tag, params);
}

void name_addr::clear() {
    raw.clear();
    display_name.clear();
    tag.clear();
    uri.clear();
    params.clear();
    bracketed = false;
    needs_parse = false;
    needs_rebuild = false;
    display_quoted = true;
    edited = false;
}

bool name_addr::unchanged() const {
    if (edited || needs_rebuild) return false;
    if (needs_parse) return true;
    // Parsed: the URI must still be the untouched view of raw that parsing
    // gave it (a change through get_uri() rebuilds or replaces its text).
    int n = uri.raw.length();
    if (uri.needs_rebuild || n == 0) return false;
    auto at = reinterpret_cast<uintptr_t>(uri.raw.data());
    auto from = reinterpret_cast<uintptr_t>(raw.data());
    return at >= from && at + static_cast<uintptr_t>(n) <= from + static_cast<uintptr_t>(raw.length());
}

bool name_addr::is_empty() const {
    parse();
    return uri.text().empty();
}

sip_uri& name_addr::get_uri() {
    parse();
    return uri;
}

const sip_uri& name_addr::get_uri() const {
    parse();
    return uri;
}

str name_addr::get_display_name() const {
    parse();
    return display_name;
}

str name_addr::get_tag() const {
    parse();
    return tag;
}

void name_addr::set_display_name(const str& value) {
    parse();
    display_name = value;
    needs_rebuild = true;
    edited = true;
}

void name_addr::set_tag(const str& value) {
    parse();
    tag = value;
    needs_rebuild = true;
    edited = true;
}

void name_addr::set_uri(const sip_uri& value) {
    parse();
    uri = value;
    needs_rebuild = true;
    edited = true;
}

void name_addr::add_param(const str& name, const str& value) {
    parse();
    edited = true;
    add_param_now(name, value);
}

void name_addr::set_param(const str& name, const str& value) {
    parse();
    edited = true;
    if (name.equals_nocase("tag")) {
        tag = value;
        return;
    }
    if (text_pair* item = find_pair(params, name))
        item->value = value;
    else
        params.emplace_back(name, value);
}

str name_addr::get_param(const str& name) const {
    parse();
    const text_pair* item = find_pair(params, name);
    return item ? item->value : str();
}

void name_addr::clear_params() {
    parse();
    edited = true;
    params.clear();
}

str quote_display_name(const str& name, bool display_quoted) {
    bool needed = display_quoted;
    const char* p = name.data();
    for (int i = 0, n = name.length(); i < n && !needed; i++) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        if (!is_token_char(c) && c != ' ' && c != '\t') needed = true;
    }
    return needed ? quote(name) : name;
}

void parse_name_addr_list(std::vector<name_addr>& list, const str& text) {
    parse_name_addr_list(list, text, 0, text.length());
}

void parse_name_addr_list(std::vector<name_addr>& list, const str& source, int from, int length) {
    if (from < 0 || length <= 0 || from > source.length() - length) return;
    const str& text = source;
    const char* p = text.data();
    int n = from + length;
    bool in_quotes = false, in_brackets = false;
    int item_start = from;
    for (int i = from; i <= n; i++) {
        char c = i < n ? p[i] : ',';
        if (in_quotes) {
            if (c == '\\')
                i++;
            else if (c == '"')
                in_quotes = false;
            if (i < n) continue;
            // an unbalanced quote runs to the end: the rest is one item
        } else if (in_brackets) {
            if (c == '>') in_brackets = false;
            if (i < n) continue;
        } else if (c == '"') {
            in_quotes = true;
            continue;
        } else if (c == '<') {
            in_brackets = true;
            continue;
        } else if (c != ',') {
            continue;
        }
        int item_from = item_start, item_to = i < n ? i : n;
        while (item_from < item_to && is_lws(p[item_from])) item_from++;
        while (item_to > item_from && is_lws(p[item_to - 1])) item_to--;
        if (item_to > item_from) list.emplace_back(text, item_from, item_to - item_from);
        item_start = i + 1;
    }
}
