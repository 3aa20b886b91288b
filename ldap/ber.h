// BER elements as LDAP (RFC 4511) writes them: one element taken off the
// front of a buffer, one element built, and INTEGER contents both ways.
// Pure functions on outside input: every length is checked against the
// buffer before it is used, and nothing is read past its end.
#pragma once

#include <cstdint>

#include "core/str.h"

// What the front of a buffer holds.
enum class ber_status {
    complete,    // one whole element
    incomplete,  // the start of one: more bytes may complete it
    invalid,     // no element can start here (see ber_decode)
};
const char* ber_status_name(ber_status status);

// LDAP's tags, the universal ones and the protocol operations.
namespace ber_tag {
constexpr int integer = 0x02;
constexpr int octet_string = 0x04;
constexpr int enumerated = 0x0A;
constexpr int sequence = 0x30;
constexpr int set = 0x31;
constexpr int bind_request = 0x60;
constexpr int bind_response = 0x61;
constexpr int unbind_request = 0x42;
constexpr int search_request = 0x63;
constexpr int search_result_entry = 0x64;
constexpr int search_result_done = 0x65;
constexpr int extended_request = 0x77;
constexpr int extended_response = 0x78;
constexpr int simple_password = 0x80;  // [0] of a bindRequest's authentication
constexpr int extended_name = 0x80;    // [0] requestName of an extendedRequest
}  // namespace ber_tag

// The longest length form taken: 0x84 and four length octets.
constexpr int ber_max_length_octets = 4;

// Takes the first element off the front of buffer: its tag octet and its
// content. Short lengths (below 0x80) and long ones of 1 to 4 octets are
// read; an indefinite length (0x80), a longer length form, a high tag
// number (low five bits all set) or a length above max_length are invalid.
// Only a complete element is consumed; otherwise buffer is left as it was.
ber_status ber_decode(str& buffer, int& tag, str& value, int64_t max_length = INT32_MAX);
// One element: the tag octet, the length in its shortest of the forms
// 0x00-0x7F, 0x81 L, 0x82 LL and 0x84 LLLL, and the value.
str ber_encode(int tag, const str& value);
// The most octets the tag and the length of an element take.
constexpr int ber_max_header = 2 + ber_max_length_octets;
// Writes the tag and length octets ber_encode puts before a value of that
// length to out, which has room for ber_max_header; returns how many.
int ber_header(int tag, int length, unsigned char* out);

// The two's-complement big-endian number of an INTEGER or ENUMERATED
// content of 1 to 8 octets; false for an empty or longer content.
bool ber_integer_value(const str& content, int64_t& value);
// The content of an INTEGER in the fewest octets.
str ber_integer_content(int64_t value);
// The same octets written to out, which has room for 8; returns how many.
int ber_integer_octets(int64_t value, unsigned char* out);
