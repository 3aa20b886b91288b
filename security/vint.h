// `vint`, the signed arbitrary-precision integer behind RSA and the
// certificate signature checks. A plain value: operators return new values;
// no shared state apart from the two constants.
#pragma once

#include <cstdint>

#include "core/str.h"

class vint {
public:
    bool negative = false;
    str words;  // magnitude, 32-bit words least significant first, each little-endian

    static const vint zero;
    static const vint one;

    vint() = default;
    vint(int value);
    explicit vint(const str& big_endian_bytes);

    str to_bytes(int minimum_length) const;
    int to_int() const;

    vint operator+(const vint& b) const;
    vint operator-(const vint& b) const;
    vint operator*(const vint& b) const;
    vint operator/(const vint& b) const;
    vint operator%(const vint& b) const;
    vint operator<<(int bits) const;
    vint operator>>(int bits) const;
    vint operator-=(const vint& b);
    vint negate();
    vint abs() const;

    bool operator==(const vint& b) const;
    bool operator!=(const vint& b) const { return !(*this == b); }
    bool operator==(int k) const;
    bool operator!=(int k) const { return !(*this == k); }
    bool operator>(const vint& b) const;
    bool operator>=(const vint& b) const { return !(b > *this); }
    bool operator<(const vint& b) const { return b > *this; }

    bool is_zero() const { return words.empty(); }
    bool is_even() const { return words.empty() || !(words.at(0) & 1); }
    bool is_odd() const { return !is_even(); }
    int word_count() const { return words.length() / 4; }
    int bit_length() const;
    int bit(int i) const;
    // Remainder of the magnitude by a small positive divisor.
    uint32_t mod_small(uint32_t divisor) const;

    static vint pow_mod(const vint& base, const vint& exponent, const vint& modulus);
    static vint inverse_mod(const vint& a, const vint& m);
};
