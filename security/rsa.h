// RSA keys and the raw RSA operations on big-endian byte strings, plus the
// generation of a fresh key. Used by TLS and the certificate store; the
// PKCS#1 block formats belong to the callers. Private operations are blinded.
#pragma once

#include "core/str.h"
#include "security/vint.h"

class rsa_key {
public:
    vint e, d, n, p, q, dq, dp, cp, cq;

    void set_public(const str& exponent, const str& modulus);
    void set_private(const str& d, const str& e, const str& n, const str& p, const str& q);
    str private_operation(const str& input) const;
    str public_operation(const str& input) const;
};

str rsa_public_raw(const str& exponent, const str& modulus, const str& input);

// A random probable prime of exactly `bits` bits (top two bits set), by
// trial division and Miller-Rabin with bases from the kernel's CSPRNG.
vint random_prime(int bits);
bool is_probable_prime(const vint& candidate, int rounds);
// A new key with e = 65537 and a modulus of `bits` bits.
rsa_key generate_rsa_key(int bits);
