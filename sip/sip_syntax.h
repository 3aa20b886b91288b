// Small text tools for SIP header syntax: character classes, tokens, quoted
// strings, quote-aware parameter and list look-ups, %XX escaping. Pure
// functions used by the URI, name-addr, message and digest code of both
// sides; they keep no state and never fail.
#pragma once

#include <cstdint>
#include <new>
#include <vector>

#include "core/str.h"

// Makes target the view source[from, from + length) (clamped as substr
// does). An assignment from substr costs a temporary view that takes and
// gives back a reference of the block; this builds the view in target's
// place instead, after releasing target's old value.
inline void assign_view(str& target, const str& source, int from, int length) {
    if (&target == &source) {
        target = source.substr(from, length);
        return;
    }
    target.~str();
    ::new (static_cast<void*>(&target)) str(source.substr(from, length));
}

// A blank or a line break: the bytes trimmed around names and values.
inline bool is_lws(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// One (name, value) item of a parameter or header list.
struct text_pair {
    str name;
    str value;

    text_pair() = default;
    text_pair(const str& n, const str& v) : name(n), value(v) {}
    // Both parts as views of one source text, made in place.
    text_pair(const str& source, int name_from, int name_length, int value_from, int value_length)
        : name(source.substr(name_from, name_length)), value(source.substr(value_from, value_length)) {}
};
// Ordered, repeated names kept; look-ups take the first match.
using pair_list = std::vector<text_pair>;

// The first item whose name equals the name without regard to case; null when none.
const text_pair* find_pair(const pair_list& list, const str& name);
text_pair* find_pair(pair_list& list, const str& name);

// A set of bytes: byte b is bit 31 - (b mod 32) of word b / 32.
struct char_class {
    uint32_t words[8];

    constexpr explicit char_class(const char* members) : words{} {
        for (const char* p = members; *p; p++) add(static_cast<unsigned char>(*p));
    }
    constexpr char_class(const char_class& base, const char* more) : words{} {
        for (int i = 0; i < 8; i++) words[i] = base.words[i];
        for (const char* p = more; *p; p++) add(static_cast<unsigned char>(*p));
    }
    constexpr void add(unsigned char b) { words[b / 32] |= 1u << (31 - b % 32); }
    constexpr bool has(unsigned char b) const { return (words[b / 32] >> (31 - b % 32)) & 1u; }
};

#define TARVELO_ALNUM "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
// The SIP token characters.
inline constexpr char_class token_class(TARVELO_ALNUM "-.!%*_+`'~");
inline constexpr char_class unreserved_class(TARVELO_ALNUM "-_.!~*'()");
// URI user and password parts.
inline constexpr char_class user_class(unreserved_class, "&=+$,;?/");
// URI parameter names and values.
inline constexpr char_class param_class(unreserved_class, "[]/:&+$");
// URI header names and values.
inline constexpr char_class header_class(unreserved_class, "[]/?:+$");
#undef TARVELO_ALNUM

inline bool is_token_char(unsigned char c) { return token_class.has(c); }
// Every byte a token character; true for the empty text.
bool is_token(const str& text);

// "text" with a backslash before every double quote and backslash.
str quote(const str& text);
// As quote, and also a backslash before every byte below 0x20 or above 0x7E;
// CR and LF, which no escape can carry inside a header, become blanks.
str quote_param_value(const str& text);
// The value of a quoted string that begins with its opening quote.
str unquote(const str& text);

// Value of the first name=value item of the separated list whose name
// matches without regard to case; quotes respected, quoted values unquoted.
str get_text_param(const str& text, const str& name, char separator);
// The same for up to 64 names in one walk of the list: values[k] gets what
// get_text_param gives for names[k].
void get_text_params(const str& text, const str* const* names, str* const* values, int count, char separator);
// Item number index (from 0) of the separated list, quotes respected, trimmed.
str get_text_field(const str& text, int index, char separator);

// Every %XX replaced by its byte (invalid hex digits count as 0).
void percent_decode(str& text);
// Every byte outside the class as %XX; "{x-pre-...}" placeholders kept whole.
str percent_encode(const str& text, const char_class& cls);
// user@host text: the user part with user_class, the rest with header_class.
str percent_encode_user_host(const str& text);

// Word n (from 0) of text[from, to), words separated by runs of spaces; an
// empty view when there are fewer words. p is text's bytes.
str space_word(const str& text, const char* p, int from, int to, int n);
// The same as the range [word_from, word_to) of p; false when there are
// fewer words.
bool space_word_range(const char* p, int from, int to, int n, int& word_from, int& word_to);
inline str space_word(const str& text, int n) { return space_word(text, text.data(), 0, text.length(), n); }

// True when the text begins with a send-time placeholder "{x-pre-".
bool is_placeholder_at(const char* p, int n);

// Four groups of one to three decimal digits, each at most 255, joined by
// single dots in text[from, to): a literal IPv4 address as routing takes
// it, with its four bytes.
bool is_plain_ipv4(const char* text, int from, int to, unsigned char (&address)[4]);
