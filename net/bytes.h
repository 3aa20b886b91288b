// Conversions between bytes, numbers and text shared by the protocols: hex,
// big-endian numbers, Base64, random values and character encodings. Pure
// functions except the random ones, which draw only from the kernel's CSPRNG.
#pragma once

#include <cstdint>

#include "core/str.h"

// Two hex digits per byte, high nibble first; upper case when asked.
str bytes_to_hex(const str& bytes, bool upper);
// Pairs of hex digits (either case) to bytes; the end of the text or a NUL
// ends the conversion, a last odd digit is dropped, any other character
// makes the result empty.
str hex_to_bytes(const str& text);
// Value of a text of hex digits, most significant first; 0 for the empty
// text and as soon as any other character occurs; -1 when the value does
// not fit a signed 32-bit integer (refused rather than wrapped).
int hex_text_to_int(const str& text);
// Upper-case hex without leading zeros; with width > 0 padded on the left
// with "0" to the width, or cut to its last width digits.
str uint_to_hex_text(uint32_t value, int width);
// The bytes as a big-endian number; of more than four bytes only the last four count.
int bytes_to_int(const str& bytes);
// n bytes, most significant first, of the value (0 above the fourth byte).
str int_to_bytes(uint32_t value, int n);
// digits/2 bytes (digits rounded down to even) of the 64-bit value, most significant first.
str wide_int_to_bytes(uint64_t value, int digits);
// The current time in whole seconds since 1970 as 8 lower-case hex digits.
str current_time_hex();

// Base64 of RFC 4648 with "=" padding; CR LF before a group that would be
// the (groups_per_line+1)-th on its line (a value of 0 or less: one line).
str base64_encode(const str& bytes, int groups_per_line);
// Skips characters outside the alphabet, stops at the first "=", drops
// leftover bits that make no whole byte.
str base64_decode(const str& text);

// Random values from the kernel's CSPRNG (getrandom); any thread may call.
// 0 .. 2147483647.
int get_random();
// Uniform in 0 .. n-1 by rejection sampling (0 when n <= 1).
uint32_t random_below(uint32_t n);
// n characters of "0123456789abcdefghijklmnopqrstuvwxyz", each uniform.
str random_string(int n);
// n random bytes.
str random_bytes(int n);
// Fills a buffer with random bytes.
void fill_random(void* buffer, int n);

// ASCII unchanged, every multi-byte UTF-8 character as "&#N;".
str utf8_to_html_entities(const str& text);
// UTF-8 to UTF-16 code units, low byte first.
str utf8_to_utf16le(const str& text);
// UTF-16 code units (high byte first) to UTF-8; surrogates not combined.
str utf16be_to_utf8(const str& text);
// One code unit as 1, 2 or 3 UTF-8 bytes.
str utf16_unit_to_utf8(unsigned unit);
