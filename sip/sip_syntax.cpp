// SIP text syntax helpers: token tests, quoting, the quote-aware walk that
// reads parameters and list items, and %XX escaping. Called by the URI,
// name-addr, message, digest and web code; every function is pure and
// returns views of its input where it can.
#include "sip/sip_syntax.h"

#include <cstdint>
#include <cstring>

#include "core/byte_scan.h"

namespace {

// The trimmed view of p[from, to) inside text.
str trimmed_range(const str& text, const char* p, int from, int to) {
    while (from < to && is_lws(p[from])) from++;
    while (to > from && is_lws(p[to - 1])) to--;
    return text.substr(from, to - from);
}

// Quote tracking: the state after each byte; a byte counts as a separator
// or '=' only when the state after it is outside.
enum quote_state { outside, inside, escaped_outside, escaped_inside };

quote_state next_state(quote_state s, char c) {
    switch (s) {
    case outside: return c == '"' ? inside : c == '\\' ? escaped_outside : outside;
    case inside: return c == '"' ? outside : c == '\\' ? escaped_inside : inside;
    case escaped_outside: return outside;
    case escaped_inside: return inside;
    }
    return outside;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

// Appends text with a backslash before the bytes escape() selects.
template <typename F>
str quoted(const str& text, F escape) {
    const char* p = text.data();
    int n = text.length();
    int plain = 0;
    while (plain < n && p[plain] != '\r' && p[plain] != '\n' && !escape(static_cast<unsigned char>(p[plain]))) plain++;
    if (plain == n) {
        // Most values need no escape: the value between its quotes is
        // made in one block instead of three appends (empty when too long
        // for one, or short of memory: then as below).
        static const str quote_mark("\"");
        const str* parts[] = {&quote_mark, &text, &quote_mark};
        str r = str_own_join(parts, 3);
        if (!r.empty()) return r;
    }
    str r;
    r.append("\"", 1);
    int run = 0;  // start of the bytes not yet copied
    for (int i = 0; i < n; i++) {
        char c = p[i];
        if (c == '\r' || c == '\n') {
            r.append(p + run, i - run);
            r.append(" ", 1);
            run = i + 1;
        } else if (escape(static_cast<unsigned char>(c))) {
            r.append(p + run, i - run);
            r.append("\\", 1);
            run = i;
        }
    }
    r.append(p + run, n - run);
    r.append("\"", 1);
    return r;
}

}  // namespace

const text_pair* find_pair(const pair_list& list, const str& name) {
    for (const text_pair& item : list)
        if (item.name.equals_nocase(name)) return &item;
    return nullptr;
}

text_pair* find_pair(pair_list& list, const str& name) {
    for (text_pair& item : list)
        if (item.name.equals_nocase(name)) return &item;
    return nullptr;
}

bool is_token(const str& text) {
    const char* p = text.data();
    for (int i = 0, n = text.length(); i < n; i++)
        if (!token_class.has(static_cast<unsigned char>(p[i]))) return false;
    return true;
}

str quote(const str& text) {
    return quoted(text, [](unsigned char c) { return c == '"' || c == '\\'; });
}

str quote_param_value(const str& text) {
    return quoted(text, [](unsigned char c) { return c == '"' || c == '\\' || c < 0x20 || c > 0x7E; });
}

str unquote(const str& text) {
    const char* p = text.data();
    int n = text.length();
    if (n <= 1) return str();
    str r;
    int run = 1;
    for (int i = 1; i < n; i++) {
        if (p[i] == '\\' && i + 1 < n && p[i + 1] == '"') {
            r.append(p + run, i - run);
            run = i + 1;  // the quote itself is kept
            i++;
        } else if (p[i] == '"') {
            if (r.empty()) return text.substr(run, i - run);
            r.append(p + run, i - run);
            return r;
        }
    }
    if (r.empty()) return text.substr(run);
    r.append(p + run, n - run);
    return r;
}

void get_text_params(const str& text, const str* const* names, str* const* values, int count, char separator) {
    for (int k = 0; k < count; k++) values[k]->clear();
    const char* p = text.data();
    int n = text.length();
    quote_state s = outside;
    if (count > 64) count = 64;
    uint64_t found = 0;  // bit k: names[k] had its item
    int item_start = 0, name_from = 0, name_to = -1, value_start = 0, left = count;
    for (int i = 0; i <= n && left > 0; i++) {
        // Most bytes change nothing: no quote, escape, '=' or separator
        // outside an escape.
        if (s == outside || s == inside) i = skip_to_mark(p, n, i, '"', '\\', '=', separator);
        char c = i < n ? p[i] : separator;
        s = next_state(s, c);
        if (s != outside) continue;
        if (c == '=' && i < n) {
            name_from = item_start;
            name_to = i;
            value_start = i + 1;
        } else if (c == separator) {
            if (name_to >= 0) {
                int f = name_from, t = name_to;
                while (f < t && is_lws(p[f])) f++;
                while (t > f && is_lws(p[t - 1])) t--;
                // Only the first item of a name counts.
                for (int k = 0; k < count; k++) {
                    if ((found >> k & 1) || names[k]->length() != t - f || !names[k]->equals_nocase(p + f, t - f))
                        continue;
                    str value = trimmed_range(text, p, value_start, i);
                    *values[k] = !value.empty() && value.at(0) == '"' ? unquote(value) : value;
                    found |= uint64_t{1} << k;
                    left--;
                }
            }
            item_start = i + 1;
        }
    }
}

str get_text_param(const str& text, const str& name, char separator) {
    str value;
    const str* names[] = {&name};
    str* values[] = {&value};
    get_text_params(text, names, values, 1, separator);
    return value;
}

str get_text_field(const str& text, int index, char separator) {
    if (index < 0) return str();
    const char* p = text.data();
    int n = text.length();
    quote_state s = outside;
    int item_start = 0, counter = 0;
    for (int i = 0; i <= n; i++) {
        char c = i < n ? p[i] : separator;
        s = next_state(s, c);
        if (s != outside || c != separator) continue;
        if (counter == index) return trimmed_range(text, p, item_start, i);
        counter++;
        item_start = i + 1;
    }
    return str();
}

void percent_decode(str& text) {
    const char* p = text.data();
    int n = text.length();
    const void* first = n > 0 ? std::memchr(p, '%', static_cast<size_t>(n)) : nullptr;
    if (!first) return;
    str r;
    int run = 0;
    for (int i = static_cast<int>(static_cast<const char*>(first) - p); i < n; i++) {
        if (p[i] != '%' || n - i < 3) continue;
        r.append(p + run, i - run);
        char byte = static_cast<char>(16 * hex_value(p[i + 1]) + hex_value(p[i + 2]));
        r.append(&byte, 1);
        i += 2;
        run = i + 1;
    }
    if (run == 0) return;
    r.append(p + run, n - run);
    text = r;
}

bool space_word_range(const char* p, int from, int to, int n, int& word_from, int& word_to) {
    int i = from;
    while (i < to && p[i] == ' ') i++;
    for (int k = 0; k < n && i < to; k++) {
        while (i < to && p[i] != ' ') i++;
        while (i < to && p[i] == ' ') i++;
    }
    int end = i;
    while (end < to && p[end] != ' ') end++;
    word_from = i;
    word_to = end;
    return end > i;
}

str space_word(const str& text, const char* p, int from, int to, int n) {
    int word_from, word_to;
    return space_word_range(p, from, to, n, word_from, word_to) ? text.substr(word_from, word_to - word_from) : str();
}

bool is_placeholder_at(const char* p, int n) { return n >= 7 && std::memcmp(p, "{x-pre-", 7) == 0; }

str percent_encode(const str& text, const char_class& cls) {
    static const char hex[] = "0123456789ABCDEF";
    const char* p = text.data();
    int n = text.length();
    int i = 0;
    while (i < n && cls.has(static_cast<unsigned char>(p[i]))) i++;
    if (i == n) return text;
    str r;
    int run = 0;
    for (; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        if (cls.has(c)) continue;
        if (c == '{') {
            if (is_placeholder_at(p + i, n - i)) {
                const void* close = std::memchr(p + i, '}', static_cast<size_t>(n - i));
                if (close) i = static_cast<int>(static_cast<const char*>(close) - p);
            }
            continue;  // a '{' without a placeholder passes unchanged
        }
        r.append(p + run, i - run);
        char esc[3] = {'%', hex[c >> 4], hex[c & 15]};
        r.append(esc, 3);
        run = i + 1;
    }
    if (run == 0) return text;
    r.append(p + run, n - run);
    return r;
}

str percent_encode_user_host(const str& text) {
    const char* p = text.data();
    int n = text.length();
    int i = 0;
    while (i < n && p[i] == '@') i++;
    int first_from = i;
    while (i < n && p[i] != '@') i++;
    int first_to = i;
    while (i < n && p[i] == '@') i++;
    if (first_to > first_from && i < n)
        return percent_encode(text.substr(first_from, first_to - first_from), user_class) + str("@") +
               percent_encode(text.substr(i), header_class);
    return percent_encode(text, header_class);
}

// Four groups of one to three decimal digits, each at most 255, joined by
// single dots: a text that routing takes as a literal IPv4 address as it is
// and reads as the four bytes of those values.
bool is_plain_ipv4(const char* text, int from, int to, unsigned char (&address)[4]) {
    int groups = 0, digits = 0, value = 0;
    for (int i = from; i <= to; i++) {
        int c = i < to ? text[i] : '.';
        if (c == '.') {
            if (digits == 0 || value > 255 || groups == 4) return false;
            address[groups++] = static_cast<unsigned char>(value);
            digits = value = 0;
        } else if (c >= '0' && c <= '9') {
            if (++digits > 3) return false;
            value = value * 10 + (c - '0');
        } else {
            return false;
        }
    }
    return groups == 4;
}
