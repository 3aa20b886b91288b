// DER reading and writing for X.509 certificates and RSA keys. Every reader
// of the security layer takes its lengths from der_next; it never reads past
// its buffer and refuses lengths that run past it or overflow an int.
#pragma once

#include "core/str.h"

struct der_item {
    int tag = -1;
    str contents;  // without tag and length
    str whole;     // tag, length and contents
};

// Reads the element at pos and advances pos past it. False (pos unchanged)
// at the end, for indefinite or oversized lengths, and for lengths beyond
// the buffer.
bool der_next(const str& buffer, int& pos, der_item& item);
// The element at pos when its tag matches (pos advanced), else false.
bool der_expect(const str& buffer, int& pos, int tag, der_item& item);

str der_encode(int tag, const str& contents);
// A non-negative INTEGER from big-endian magnitude bytes.
str der_integer(const str& magnitude);
// An INTEGER's contents without leading zero bytes.
str der_unsigned(const str& integer_contents);
